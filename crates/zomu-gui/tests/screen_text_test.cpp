/*
 * Compares the window's labels, colours, figures and bar lengths with exact expected values,
 * mostly through tables of inputs and results. The functions under test get the elapsed time or
 * the current moment as an argument, so no test has to wait. Only the action label and the folder
 * to open are checked against real files, which a scratch folder provides for the length of one
 * test. The tests share no other state and can run in any order.
 */
#include "screen_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace zomu_gui {
namespace {

namespace fs = std::filesystem;

// A scratch folder holding a plain file, a folder and a folder whose name ends in ".zomu".
struct Scratch {
    // The process id keeps test programs running at the same time apart. Two of these alive in one
    // process would share the folder, and the first to go would delete it for both.
    fs::path root = fs::temp_directory_path() / ("zomu_screen_text_" + std::to_string(::getpid()));
    Scratch() {
        fs::create_directories(root / "photos");
        fs::create_directories(root / "odd.zomu");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a test looks at it.
        std::ofstream(root / "notes.txt") << "hello";
    }
    ~Scratch() { fs::remove_all(root); }
    // Only joins the path and doesn't check it, so tests can also name things that don't exist,
    // such as "missing".
    std::string operator/(const char* name) const { return (root / name).string(); }
};

// The number of inputs is looked at first: two .zomu files are archived together, not restored.
// For a single input the suffix comes next, in lower case only, and then the directory test. A
// missing path is no error and reads as a file.
TEST(ActionLabel, ForecastsFromTheTextAndOneDirectoryTest) {
    const Scratch dir;
    const struct {
        std::vector<std::string> effective;
        const char* label;
    } cases[] = {
        {{}, "Pick a file to start"},
        {{dir / "notes.txt"}, "Shrink it"},
        {{dir / "photos"}, "Archive this folder"},
        {{dir / "photo.zomu"}, "Restore it"},
        {{dir / "photo.ZOMU"}, "Shrink it"},
        {{dir / "odd.zomu"}, "Restore it"},  // the suffix wins over the directory test
        {{dir / "missing"}, "Shrink it"},
        {{dir / "notes.txt", dir / "photos"}, "Archive them all"},
        {{"a.zomu", "b.zomu"}, "Archive them all"},
    };
    for (const auto& c : cases) {
        // The empty case has no first path to print, hence the guard in the message.
        EXPECT_STREQ(action_label(c.effective), c.label) << (c.effective.empty() ? "" : c.effective[0]);
    }
}

// Hovering wins over loaded inputs in the headline, but it turns the colour green only while
// nothing is loaded.
TEST(DropZone, HeadlineFollowsHoverAndInputs) {
    const std::vector<std::string> none, one{"/home/ann/Фото/ημέρα.txt"}, three{"/a/x", "/a/y", "/a/z"};
    EXPECT_EQ(drop_headline(none, false), "Drop files or a folder here");
    EXPECT_EQ(drop_headline(none, true), "release to load");
    EXPECT_EQ(drop_headline(one, true), "release to load");
    EXPECT_EQ(drop_headline(one, false), "ημέρα.txt");
    EXPECT_EQ(drop_headline(three, false), "3 items — will bundle into one .zomu");
    // The root has no last component to show, so the path itself stands in.
    EXPECT_EQ(drop_headline({"/"}, false), "/");

    EXPECT_EQ(drop_headline_colour(none, false), SLATE);
    EXPECT_EQ(drop_headline_colour(none, true), GREEN);
    EXPECT_EQ(drop_headline_colour(one, true), TEXT);
    EXPECT_EQ(drop_headline_colour(three, false), TEXT);
}

// p is the share of 600 ms gone by, held at 1 afterwards, and e = 1 - (1 - p)^3. Both ends are
// compared exactly, so the last frame shows the final figures and not something just short of
// them.
TEST(Reveal, EasesOutOverSixTenthsOfASecond) {
    using std::chrono::milliseconds;
    const Reveal start = reveal_at(Clock::duration::zero());
    EXPECT_EQ(start.p, 0.0f);
    EXPECT_EQ(start.e, 0.0f);
    const Reveal half = reveal_at(milliseconds(300));
    EXPECT_FLOAT_EQ(half.p, 0.5f);
    EXPECT_FLOAT_EQ(half.e, 0.875f);  // 1 - 0.5^3
    EXPECT_LT(reveal_at(milliseconds(599)).p, 1.0f);
    const Reveal done = reveal_at(milliseconds(600));
    EXPECT_EQ(done.p, 1.0f);
    EXPECT_EQ(done.e, 1.0f);
    EXPECT_EQ(reveal_at(std::chrono::hours(5)).e, 1.0f);
}

// Both values are scaled by e. The bar shows the size that is left, not the saving: 250 of 1000 at
// e = 0.5 gives 0.25 * 0.5 = 0.125. The 3 % floor and the cap at 1 apply before the scaling, so
// the bar still starts from 0.
TEST(ResultCard, SavingFigureAndBar) {
    const struct {
        std::uint64_t in, out;
        float e;
        const char* saving;
        float bar;
    } cases[] = {
        {1000, 250, 1.0f, "75% smaller", 0.25f},
        {1000, 250, 0.0f, "0% smaller", 0.0f},     // the first frame of the reveal
        {1000, 250, 0.5f, "38% smaller", 0.125f},  // 37.5 rounds to the even neighbour
        {1000, 10, 1.0f, "99% smaller", 0.03f},    // the fill never shows less than 3 %
        {1000, 1500, 1.0f, "-50% smaller", 1.0f},  // a grown archive: negative, whole strip
        {0, 60, 1.0f, "0% smaller", 1.0f},         // an empty input divides by 1
        {0, 0, 1.0f, "0% smaller", 0.03f},
        {1000, 1002, 1.0f, "0% smaller", 1.0f},  // -0.2 reads as 0, not -0
        {8, 7, 1.0f, "12% smaller", 0.875f},     // 12.5 rounds to the even neighbour
        {8, 5, 1.0f, "38% smaller", 0.625f},     // 37.5 too
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saving_text(c.in, c.out, c.e), c.saving) << c.in << " " << c.out << " " << c.e;
        EXPECT_FLOAT_EQ(bar_fraction(c.in, c.out, c.e), c.bar) << c.in << " " << c.out << " " << c.e;
    }
}

TEST(ResultCard, SizesLine) {
    EXPECT_EQ(sizes_line(1048576, 262144, 0.4), "1,048,576  →  262,144 bytes  ·  0.40s");
    EXPECT_EQ(sizes_line(0, 60, 12.345), "0  →  60 bytes  ·  12.35s");
}

// `now` is read once and passed in, so the elapsed time is exact. A job without a start time reads
// 0.0, and 75 seconds stay seconds instead of turning into minutes.
TEST(WorkingBox, ClockHasOneDecimal) {
    const Clock::time_point now = Clock::now();
    EXPECT_EQ(working_text(std::nullopt, now), "Working…  0.0s");
    EXPECT_EQ(working_text(now, now), "Working…  0.0s");
    EXPECT_EQ(working_text(now - std::chrono::milliseconds(3420), now), "Working…  3.4s");
    EXPECT_EQ(working_text(now - std::chrono::seconds(75), now), "Working…  75.0s");
}

// Anything that isn't a folder, a plain file included, gives way to its parent. A bare relative
// name has no parent to fall back on and comes back unchanged.
TEST(OpenFolder, FallsBackToTheParentOfAMissingFolder) {
    const Scratch dir;
    EXPECT_EQ(opener_target(dir / "photos"), dir / "photos");
    EXPECT_EQ(opener_target(dir / "gone"), dir.root.string());
    EXPECT_EQ(opener_target(dir / "notes.txt"), dir.root.string());
    EXPECT_EQ(opener_target("/"), "/");
    EXPECT_EQ(opener_target("nowhere-at-all"), "nowhere-at-all");
}

// 999 gets no leading comma, and the largest 64-bit value checks all 20 digits with six commas.
TEST(Commas, GroupsDigitsByThreeFromTheRight) {
    const struct {
        std::uint64_t n;
        const char* text;
    } cases[] = {
        {0, "0"},          {999, "999"},           {1000, "1,000"},
        {12345, "12,345"}, {1234567, "1,234,567"}, {18446744073709551615ull, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) EXPECT_EQ(commas(c.n), c.text) << c.n;
}

}  // namespace
}  // namespace zomu_gui
