/*
 * Turns job results, progress and the input list into the strings, colours and fractions to draw,
 * keeping no state between calls. For a finished job, reveal_at gives the eased factor e that
 * saving_text and bar_fraction scale their figures by, so number and bar move together. For a
 * running one, progress_line joins progress_percent, phase_text and time_left_text. action_label
 * and opener_target ask the file system about a path, so the same argument can give another answer
 * later.
 */
#include "screen_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "jobs/paths.h"

namespace zomu_gui {
namespace {

constexpr float REVEAL_SECONDS = 0.6f;
constexpr float BAR_MIN_FRACTION = 0.03f;
constexpr const char* SIZE_UNITS[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
constexpr std::uint64_t SIZE_STEP = 1000;
constexpr double LONGEST_WAIT = 1e9;  // seconds; a longer estimate says nothing anyway

// n / divisor rounded to the nearest integer, halves up, without overflow.
std::uint64_t divide_rounded(std::uint64_t n, std::uint64_t divisor) {
    const std::uint64_t quotient = n / divisor, remainder = n % divisor;
    // Comparing with divisor - remainder avoids doubling the remainder or adding half the divisor
    // to n, either of which could wrap. 1250 / 100 leaves 50, and 50 >= 50 rounds 12 up to 13.
    return quotient + (remainder >= divisor - remainder ? 1 : 0);
}

bool is_directory(const std::string& path) {
    std::error_code ec;
    // With an error code the test does not throw: a missing or unreadable path counts as not a
    // directory.
    return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::string commas(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t k = 0; k < digits.size(); ++k) {
        // A comma goes in where a multiple of three digits remains; k > 0 keeps 123456 from
        // starting with one.
        if (k > 0 && (digits.size() - k) % 3 == 0) out.push_back(',');
        out.push_back(digits[k]);
    }
    return out;
}

const char* action_label(const std::vector<std::string>& effective) {
    if (effective.empty()) return "Pick a file to start";
    if (effective.size() >= 2) return "Archive them all";
    // Tested before the directory check, so a folder whose name has the suffix is also labelled
    // "Restore it".
    if (has_archive_suffix(effective[0])) return "Restore it";
    if (is_directory(effective[0])) return "Archive this folder";
    return "Shrink it";
}

std::string drop_headline(const std::vector<std::string>& inputs, bool hovering) {
    if (hovering) return "release to load";
    if (inputs.empty()) return "Drop files or a folder here";
    if (inputs.size() == 1) return short_name(inputs[0]);
    return std::to_string(inputs.size()) + " items — will bundle into one " + std::string(ARCHIVE_SUFFIX);
}

Rgba drop_headline_colour(const std::vector<std::string>& inputs, bool hovering) {
    // Loaded items outrank hovering here, the reverse of drop_headline: "release to load" is green
    // only while the list is empty.
    if (!inputs.empty()) return TEXT;
    return hovering ? GREEN : SLATE;
}

Reveal reveal_at(Clock::duration since_finished) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since_finished);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_finished - whole);
    const float t = static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
    const float p = std::min(1.0f, t / REVEAL_SECONDS);
    const float rest = 1.0f - p;
    // Halfway, at 0.3 s, p is 0.5 and e is 1 - 0.125 = 0.875.
    return {p, 1.0f - rest * rest * rest};
}

std::string saving_text(std::uint64_t in_bytes, std::uint64_t out_bytes, float e) {
    float saving = 0;
    if (in_bytes != 0) {
        saving = (1.0f - static_cast<float>(out_bytes) / static_cast<float>(in_bytes)) * 100.0f * e;
    }
    // Rounds to the nearest integer, ties to even; a figure that rounds to zero reads "0", never "-0".
    const long long whole = std::llrint(saving);
    return std::to_string(whole) + "% smaller";
}

float bar_fraction(std::uint64_t in_bytes, std::uint64_t out_bytes, float e) {
    const float ratio =
        static_cast<float>(out_bytes) / static_cast<float>(std::max<std::uint64_t>(in_bytes, 1));
    // Scaling after the clamp lets the bar grow from nothing; the 3 % minimum holds in full only
    // at e = 1.
    return std::clamp(ratio, BAR_MIN_FRACTION, 1.0f) * e;
}

std::string sizes_line(std::uint64_t in_bytes, std::uint64_t out_bytes, double secs) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.2fs", secs);
    return commas(in_bytes) + "  →  " + commas(out_bytes) + " bytes  ·  " + seconds;
}

std::string working_text(std::optional<Clock::time_point> started, Clock::time_point now) {
    double secs = 0;
    if (started) secs = std::chrono::duration<double>(now - *started).count();
    char text[64];
    std::snprintf(text, sizeof text, "Working…  %.1fs", secs);
    return text;
}

Rgba error_colour(const ZomuApp& app) {
    return app.cancelled ? TEXT : ERROR_RED;
}

std::string human_size(std::uint64_t bytes) {
    if (bytes < SIZE_STEP) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    std::uint64_t unit = 1;
    for (const char* name : SIZE_UNITS) {
        unit *= SIZE_STEP;
        // Both roundings start from the raw byte count, never from a rounded figure. 99,950 gives
        // 1000 tenths, so it falls through to the whole figure, 100 kB; 999,500 gives 1000 whole
        // kB, so the loop moves on and finds 10 tenths of a MB.
        const std::uint64_t tenths = divide_rounded(bytes, unit / 10);
        if (tenths < 1000) {
            return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + name;
        }
        const std::uint64_t whole = divide_rounded(bytes, unit);
        if (whole < SIZE_STEP) return std::to_string(whole) + " " + name;
    }
    return std::to_string(bytes) + " bytes";  // not reached: 2^64 bytes are 18.4 EB
}

std::string time_left_text(double seconds) {
    if (!(seconds > 0)) seconds = 0;  // NaN too
    // The cap must precede the integer conversions below, which are undefined for infinity or a
    // value out of range.
    seconds = std::min(seconds, LONGEST_WAIT);
    const auto whole_seconds = std::max<long long>(1, static_cast<long long>(std::ceil(seconds)));
    if (whole_seconds < 60) return std::to_string(whole_seconds) + " s";
    // Rounds the original seconds, not the rounded-up ones: 61 s gives 1 min, and 3570 s gives 60
    // minutes, shown as "1 h".
    const auto minutes = std::max<long long>(1, std::llround(seconds / 60));
    if (minutes < 60) return std::to_string(minutes) + " min";
    const long long hours = minutes / 60, rest = minutes % 60;
    return std::to_string(hours) + " h" + (rest == 0 ? "" : " " + std::to_string(rest) + " min");
}

int progress_percent(double fraction) {
    if (!(fraction > 0)) return 0;  // NaN too
    if (fraction >= 1) return 100;
    // The cap leaves 100 to the branch above, however the product rounds.
    return std::min(99, static_cast<int>(std::floor(fraction * 100)));
}

const char* phase_text(JobPhase phase) {
    switch (phase) {
        case JobPhase::GETTING_READY: return "getting ready";
        case JobPhase::SHRINKING: return "shrinking";
        case JobPhase::AUDIO_FORM: return "trying the audio form";
        case JobPhase::EXECUTABLE_FORM: return "trying the executable form";
        case JobPhase::CHECKING: return "checking the result";
        case JobPhase::LOCKING: return "locking";
        case JobPhase::WRITING: return "writing the archive";
        case JobPhase::UNLOCKING: return "unlocking";
        case JobPhase::RESTORING: return "restoring";
        case JobPhase::EXTRACTING: return "writing the files";
    }
    // The switch has no default, so compiler warnings can point out a phase without a text.
    return "working";
}

std::string progress_line(const ProgressView& view) {
    std::string line = std::to_string(progress_percent(view.fraction)) + "% · ";
    if (view.stopping) return line + "stopping…";
    line += phase_text(view.phase);
    if (view.left.showing) line += " · about " + time_left_text(*view.left.showing) + " left";
    return line;
}

std::string opener_target(const std::string& requested) {
    if (is_directory(requested)) return requested;
    // A path that no longer exists also ends up here and opens its parent.
    return parent_path(requested).value_or(requested);
}

}  // namespace zomu_gui
