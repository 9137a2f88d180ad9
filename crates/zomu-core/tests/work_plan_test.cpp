// When the encoder's work is foreseen to end, from what its runs have shown: the expected ends are worked out
// by hand from the runs the comments give (paces in seconds over a whole input of `size` 1).
#include "work_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zomu_core {
namespace {

using State = RunSeen::State;

constexpr unsigned XZ = 0;
constexpr unsigned X86 = 1;
constexpr unsigned WORD_DELTA = 4;
constexpr unsigned BYTE_DELTA = 5;

RunSeen running(double from, double taken, double stop = 1, unsigned kind = XZ) {
    return {State::running, from, 0, taken, stop, kind, 1};
}
RunSeen over(double from, double to, double taken, unsigned kind = XZ) {
    return {State::over, from, to, taken, RunSeen::UNKNOWN, kind, 1};
}
RunSeen waiting(unsigned kind = BYTE_DELTA) {
    return {State::waiting, 0, 0, 0, 1, kind, 1};
}
ChunkSeen chunk(std::vector<RunSeen> runs, std::size_t setter = 0) {
    return {std::move(runs), setter};
}

WorkSeen at(double now, unsigned threads, std::vector<ChunkSeen> chunks) {
    WorkSeen w;
    w.now = now;
    w.threads = threads;
    w.window = threads + 1;
    w.chunks = std::move(chunks);
    w.kinds = {XZ, BYTE_DELTA};
    return w;
}

// Two threads at 5 s: the x86 candidate, begun at 2 s, is the setter and 0.3 of its way in (10 s in all: it
// ends at 12 s); the word delta waits, at the 8 s over a whole chunk that its kind took in the chunks handed
// on, running its whole way.
WorkSeen beside_a_later_setter(std::vector<RunSeen> others) {
    std::vector<RunSeen> runs = std::move(others);
    runs.insert(runs.begin() + 1, running(2, 0.3, 1, X86));
    runs.push_back(waiting(WORD_DELTA));
    WorkSeen w = at(5, 2, {chunk(std::move(runs), 1)});
    w.racers.resize(WORD_DELTA + 1);
    w.racers[WORD_DELTA] = {8, 1};
    return w;
}

// One thread and a window of one, the leader held half way at 5 s (10 s in all), and `to_come` chunks still
// to be read, the last `last_size` of a chunk; the leaders of the chunks handed on took 6 s, their byte
// deltas 4 s over a whole chunk, giving up half way.
WorkSeen after_paces_seen(std::size_t to_come, double last_size) {
    WorkSeen w = at(5, 1, {chunk({running(0, 0.5)})});
    w.window = 1;
    w.to_come = to_come;
    w.last_size = last_size;
    w.leaders = {6, 1};
    w.racers.resize(BYTE_DELTA + 1);
    w.racers[BYTE_DELTA] = {4, 0.5};
    return w;
}

TEST(WorkPlan, TheEndFollowsThePacesTheThreadsAndTheOrderOfPicking) {
    const struct {
        const char* name;
        WorkSeen seen;
        double end;
    } cases[] = {
        // The leader is half way at 5 s (10 s in all); the racer beside it runs its whole input in 8⅓ s.
        {"a racer beside the leader", at(5, 2, {chunk({running(0, 0.5), running(0, 0.6, 1, BYTE_DELTA)})}),
         10},
        // The racer is foreseen to end best, and the leader's output passes its result at 0.9 of its way:
        // the leader gives up at 9 s, after the racer's end.
        {"a leader cut off by a better racer",
         at(5, 2, {chunk({running(0, 0.5, 0.9), running(0, 0.6, 1, BYTE_DELTA)}, 1)}), 9},
        // A racer that cannot tell its stop yet, beside a leader that runs (10 s), ends with it.
        {"a racer that cannot tell, beside its leader",
         at(5, 2, {chunk({running(0, 0.5), running(0, 0.05, RunSeen::UNKNOWN, BYTE_DELTA)})}), 10},
        // Once its leader is over, such a racer stops as the latest of its kind did: the first chunk's
        // racer gave up 0.3 of its way in, 3 s after it began (10 s over a whole input), so the second's,
        // begun at 9 s, is foreseen to end at 12 s.
        {"a racer that cannot tell, after its leader",
         at(9.5, 2,
            {chunk({over(0, 8, 1), over(0, 3, 0.3, BYTE_DELTA)}),
             chunk({over(2, 9, 1), running(9, 0.01, RunSeen::UNKNOWN, BYTE_DELTA)})}),
         12},
        // Since its mark at 3 s (0.2 of its way) the leader has gone 0.3 in 2 s: the rest takes 3⅓ s more.
        {"the pace since the mark",
         [] {
             WorkSeen w = at(5, 1, {chunk({running(0, 0.5)})});
             w.chunks[0].runs[0].mark_at = 3;
             w.chunks[0].runs[0].mark_taken = 0.2;
             return w;
         }(),
         5 + 0.5 * 2 / 0.3},
        // The form has come 0.4 of its way in 5 s (12.5 s at that pace), which counts for 0.8 of its way, and
        // the setter's 10 s for the rest: it ends at 12 s. The racer waiting takes the leader's thread when
        // the leader ends at 10 s and, at the leader's pace, with no racer yet to tell where one gives up, is
        // foreseen to give up half way, at 15 s.
        {"a form beside the chunk",
         [] {
             WorkSeen w = at(5, 2, {chunk({running(0, 0.5), waiting()})});
             w.form = running(0, 0.4);
             return w;
         }(),
         15},
        // The form ends at 6.25 s, before the leader (10 s): the racer waiting takes its thread then and
        // races
        // the rest of the leader's way; begun so far behind it, it is not foreseen to end with it but half
        // way through its own input (6.25-11.25).
        {"a racer on the form's thread",
         [] {
             WorkSeen w = at(5, 2, {chunk({running(0, 0.5), waiting()})});
             w.form = running(0, 0.8);
             return w;
         }(),
         11.25},
        // The same, where the leader shrinks its chunk so that a racer none can tell yet is foreseen to give
        // up 0.6 of its way in: it ends at 12.25 s.
        {"a racer on the form's thread, its chunk telling where it gives up",
         [] {
             WorkSeen w = at(5, 2, {chunk({running(0, 0.5), waiting()})});
             w.chunks[0].untold = 0.6;
             w.form = running(0, 0.8);
             return w;
         }(),
         12.25},
        // On one thread the form runs first (10 s at its pace), then the leader and the racer one after the
        // other at the form's pace, the racer giving up half way (20-25).
        {"one thread, the form first",
         [] {
             WorkSeen w = at(5, 1, {chunk({waiting(XZ), waiting()})});
             w.form = running(0, 0.5);
             return w;
         }(),
         25},
        // Two threads, a window of three and two chunks to come, read at once. At 5 s the idle thread takes
        // the second chunk's leader (5-15); at 10 s the first chunk's racer, its leader being over (10-15,
        // giving up half way); at 15 s the second's racer (15-20) and the third's leader (15-25); at 20 s the
        // third's racer, which races the second half of its leader's way (20-25).
        {"chunks to come",
         [] {
             WorkSeen w = at(5, 2, {chunk({running(0, 0.5), waiting()})});
             w.to_come = 2;
             return w;
         }(),
         25},
        // The leaders of the chunks handed on took 6 s, their byte deltas 4 s over a whole chunk, giving up
        // half way: the chunk to come, once the one held is over at 10 s, takes 6 s and then 2 s.
        {"a chunk to come goes as the ones handed on went", after_paces_seen(1, 1), 18},
        // The same with a thousand chunks to come, the last of them half a chunk: past the ones planned one by
        // one, each adds 8 s, and the last 4 s.
        {"a long stream to come", after_paces_seen(1000, 0.5), 10 + 999 * 8 + 4},
        // The x86 candidate of an executable, none of its kind having told where it gives up, runs its whole
        // way at the leader's pace: begun on the form's thread at 6.25 s, it ends at 16.25 s.
        {"the close kind runs its whole way",
         [] {
             WorkSeen w = at(5, 2, {chunk({running(0, 0.5), waiting(X86)})});
             w.form = running(0, 0.8);
             w.close = X86;
             return w;
         }(),
         16.25},
        // The leader is over at 4 s; the byte delta, begun then, 0.2 of its way in at 5 s (5 s in all), passes
        // the leader's output at 0.5 of its way, before the setter ends: it gives up at 6.5 s, not at 9 s,
        // and the word delta then runs 6.5-14.5.
        {"a racer held by the best output finished before its setter ends",
         [] {
             WorkSeen w = beside_a_later_setter({over(0, 4, 1), running(4, 0.2, 0.3, BYTE_DELTA)});
             w.chunks[0].runs[2].held = 0.5;
             return w;
         }(),
         14.5},
        // The same where the byte delta cannot tell yet how its output stands to the leader's: its chunk's
        // `untold_held` holds it instead.
        {"a racer held so, where it cannot tell, as its chunk says",
         [] {
             WorkSeen w = beside_a_later_setter({over(0, 4, 1), running(4, 0.2, 0.3, BYTE_DELTA)});
             w.chunks[0].runs[2].held = RunSeen::UNKNOWN;
             w.chunks[0].untold_held = 0.5;
             return w;
         }(),
         14.5},
        // The leader, 0.8 of its way in at 5 s (6.25 s in all), is foreseen past its stop (0.6) against the
        // x86 candidate, but nothing holds it back before the setter ends: it runs to its end, and is no
        // racer to tell where the byte delta gives up. That one, begun at 6.25 s at the leader's pace, gives
        // up where its chunk holds it (0.3 of its way, before the setter ends) at 8.125 s, and the word
        // delta then runs 8.125-16.125.
        {"a leader past its stop is no racer",
         [] {
             WorkSeen w = beside_a_later_setter({running(0, 0.8, 0.6), waiting()});
             w.chunks[0].untold = 0.2;
             w.chunks[0].untold_held = 0.3;
             return w;
         }(),
         16.125},
        // A chunk of repeated words holds no runs: the one after it runs as if it were not there.
        {"a chunk coded as it was read", at(5, 2, {chunk({}), chunk({running(0, 0.5)})}), 10},
        // A window of one: the chunk to come is read only once the one held is handed on at 10 s, in 2 s.
        {"a chunk to come waits for its place and its read",
         [] {
             WorkSeen w = at(5, 1, {chunk({running(0, 0.5)})});
             w.window = 1;
             w.to_come = 1;
             w.kinds = {XZ};
             w.read_secs = 2;
             return w;
         }(),
         22},
    };
    for (const auto& c : cases) {
        const std::optional<double> end = foresee_end(c.seen);
        ASSERT_TRUE(end) << c.name;
        EXPECT_NEAR(*end, c.end, 1e-9) << c.name;
    }
}

TEST(WorkPlan, NothingUntilALeaderOrTheFormCanTell) {
    EXPECT_FALSE(foresee_end(at(0.1, 2, {chunk({running(0, 0.005), running(0, 0.2, 1, BYTE_DELTA)})})));
    EXPECT_FALSE(foresee_end(at(0, 2, {chunk({waiting(XZ), waiting()})})));
    WorkSeen only_form = at(1, 1, {chunk({waiting(XZ)})});
    only_form.form = running(0, 0);
    EXPECT_FALSE(foresee_end(only_form));
}

}  // namespace
}  // namespace zomu_core
