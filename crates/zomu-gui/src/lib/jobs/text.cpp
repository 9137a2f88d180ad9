// Text forms of raw path bytes, and the Unicode white space that the path field is trimmed of.
#include "text.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "zomu_core.h"

namespace zomu_gui {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string to_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const zomu_core::Utf8Sequence sequence = zomu_core::utf8_sequence(bytes, 0);
        out.append(sequence.well_formed ? bytes.substr(0, sequence.length) : REPLACEMENT);
        bytes.remove_prefix(sequence.length);
    }
    return out;
}

namespace {

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point of the valid sequence of `n` bytes at the start of `s`.
char32_t code_point(std::string_view s, std::size_t n) {
    const auto lead = static_cast<unsigned char>(s[0]);
    if (n == 1) return lead;
    char32_t c = lead & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    // From the front: decode forwards.
    while (!text.empty()) {
        const zomu_core::Utf8Sequence sequence = zomu_core::utf8_sequence(text, 0);
        if (!sequence.well_formed || !is_white_space(code_point(text, sequence.length))) break;
        text.remove_prefix(sequence.length);
    }
    // From the back: a sequence starts at the last byte that is not a continuation byte.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 &&
               is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        const std::string_view tail = text.substr(start);
        const zomu_core::Utf8Sequence sequence = zomu_core::utf8_sequence(tail, 0);
        if (!sequence.well_formed || sequence.length != tail.size() ||
            !is_white_space(code_point(tail, sequence.length)))
            break;
        text.remove_suffix(sequence.length);
    }
    return text;
}

}  // namespace zomu_gui
