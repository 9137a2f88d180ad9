#pragma once
// For the progress only: how the candidates of a chunk that has the cores to itself are foreseen to run, and
// the share of the chunk's work that this gives each of them.

#include <cstddef>
#include <optional>
#include <vector>

namespace zomu_core {

// What is known of one candidate of the chunk, in seconds from its leader's start and in parts of the chunk's
// input.
struct CandidateSeen {
    bool begun = false;    // it runs or has run
    bool running = false;  // it runs now
    double from = 0;       // when it began
    double to = 0;         // when it ended, once it has
    double taken = 0;      // the part of the input its coder has taken
    double ratio = 0;      // its output per input byte so far
};

struct RacePlan {
    std::vector<double> share;   // per candidate, its part of the plan's seconds; together 1
    std::vector<double> before;  // per candidate still waiting, the part of its run foreseen before the
                                 // leader ends (0 for the others)
};

// The plan for `seen` (the candidates still waiting begin in the order they stand in it) at `now`, while the
// output that a candidate must stay within (the leader's likely length, or once the leader is over the best
// so far) is `limit` times the input (0 when not yet known). The leader runs its whole input; its end follows
// from its pace. A racer runs its whole input at its pace, unless its output per input byte takes it past the
// limit first: then it gives up there, but not before the leader ends (the limit is only set then). A
// candidate still waiting begins when the first of the running ones ends and runs as the latest racer that
// has gone far enough to tell (or, before any has, as the leader). Every second of the plan is split equally
// among the candidates running in it. Nothing while the leader has taken too little of its input to tell.
std::optional<RacePlan> plan_race(const std::vector<CandidateSeen>& seen, std::size_t leader, double now,
                                  double limit);

}  // namespace zomu_core
