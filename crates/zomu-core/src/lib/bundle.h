#pragma once
// Internals of the bundle format, shared with its tests and with the lock's neighbours.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zomu_core.h"

namespace zomu_core {

// A zero byte, "ZOMUBUNDLE1", a zero byte.
inline constexpr std::string_view BUNDLE_SIGNATURE{"\0ZOMUBUNDLE1\0", 13};
// Signature plus the 32-bit entry count.
inline constexpr std::size_t BUNDLE_HEADER_LEN = 17;
inline constexpr std::uint64_t BUNDLE_MAX_ENTRIES = 0xFFFFFFFFu;
inline constexpr std::size_t BUNDLE_MAX_PATH = 0xFFFF;

// True exactly when `text` is well-formed UTF-8: shortest forms only, no surrogates (U+D800 to U+DFFF),
// nothing above U+10FFFF, and no sequence cut off by the end of the text.
bool is_valid_utf8(ByteView text);

}  // namespace zomu_core
