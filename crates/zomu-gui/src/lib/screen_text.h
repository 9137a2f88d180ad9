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

// The error box's text colour: TEXT for a cancelled job's notice, ERROR_RED for a failure.
Rgba error_colour(const ZomuApp& app);

// A byte count in decimal units. Below 1000: "37 bytes" ("1 byte" for one). From 1000 up: kB, MB, GB, TB,
// PB or EB, with one decimal while the figure is below 100 ("1.2 GB" is 1.2 x 10^9 bytes, "45.3 MB") and
// whole from 100 up ("812 kB"). Rounds half up, and a figure that would round to 1000 is given in the next
// unit: 99,949 bytes is "99.9 kB", 99,950 is "100 kB", 999,499 is "999 kB", 999,500 is "1.0 MB".
std::string human_size(std::uint64_t bytes);

// A time still to wait: "12 s" below a minute (whole seconds rounded up, at least 1 s), "4 min" below an
// hour (the nearest minute, halves up), "1 h 20 min" or "2 h" from there on. A time that rounds up to the
// next unit is given in it: 59.5 s is "1 min", 59 min 30 s is "1 h".
std::string time_left_text(double seconds);

// A job's fraction in whole percent rounded down, so 100 only when the job is done; kept within 0 to 100.
int progress_percent(double fraction);

// What a job is doing, in the words of the progress line: "getting ready", "shrinking", "trying the audio
// form", "trying the executable form", "checking the result", "locking", "writing the archive",
// "unlocking", "restoring", "writing the files".
const char* phase_text(JobPhase phase);

// The line under the working box's bar: "42% · shrinking · about 4 min left", the time left once the
// estimate shows one ("42% · shrinking" before). After a cancel request the phase is "stopping…", with no
// time left.
std::string progress_line(const ProgressView& view);

// The folder that "Open folder" hands to the opener: `requested` when it is an existing directory, else its
// parent when it has one, else `requested` unchanged.
std::string opener_target(const std::string& requested);

}  // namespace zomu_gui
