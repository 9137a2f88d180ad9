#pragma once
// The texts and figures that the screens show, computed from plain values so that they can be checked
// without a window. Nothing here depends on the toolkit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app.h"

namespace zomu_gui {

// Digits grouped by three from the right with ",": 1234567 gives 1,234,567.
std::string commas(std::uint64_t n);

// The action button's forecast of what a job will do with `effective` (the effective inputs). Looks at
// the text only, except for one directory test on a single entry that does not end in ".zomu".
const char* action_label(const std::vector<std::string>& effective);

// The drop zone's first line and its colour.
std::string drop_headline(const std::vector<std::string>& inputs, bool hovering);
Rgba drop_headline_colour(const std::vector<std::string>& inputs, bool hovering);

// For two or more inputs: the short names of the first five joined by " · ", then "  +N" for the rest.
// Empty for fewer than two inputs.
std::string names_line(const std::vector<std::string>& inputs);

// The result card's reveal: p runs from 0 to 1 over the first 0.6 s after the result arrived, and e is
// its ease-out cubic. Both are 1 from then on.
struct Reveal {
    float p = 1;
    float e = 1;
};
Reveal reveal_at(Clock::duration since_finished);

// "75% smaller" for 1000 bytes shrunk to 250 once the reveal is complete (e = 1); negative when the
// archive grew; 0 for an empty input.
std::string saving_text(std::uint64_t in_bytes, std::uint64_t out_bytes, float e);

// The share of the bar's strip that its fill covers: out/in, kept between 3 % and the whole strip,
// times e.
float bar_fraction(std::uint64_t in_bytes, std::uint64_t out_bytes, float e);

// "1,048,576  →  262,144 bytes  ·  0.40s".
std::string sizes_line(std::uint64_t in_bytes, std::uint64_t out_bytes, double secs);

// "Working…  3.4s": the time since `started` with one decimal, 0.0 when there is no start.
std::string working_text(std::optional<Clock::time_point> started, Clock::time_point now);

// The folder that "Open folder" hands to the opener: `requested` when it is an existing directory, else its
// parent when it has one, else `requested` unchanged.
std::string opener_target(const std::string& requested);

}  // namespace zomu_gui
