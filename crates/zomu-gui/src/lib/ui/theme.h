#pragma once
// The dark theme and the embedded fonts.

#include "ui.h"

namespace zomu_gui {

// Loads the body font and every monospace size into the current context's atlas, with the glyphs of Latin,
// Greek and Cyrillic file names, the common punctuation and symbols, and U+FFFD. Each is rasterised at its
// size in points times `scale` pixels.
Fonts load_fonts(float scale);

// The standard dark style with the palette's text, backgrounds, fills, selection and scroll bar, and the item
// spacing, with every size and stroke times `scale`.
void install_theme(float scale);

}  // namespace zomu_gui
