// The working box's progress line and its parts: sizes, the time left, the share done, and the clock of
// the current stage that the rate is measured from.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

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

TEST(Progress, ShareDoneRoundsDown) {
    const struct {
        std::uint64_t done, total;
        int percent;
        float fraction;
    } cases[] = {
        {0, 0, 0, 0.0f},  // no total: nothing to show
        {5, 0, 0, 0.0f},
        {0, 100, 0, 0.0f},
        {41, 100, 41, 0.41f},
        {999, 1000, 99, 0.999f},
        {1000, 1000, 100, 1.0f},
        {1500, 1000, 100, 1.0f},  // never past the whole
        {MAX - 1, MAX, 99, 1.0f},
        {MAX, MAX, 100, 1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(progress_percent(c.done, c.total), c.percent) << c.done << " of " << c.total;
        EXPECT_FLOAT_EQ(progress_fraction(c.done, c.total), c.fraction) << c.done << " of " << c.total;
    }
}

TEST(Progress, EveryStageSaysWhatItDoes) {
    const struct {
        JobStage stage;
        const char* text;
    } cases[] = {
        {JobStage::STARTING, "getting ready"},
        {JobStage::SHRINKING, "shrinking"},
        {JobStage::WHOLE_FILE, "trying the whole-file form"},
        {JobStage::CHECKING, "checking the result"},
        {JobStage::UNLOCKING, "unlocking"},
        {JobStage::RESTORING, "restoring"},
        {JobStage::EXTRACTING, "writing the files"},
        {JobStage::LOCKING, "locking"},
        {JobStage::WRITING, "writing the archive"},
    };
    for (const auto& c : cases) EXPECT_STREQ(stage_text(c.stage), c.text);
}

TEST(Progress, LineGivesTheTimeLeftOnceTheRateIsKnown) {
    const Clock::time_point t0{};
    const struct {
        const char* name;
        ProgressView view;
        Clock::duration since_stage_began;
        const char* line;
    } cases[] = {
        {"no total", {JobStage::CHECKING, 5, 0, t0, 0, false}, seconds(9), "checking the result"},
        {"no total yet", {JobStage::STARTING, 0, 0, t0, 0, false}, seconds(0), "getting ready"},
        {"a cancel was asked for", {JobStage::SHRINKING, 5, 10, t0, 0, true}, seconds(9), "stopping…"},
        {"just begun",
         {JobStage::SHRINKING, 0, 2'000'000'000, t0, 0, false},
         seconds(0),
         "0% · 0 bytes of 2.0 GB"},
        {"rate not settled",
         {JobStage::SHRINKING, 1'200'000'000, 2'900'000'000, t0, 0, false},
         milliseconds(1999),
         "41% · 1.2 GB of 2.9 GB"},
        // 1.2 GB in 60 s: 1.7 GB more take 85 s
        {"rate known",
         {JobStage::SHRINKING, 1'200'000'000, 2'900'000'000, t0, 0, false},
         seconds(60),
         "41% · 1.2 GB of 2.9 GB · about 1 min left"},
        {"just settled",
         {JobStage::RESTORING, 200, 1000, t0, 0, false},
         seconds(2),
         "20% · 200 bytes of 1.0 kB · about 8 s left"},
        // the rate counts from what was done when the stage was first seen: 200 bytes in 4 s
        {"rate since the stage began",
         {JobStage::RESTORING, 600, 1000, t0, 400, false},
         seconds(4),
         "60% · 600 bytes of 1.0 kB · about 8 s left"},
        {"hours",
         {JobStage::SHRINKING, 1'000'000, 5'000'000, t0, 0, false},
         seconds(1200),
         "20% · 1.0 MB of 5.0 MB · about 1 h 20 min left"},
        {"nothing moved",
         {JobStage::CHECKING, 400, 1000, t0, 400, false},
         seconds(30),
         "40% · 400 bytes of 1.0 kB"},
        {"all done", {JobStage::SHRINKING, 37, 37, t0, 0, false}, seconds(30), "100% · 37 bytes of 37 bytes"},
        {"past the total",
         {JobStage::SHRINKING, 50, 37, t0, 0, false},
         seconds(30),
         "100% · 37 bytes of 37 bytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(progress_line(c.view, t0 + c.since_stage_began), c.line) << c.name;
    }
}

TEST(Progress, TheStageClockStartsAgainOnANewStageOrACountGoingBack) {
    const Clock::time_point t0{};
    ProgressView view{.stage_began = t0};
    observe_progress(view, JobStage::STARTING, 0, 0, t0 + seconds(1));
    EXPECT_EQ(view.stage_began, t0);  // the job's start is the first stage's start

    observe_progress(view, JobStage::SHRINKING, 0, 1000, t0 + seconds(2));
    EXPECT_EQ(view.stage_began, t0 + seconds(2));
    EXPECT_EQ(view.done_at_stage_began, 0u);
    observe_progress(view, JobStage::SHRINKING, 300, 1000, t0 + seconds(3));
    observe_progress(view, JobStage::SHRINKING, 500, 1200, t0 + seconds(4));  // a total may grow
    EXPECT_EQ(view.stage_began, t0 + seconds(2));
    EXPECT_EQ(view.done, 500u);
    EXPECT_EQ(view.total, 1200u);

    // The next stage, first read with the counts of the one before, then with its own.
    observe_progress(view, JobStage::CHECKING, 1200, 1200, t0 + seconds(5));
    EXPECT_EQ(view.stage_began, t0 + seconds(5));
    EXPECT_EQ(view.done_at_stage_began, 1200u);
    observe_progress(view, JobStage::CHECKING, 10, 1200, t0 + seconds(6));
    EXPECT_EQ(view.stage_began, t0 + seconds(6));
    EXPECT_EQ(view.done_at_stage_began, 10u);
    EXPECT_EQ(view.stage, JobStage::CHECKING);
    observe_progress(view, JobStage::CHECKING, 610, 1200, t0 + seconds(9));
    EXPECT_EQ(progress_line(view, t0 + seconds(9)), "50% · 610 bytes of 1.2 kB · about 3 s left");
}

}  // namespace
}  // namespace zomu_gui
