// The desktop's scale from its Xft.dpi resource, and sizes in whole pixels at that scale.
#include "window_scale.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zomu_gui {
namespace {

constexpr double REFERENCE_DPI = 96;  // the dots per inch of scale 1
constexpr double SCALE_STEP = 0.25;

// The leading number of `text` after any spaces, as strtod would read it, or nothing.
std::optional<double> parse_number(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

}  // namespace

float scale_from_dpi(std::optional<std::string_view> xft_dpi) {
    if (!xft_dpi) return SMALLEST_SCALE;
    const std::optional<double> dpi = parse_number(*xft_dpi);
    if (!dpi || !std::isfinite(*dpi) || *dpi <= 0) return SMALLEST_SCALE;
    const double steps = std::round(*dpi / REFERENCE_DPI / SCALE_STEP);
    return static_cast<float>(std::clamp(steps * SCALE_STEP, double{SMALLEST_SCALE}, double{LARGEST_SCALE}));
}

int scaled_pixels(int points, float scale) {
    return static_cast<int>(std::lround(static_cast<double>(points) * scale));
}

}  // namespace zomu_gui
