#pragma once
// The drop zone's line of names for two or more inputs, fitted to the width it has, and the tooltip over it.
// Widths come from the caller (the font that draws the line), so nothing here depends on the toolkit.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zomu_gui {

inline constexpr std::size_t NAMES_SHOWN = 5;     // the most names the line shows
inline constexpr std::size_t SHORTEST_NAME = 12;  // characters a shortened name keeps, "…" included
inline constexpr std::size_t TOOLTIP_NAMES = 20;  // the most names the tooltip lists

using TextWidth = std::function<float(std::string_view)>;

struct NamesLine {
    std::string text;      // empty for fewer than two inputs
    bool complete = true;  // every name is shown, and shown whole
};

// The short names of the first five inputs joined by " · ", then "  +N" for the N inputs not shown. Where
// that is wider than `width`, each name longer than a common length is shortened in the middle, "…" between
// its start and its end, at whole characters and to no fewer than SHORTEST_NAME characters, the common
// length as long as the line allows; where even that does not fit, fewer names are shown (at least one)
// and "+N" counts all the others. Every " · " stays. Names are shown as text: bytes that are not UTF-8
// read as U+FFFD.
NamesLine names_line(const std::vector<std::string>& inputs, float width, const TextWidth& width_of);

// `name` shortened in the middle to `length` characters (code points), "…" included; `name` itself when it
// has no more than that.
std::string shorten_name(std::string_view name, std::size_t length);

// The tooltip over a line that is not complete: the short name of every input, one per line, at most
// TOOLTIP_NAMES of them, then "… and N more" for the rest.
std::string names_tooltip(const std::vector<std::string>& inputs);

}  // namespace zomu_gui
