// The drop zone's names line: names shortened one by one, then fewer names, so that every separator stays.
#include "names_line.h"

#include <algorithm>

#include "jobs/paths.h"

namespace zomu_gui {
namespace {

constexpr std::string_view SEPARATOR = " · ";
constexpr std::string_view ELLIPSIS = "…";
constexpr std::size_t WHOLE = static_cast<std::size_t>(-1);  // a common length that shortens nothing

bool starts_character(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

// Where each character of `text` (UTF-8, as short_name makes it) starts.
std::vector<std::size_t> character_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (starts_character(text[at])) starts.push_back(at);
    }
    return starts;
}

std::size_t length_of(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), starts_character));
}

// The first `shown` of `names`, each shortened to `length`, then the count of the inputs not shown.
std::string join(const std::vector<std::string>& names, std::size_t shown, std::size_t inputs,
                 std::size_t length) {
    std::string line;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) line += SEPARATOR;
        line += shorten_name(names[i], length);
    }
    if (inputs > shown) line += "  +" + std::to_string(inputs - shown);
    return line;
}

}  // namespace

std::string shorten_name(std::string_view name, std::size_t length) {
    const std::vector<std::size_t> starts = character_starts(name);
    if (starts.size() <= length || length == 0) return std::string(name);
    const std::size_t kept = length - 1;  // the ellipsis is one of the `length`
    const std::size_t head = (kept + 1) / 2, tail = kept / 2;
    const std::size_t tail_start = tail == 0 ? name.size() : starts[starts.size() - tail];
    return std::string(name.substr(0, starts[head])) + std::string(ELLIPSIS) +
           std::string(name.substr(tail_start));
}

NamesLine names_line(const std::vector<std::string>& inputs, float width, const TextWidth& width_of) {
    if (inputs.size() < 2) return {};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < std::min(inputs.size(), NAMES_SHOWN); ++i)
        names.push_back(short_name(inputs[i]));
    const auto fits = [&](const std::string& line) { return width_of(line) <= width; };
    for (std::size_t shown = names.size(); shown >= 1; --shown) {
        std::string line = join(names, shown, inputs.size(), WHOLE);
        if (fits(line)) return {std::move(line), shown == inputs.size()};
        std::size_t longest = 0;
        for (std::size_t i = 0; i < shown; ++i) longest = std::max(longest, length_of(names[i]));
        if (longest <= SHORTEST_NAME || !fits(join(names, shown, inputs.size(), SHORTEST_NAME))) continue;
        // The line widens with the common length: find the longest that fits, shorter than the longest name.
        std::size_t low = SHORTEST_NAME, high = longest - 1;
        while (low < high) {
            const std::size_t middle = (low + high + 1) / 2;
            if (fits(join(names, shown, inputs.size(), middle))) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        return {join(names, shown, inputs.size(), low), false};
    }
    // Too narrow for even one name at its shortest: that one name all the same.
    return {join(names, 1, inputs.size(), SHORTEST_NAME), false};
}

std::string names_tooltip(const std::vector<std::string>& inputs) {
    std::string tooltip;
    const std::size_t listed = std::min(inputs.size(), TOOLTIP_NAMES);
    for (std::size_t i = 0; i < listed; ++i) {
        if (i > 0) tooltip += '\n';
        tooltip += short_name(inputs[i]);
    }
    if (inputs.size() > listed) tooltip += "\n… and " + std::to_string(inputs.size() - listed) + " more";
    return tooltip;
}

}  // namespace zomu_gui
