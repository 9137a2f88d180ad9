/*
 * Builds display strings only: both functions work on the text they are given and neither touches
 * the file system.
 */
#include "format.h"

#include <vector>

namespace zomu_gui {

std::string commas(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t k = 0; k < digits.size(); ++k) {
        // A comma goes in wherever a multiple of three digits is left: for 1234567 at k = 1 and k
        // = 4.
        if (k > 0 && (digits.size() - k) % 3 == 0) out.push_back(',');
        out.push_back(digits[k]);
    }
    return out;
}

std::string pretty(std::string_view path) {
    std::string_view trimmed = path;
    while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.remove_suffix(1);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= trimmed.size(); ++i) {
        if (i == trimmed.size() || trimmed[i] == '/' || trimmed[i] == '\\') {
            if (i > start) pieces.push_back(trimmed.substr(start, i - start));
            start = i + 1;
        }
    }
    // With fewer than two pieces the path comes back unchanged, trailing slashes included: "docs/"
    // stays "docs/".
    if (pieces.size() < 2) return std::string(path);
    return std::string(pieces[pieces.size() - 2]) + "/" + std::string(pieces.back());
}

}  // namespace zomu_gui
