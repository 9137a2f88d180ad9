#pragma once
// The desktop's scale: how many pixels a logical point takes, from the X resource that desktops set for
// their screens (Xft.dpi), and the window's sizes at that scale. Nothing here depends on the toolkit.

#include <optional>
#include <string_view>

namespace zomu_gui {

inline constexpr float SMALLEST_SCALE = 1;
inline constexpr float LARGEST_SCALE = 4;

// The scale for an Xft.dpi resource value: dots per inch ÷ 96, rounded to the nearest quarter and kept
// within 1–4. No value, or one that is not a positive finite number, gives 1.
float scale_from_dpi(std::optional<std::string_view> xft_dpi);

// `points` at `scale`, rounded to whole pixels: the window's sizes.
int scaled_pixels(int points, float scale);

}  // namespace zomu_gui
