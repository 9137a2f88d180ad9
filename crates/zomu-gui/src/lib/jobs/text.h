#pragma once
// Text made from raw bytes (paths are bytes; what is shown and stored is UTF-8), and the white space that
// a typed path is trimmed of.

#include <string>
#include <string_view>

namespace zomu_gui {

// `bytes` as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string to_text(std::string_view bytes);

// `text` without the characters of the Unicode White_Space property at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace zomu_gui
