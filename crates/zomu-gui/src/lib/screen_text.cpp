#include "screen_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "jobs/paths.h"

namespace zomu_gui {
namespace {

constexpr std::size_t NAMES_SHOWN = 5;
constexpr float REVEAL_SECONDS = 0.6f;
constexpr float BAR_MIN_FRACTION = 0.03f;

bool is_directory(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::string commas(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0) out.push_back(',');
        out.push_back(digits[k]);
    }
    return out;
}

const char* action_label(const std::vector<std::string>& effective) {
    if (effective.empty()) return "Pick a file to start";
    if (effective.size() >= 2) return "Archive them all";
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
    if (!inputs.empty()) return TEXT;
    return hovering ? GREEN : SLATE;
}

std::string names_line(const std::vector<std::string>& inputs) {
    if (inputs.size() < 2) return {};
    std::string line;
    const std::size_t shown = std::min(inputs.size(), NAMES_SHOWN);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) line += " · ";
        line += short_name(inputs[i]);
    }
    if (inputs.size() > NAMES_SHOWN) line += "  +" + std::to_string(inputs.size() - NAMES_SHOWN);
    return line;
}

Reveal reveal_at(Clock::duration since_finished) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since_finished);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_finished - whole);
    const float t = static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
    const float p = std::min(1.0f, t / REVEAL_SECONDS);
    const float rest = 1.0f - p;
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

std::string opener_target(const std::string& requested) {
    if (is_directory(requested)) return requested;
    return parent_of(requested).value_or(requested);
}

}  // namespace zomu_gui
