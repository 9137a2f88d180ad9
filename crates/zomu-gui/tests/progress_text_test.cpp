// The working box's progress line and its parts: sizes, the time left, the share done, and the clock of
// the current stage that the rate is measured from.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "screen_text.h"

namespace zomu_gui {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

TEST(HumanSize, DecimalUnitsWithOneDecimalBelowAHundred) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {37, "37 bytes"},
        {999, "999 bytes"},
        {1000, "1.0 kB"},
        {1049, "1.0 kB"},
        {1050, "1.1 kB"},  // halves round up
        {45'300'000, "45.3 MB"},
        {99'949, "99.9 kB"},
        {99'950, "100 kB"},  // 100.0 would have four figures: whole from 100 up
        {812'000, "812 kB"},
        {812'499, "812 kB"},
        {812'500, "813 kB"},
        {999'499, "999 kB"},
        {999'500, "1.0 MB"},  // would round to 1000 kB: the next unit instead
        {999'950, "1.0 MB"},
        {1'000'000, "1.0 MB"},
        {1'200'000'000, "1.2 GB"},
        {1'249'999'999, "1.2 GB"},
        {1'250'000'000, "1.3 GB"},
        {209'715'200, "210 MB"},  // 200 MiB
        {1'000'000'000'000, "1.0 TB"},
        {123'400'000'000'000'000, "123 PB"},
        {999'999'999'999'999'999, "1.0 EB"},
        {MAX, "18.4 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(human_size(c.bytes), c.text) << c.bytes;
}

TEST(TimeLeft, SecondsThenMinutesThenHours) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "1 s"},
        {-5, "1 s"},
        {std::numeric_limits<double>::quiet_NaN(), "1 s"},
        {0.2, "1 s"},
        {1, "1 s"},
        {1.01, "2 s"},  // seconds round up: "about 1 s" never hides 1.9
        {12, "12 s"},
        {59, "59 s"},
        {59.01, "1 min"},
        {89.9, "1 min"},
        {90, "2 min"},
        {240, "4 min"},
        {3569, "59 min"},
        {3570, "1 h"},
        {4800, "1 h 20 min"},
        {7200, "2 h"},
        {7229, "2 h"},
        {7230, "2 h 1 min"},
        {std::numeric_limits<double>::infinity(), "277777 h 47 min"},  // capped at 10^9 s
    };
    for (const auto& c : cases) EXPECT_EQ(time_left_text(c.seconds), c.text) << c.seconds;
}

TEST(Progress, PercentRoundsDownAndIs100OnlyAtTheEnd) {
    const struct {
        double fraction;
        int percent;
    } cases[] = {
        {0, 0},           {-0.5, 0},   {std::numeric_limits<double>::quiet_NaN(), 0},
        {0.41, 41},       {0.419, 41}, {0.999, 99},
        {0.99999999, 99}, {1, 100},    {1.5, 100},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_percent(c.fraction), c.percent) << c.fraction;
}

TEST(Progress, EveryPhaseSaysWhatTheJobDoes) {
    const struct {
        JobPhase phase;
        const char* text;
    } cases[] = {
        {JobPhase::GETTING_READY, "getting ready"},
        {JobPhase::SHRINKING, "shrinking"},
        {JobPhase::AUDIO_FORM, "trying the audio form"},
        {JobPhase::EXECUTABLE_FORM, "trying the executable form"},
        {JobPhase::CHECKING, "checking the result"},
        {JobPhase::LOCKING, "locking"},
        {JobPhase::WRITING, "writing the archive"},
        {JobPhase::UNLOCKING, "unlocking"},
        {JobPhase::RESTORING, "restoring"},
        {JobPhase::EXTRACTING, "writing the files"},
    };
    for (const auto& c : cases) EXPECT_STREQ(phase_text(c.phase), c.text);
}

TEST(Progress, TheLineGivesPercentPhaseAndTimeLeft) {
    const auto view = [](double fraction, JobPhase phase, std::optional<double> shown,
                         bool stopping = false) {
        ProgressView v;
        v.fraction = fraction;
        v.phase = phase;
        v.stopping = stopping;
        v.left.showing = shown;
        return v;
    };
    const struct {
        const char* name;
        ProgressView view;
        const char* line;
    } cases[] = {
        {"just begun", view(0, JobPhase::GETTING_READY, std::nullopt), "0% · getting ready"},
        {"no estimate yet", view(0.123, JobPhase::SHRINKING, std::nullopt), "12% · shrinking"},
        {"seconds", view(0.5, JobPhase::CHECKING, 7.2), "50% · checking the result · about 8 s left"},
        {"minutes", view(0.2, JobPhase::AUDIO_FORM, 240), "20% · trying the audio form · about 4 min left"},
        {"hours", view(0.01, JobPhase::RESTORING, 4800), "1% · restoring · about 1 h 20 min left"},
        {"all but done", view(0.99999, JobPhase::WRITING, 0.1), "99% · writing the archive · about 1 s left"},
        {"stopping", view(0.6, JobPhase::SHRINKING, 30, true), "60% · stopping…"},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_line(c.view), c.line) << c.name;
}

// The view of a job whose fraction goes as `fraction_at(seconds since the start)`, read every 100 ms for
// `seconds`; the time left shown after each second.
std::vector<std::optional<double>> shown_each_second(double (*fraction_at)(double), int seconds) {
    const Clock::time_point t0{};
    ProgressView view;
    view.left.began = t0;
    std::vector<std::optional<double>> shown;
    for (int tenth = 1; tenth <= seconds * 10; ++tenth) {
        const double t = tenth / 10.0;
        observe_progress(view, {fraction_at(t), JobPhase::SHRINKING},
                         t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t)));
        if (tenth % 10 == 0) shown.push_back(view.left.shown);
    }
    return shown;
}

TEST(TimeLeftModel, ASteadyJobShowsItsRestOnceSettled) {
    // 1 % a second: 100 s in all.
    const auto shown = shown_each_second([](double t) { return t / 100; }, 30);
    EXPECT_FALSE(shown[0].has_value()) << "shown before the rate had settled";
    ASSERT_TRUE(shown[3].has_value()) << "not shown once steady";
    for (std::size_t i = 3; i < shown.size(); ++i) {
        ASSERT_TRUE(shown[i].has_value());
        const double rest = 100.0 - static_cast<double>(i + 1);
        EXPECT_NEAR(*shown[i], rest, 1.5) << "at " << i + 1 << " s";
    }
}

TEST(TimeLeftModel, BetweenEstimatesTheFigureCountsDown) {
    // 1 % a second, read every 100 ms: every reading once settled shows the real rest, not the one of up to
    // a second before.
    const Clock::time_point t0{};
    ProgressView view;
    view.left.began = t0;
    for (int tenth = 1; tenth <= 300; ++tenth) {
        const double t = tenth / 10.0;
        observe_progress(view, {t / 100, JobPhase::SHRINKING},
                         t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t)));
        if (t < 5) continue;
        ASSERT_TRUE(view.left.showing.has_value()) << "at " << t << " s";
        EXPECT_NEAR(*view.left.showing, 100 - t, 0.15) << "at " << t << " s";
    }
}

TEST(TimeLeftModel, NothingMovesNothingIsShown) {
    const auto shown = shown_each_second([](double) { return 0.0; }, 10);
    for (const auto& s : shown) EXPECT_FALSE(s.has_value());
}

TEST(TimeLeftModel, AStallRaisesTheTimeLeftAQuarterOr3sAtMost) {
    // Steady for 20 s, then held still (a step that cannot report) for 20 s, then on again.
    const auto shown = shown_each_second(
        [](double t) { return t < 20   ? t / 100
                              : t < 40 ? 0.2
                                       : 0.2 + (t - 40) / 100; }, 60);
    for (std::size_t i = 1; i < shown.size(); ++i) {
        if (!shown[i] || !shown[i - 1]) continue;
        EXPECT_LE(*shown[i], *shown[i - 1] + std::max(0.25 * *shown[i - 1], 3.0) + 1e-9)
            << "at " << i + 1 << " s";
    }
    // While held still, the estimate did rise: it follows the slower rate, only not in one leap.
    ASSERT_TRUE(shown[19] && shown[39]);
    EXPECT_GT(*shown[39], *shown[19]);
}

TEST(TimeLeftModel, AnUnsteadyStartWaitsForTwoAgreeingEstimates) {
    // Slow at first, then a leap at 1.5 s: the estimates a second apart (taken from the first move at 0.1 s
    // on) of 99 s and 2 s disagree; only the next one agrees.
    const auto shown =
        shown_each_second([](double t) { return t < 1.5 ? 0.01 * t : 0.5 + (t - 3) / 100; }, 5);
    EXPECT_FALSE(shown[1].has_value()) << "shown before the fraction had moved for 2 s";
    EXPECT_FALSE(shown[2].has_value()) << "shown while the estimates leapt";
    EXPECT_TRUE(shown[3].has_value()) << "not shown once two estimates agreed";
}

TEST(TimeLeftModel, AnEstimateAgreesWithTheOneBeforeCountedDown) {
    // A 10 s job a little slow in its first second, then steady: its estimates at 1.1 and 2.1 s (12.6 and
    // 9.3 s) differ by more than a quarter of the first, but the first counted down by the second between
    // them (11.6 s) agrees, and the figure is shown from the estimate at 2.1 s on.
    const auto shown =
        shown_each_second([](double t) { return t <= 1 ? 0.07 * t : 0.07 + (t - 1) * 0.93 / 9; }, 5);
    EXPECT_FALSE(shown[1].has_value()) << "shown before the fraction had moved for 2 s";
    ASSERT_TRUE(shown[2].has_value()) << "not shown once the estimates agreed, counting down";
    EXPECT_NEAR(*shown[2], 2.1 * (1 - (0.07 + 1.1 * 0.93 / 9)) / (0.07 + 1.1 * 0.93 / 9), 1e-6);
}

TEST(TimeLeftModel, TheFractionNeverFallsAndTheEndShowsNoTime) {
    const Clock::time_point t0{};
    ProgressView view;
    view.left.began = t0;
    observe_progress(view, {0.4, JobPhase::SHRINKING}, t0 + seconds(1));
    observe_progress(view, {0.3, JobPhase::CHECKING}, t0 + seconds(2));
    EXPECT_EQ(view.fraction, 0.4);
    EXPECT_EQ(view.phase, JobPhase::CHECKING);
    for (int s = 3; s < 8; ++s) observe_progress(view, {0.1 * s, JobPhase::CHECKING}, t0 + seconds(s));
    EXPECT_TRUE(view.left.shown.has_value());
    observe_progress(view, {1, JobPhase::WRITING}, t0 + seconds(9));
    EXPECT_EQ(progress_line(view), "100% · writing the archive");
}

}  // namespace
}  // namespace zomu_gui
