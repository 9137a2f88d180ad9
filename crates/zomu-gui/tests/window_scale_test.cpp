#include "window_scale.h"

#include <gtest/gtest.h>

namespace zomu_gui {
namespace {

TEST(WindowScale, FromXftDpiInQuartersWithinOneToFour) {
    const struct {
        std::optional<std::string_view> dpi;
        float scale;
    } cases[] = {
        {std::nullopt, 1},  // no resource
        {"96", 1},          // the reference
        {"192", 2},         // what desktops write for a 2x screen
        {"144", 1.5f},      //
        {"120", 1.25f},     //
        {"168", 1.75f},     //
        {"288", 3},         //
        {"100", 1},         // 1.04 rounds to 1
        {"108", 1.25f},     // 1.125, halfway, rounds up
        {"107.9", 1},       // just below halfway
        {"110", 1.25f},     //
        {"191.5", 2},       //
        {"72", 1},          // below 1: kept at 1
        {"384", 4},         //
        {"1000", 4},        // above 4: kept at 4
        {" 192", 2},        // as Xrm may leave it after the colon
        {"", 1},            // not a number: as no resource
        {"abc", 1},         //
        {"-192", 1},        //
        {"0", 1},           //
        {"nan", 1},         //
        {"inf", 1},         //
        {"1e999", 1},       // out of range
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scale_from_dpi(c.dpi), c.scale) << (c.dpi ? std::string(*c.dpi) : "(none)");
    }
}

TEST(WindowScale, WindowSizesRoundToWholePixels) {
    EXPECT_EQ(scaled_pixels(620, 1), 620);
    EXPECT_EQ(scaled_pixels(620, 2), 1240);
    EXPECT_EQ(scaled_pixels(560, 2), 1120);
    EXPECT_EQ(scaled_pixels(480, 2), 960);
    EXPECT_EQ(scaled_pixels(460, 2), 920);
    EXPECT_EQ(scaled_pixels(620, 1.5f), 930);
    EXPECT_EQ(scaled_pixels(560, 1.5f), 840);
    EXPECT_EQ(scaled_pixels(622, 1.25f), 778);  // 777.5 rounds up
    EXPECT_EQ(scaled_pixels(620, 4), 2480);
}

}  // namespace
}  // namespace zomu_gui
