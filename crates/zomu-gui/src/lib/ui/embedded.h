#pragma once
// Files compiled into the program: the two fonts and the welcome page's picture.

#include <cstddef>
#include <span>

namespace zomu_gui {

using EmbeddedFile = std::span<const unsigned char>;

EmbeddedFile font_monospace();  // DejaVu Sans Mono
EmbeddedFile font_body();       // DejaVu Sans
EmbeddedFile portrait_jpeg();   // 400 × 400 baseline JPEG

}  // namespace zomu_gui
