// The plan of a chunk whose candidates race on cores of their own: when each is foreseen to run, and the
// share of the chunk's work that its seconds give it. The expected figures are worked out by hand from the
// runs the comments give.
#include "race_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zomu_core {
namespace {

CandidateSeen running(double from, double taken, double ratio) {
    return {true, true, from, 0, taken, ratio};
}
CandidateSeen ended(double from, double to, double taken, double ratio) {
    return {true, false, from, to, taken, ratio};
}
const CandidateSeen WAITING{};

TEST(RacePlan, SharesFollowTheSecondsEachCandidateIsForeseenToRun) {
    const struct {
        const char* name;
        std::vector<CandidateSeen> seen;  // the leader first
        double now, limit;
        std::vector<double> share, before;
    } cases[] = {
        // Leader 0-9 s. The racer runs its whole input in 7.5 s, beside the leader. The one waiting begins
        // at 7.5 s and, writing 0.8 bytes per input byte against a limit of 0.3, passes it after 2.8125 s:
        // it races the leader's last 1.5 s and gives up 1.3125 s after it, so 0.5333 of its run comes
        // before the leader's end. Of 10.3125 s: 4.5 for the leader, 3.75 for the racer, 2.0625 for it.
        {"a waiting one that races the leader's rest",
         {running(0, 0.5, 0), running(0, 0.6, 0.8), WAITING},
         4.5,
         0.3,
         {4.5 / 10.3125, 3.75 / 10.3125, 0.2},
         {0, 0, 1.5 / 2.8125}},
        // Leader and racer both 0-10 s; the one waiting then runs alone until its output passes the limit,
        // 0.75 of its input (7.5 s): the leader and the racer each have half the first 10 s.
        {"a waiting one that runs alone after the leader",
         {running(0, 0.5, 0), running(0, 0.5, 0.16), WAITING},
         5,
         0.12,
         {5 / 17.5, 5 / 17.5, 7.5 / 17.5},
         {0, 0, 0}},
        // The leader ran 0-8 s, the first racer 0-6 s; the second began at 6 s, has taken a quarter in
        // 2 s, and passes the best's length at half its input (8-10 s).
        {"the leader over",
         {ended(0, 8, 1, 0.3), ended(0, 6, 1, 0.6), running(6, 0.25, 0.5)},
         8,
         0.25,
         {0.4, 0.3, 0.3},
         {0, 0, 0}},
        // A racer that has just begun runs as the racer before it did (7.2 s over the whole input, 0.8
        // bytes per byte: 2.7 s to the limit), not as the leader over its whole input.
        {"a racer just begun",
         {running(0, 0.8, 0), ended(0, 7.2, 1, 0.8), running(7.2, 0.01, 0)},
         7.2,
         0.3,
         {4.5 / 9.9, 3.6 / 9.9, 1.8 / 9.9},
         {0, 0, 0}},
        // No racer has gone far enough to tell: each runs as the leader, over its whole input (10 s).
        {"no racer far enough",
         {running(0, 0.2, 0), running(0, 0.05, 0.7), WAITING},
         2,
         0.3,
         {0.25, 0.25, 0.5},
         {0, 0, 0}},
        // Two waiting, each taking one of the two cores that the leader and the racer free at 10 s.
        {"two waiting on two cores",
         {running(0, 0.5, 0), running(0, 0.5, 0.5), WAITING, WAITING},
         5,
         0.5,
         {0.25, 0.25, 0.25, 0.25},
         {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const std::optional<RacePlan> plan = plan_race(c.seen, 0, c.now, c.limit);
        ASSERT_TRUE(plan) << c.name;
        ASSERT_EQ(plan->share.size(), c.share.size()) << c.name;
        for (std::size_t i = 0; i < c.share.size(); ++i) {
            EXPECT_NEAR(plan->share[i], c.share[i], 1e-9) << c.name << ", candidate " << i;
            EXPECT_NEAR(plan->before[i], c.before[i], 1e-9) << c.name << ", candidate " << i;
        }
    }
}

TEST(RacePlan, NothingUntilTheLeaderHasGoneFarEnoughOrWhenNoneRuns) {
    EXPECT_FALSE(plan_race({running(0, 0.02, 0), running(0, 0.3, 0.5), WAITING}, 0, 0.5, 0.3));
    EXPECT_FALSE(plan_race({WAITING, running(0, 0.3, 0.5)}, 0, 1, 0.3));
    EXPECT_FALSE(plan_race({ended(0, 8, 1, 0.3), ended(0, 6, 1, 0.6), WAITING}, 0, 8, 0.3));
}

}  // namespace
}  // namespace zomu_core
