// Text forms of raw path bytes, and the Unicode white space that the path field is trimmed of.
#include <cstdint>
#include <string>
#include <string_view>

#include "paths.h"

namespace zomu_gui {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 with `bad` set to the length of the
// maximal invalid prefix (which one U+FFFD replaces).
std::size_t valid_sequence(std::string_view s, std::size_t& bad) {
    const auto lead = static_cast<unsigned char>(s[0]);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i <= need && i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        const bool ok = i == 1 ? (b >= lo && b <= hi) : is_continuation(b);
        if (!ok) break;
    }
    if (i == need + 1) return i;
    bad = i;
    return 0;
}

}  // namespace

std::string to_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t bad = 0;
        const std::size_t n = valid_sequence(bytes, bad);
        if (n > 0) {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        } else {
            out.append(REPLACEMENT);
            bytes.remove_prefix(bad);
        }
    }
    return out;
}

namespace {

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
        std::size_t bad = 0;
        const std::size_t n = valid_sequence(text, bad);
        if (n == 0 || !is_white_space(code_point(text, n))) break;
        text.remove_prefix(n);
    }
    // From the back: a sequence starts at the last byte that is not a continuation byte.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 &&
               is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        const std::string_view tail = text.substr(start);
        std::size_t bad = 0;
        const std::size_t n = valid_sequence(tail, bad);
        if (n != tail.size() || !is_white_space(code_point(tail, n))) break;
        text.remove_suffix(n);
    }
    return text;
}

}  // namespace zomu_gui
