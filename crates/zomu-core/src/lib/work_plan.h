#pragma once
// For the progress only: when the encoder's work is foreseen to end. Every run (a candidate of a chunk held,
// or of a chunk still to be read, and the whole-file form beside them) is foreseen from the paces its coders
// have shown, and the runs still to begin are laid out on the encoder's threads in the order it picks them.

#include <cstddef>
#include <optional>
#include <vector>

namespace zomu_core {

// One run as the plan sees it. Times are seconds of the stage's work clock; `taken` and `stop` are parts of
// its coder's time over its whole input, and `size` that time against a whole chunk's (xz_pace.h).
struct RunSeen {
    enum class State { waiting, running, over };
    static constexpr double UNKNOWN = -1;  // a stop that a running run cannot tell yet
    State state = State::waiting;
    double from = 0;    // when it began (running or over)
    double to = 0;      // when it ended (over)
    double taken = 0;   // how far its coder has come through its input
    double stop = 1;    // where its output will pass the best of its chunk (1: it does not; or UNKNOWN), or
                        // of a run over, where it was last foreseen to while it ran
    unsigned kind = 0;  // what it is: its pace and stop stand for those of its kind still to begin
    double size = 1;
    // An earlier point of a running run (when, and how far it had come then), about half its time ago: its
    // pace since then stands for the rest of its way, which the machine and the bytes may make quicker or
    // slower than its start (0, 0 for none).
    double mark_at = 0;
    double mark_taken = 0;
    // Of a racer running while its setter runs: where its output passes the best output of its chunk's other
    // runs (finished, or where a running one heads), the limit it is held to from when that run is over
    // until the setter ends (1: there is none, or it does not pass it; or UNKNOWN).
    double held = 1;
};

// What runs of one kind took, in the chunks already handed on: their mean seconds over a whole chunk, and
// where they gave up on average (0 seconds where none has run).
struct PaceSeen {
    double whole = 0;
    double stop = 1;
};

// A chunk held: its candidates, the leader first and the others in the order they begin.
struct ChunkSeen {
    std::vector<RunSeen> runs;
    std::size_t setter = 0;  // the run foreseen to end with the best output
    // Where a racer gives up that none can tell yet, from how well the setter shrinks the chunk (UNKNOWN
    // while it cannot tell either).
    double untold = RunSeen::UNKNOWN;
    // Likewise against the best output of the runs other than the setter (1 while none can tell).
    double untold_held = 1;
};

struct WorkSeen {
    double now = 0;
    unsigned threads = 1;
    std::size_t window = 1;         // how many chunks the encoder holds at once
    std::vector<ChunkSeen> chunks;  // held, in order
    std::optional<RunSeen> form;    // the whole-file forms, one run on a thread of its own
    std::size_t to_come = 0;        // chunks still to be read
    double last_size = 1;           // the last of them, as a run's `size` (the others are whole chunks)
    std::vector<unsigned> kinds;    // the candidates of a chunk to come, its leader first
    // A kind whose output follows the leader's so closely that, where none can tell, it is foreseen to run
    // its whole way: the x86 candidate of an executable, whose filter changes only the targets of branches,
    // beats xz there or falls short of it by little.
    std::optional<unsigned> close;
    double read_secs = 0;          // what reading a chunk takes
    PaceSeen leaders;              // of the chunks handed on: their leaders'
    std::vector<PaceSeen> racers;  // and their other candidates', per kind
};

// When the last run is foreseen to end. A running run ends as its own pace says once its coder has come far
// enough to tell (its pace since its mark, for the rest of its way), and before that, like a run still to
// begin, as the runs of its kind in the chunks handed on did, else as the latest racer of its kind that can
// tell (else, for the close kind, the latest leader to its end, else the latest racer, else the latest
// leader) says; a form goes at its own pace for the part of its way behind it and at the setters' for the
// rest. A candidate other than its chunk's setter gives up at its stop, but not before the setter ends (its
// result is the limit only then), unless its output passes the best one finished before that; one that
// cannot tell its stop yet stops as the latest racer of its kind (or any) did, and where none can tell, ends
// with its setter if it began beside it (it either gives up then or runs beside it at a like pace), and
// otherwise gives up where its chunk's `untold` says (the latest chunk's, for a chunk to come), or half way.
// Runs still to begin take the threads as they come free: first the candidates of a chunk whose leader is
// over, then the leader of a chunk not begun, then a candidate that races a running leader; a chunk to come
// is read once the first one held has all its runs over and is handed on. Nothing while no leader or form can
// tell its pace.
std::optional<double> foresee_end(const WorkSeen& seen);

}  // namespace zomu_core
