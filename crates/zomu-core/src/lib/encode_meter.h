#pragma once
// For the progress only: what the encoder's runs report as they go (each candidate of each chunk, and the
// whole-file forms beside them), and the stage's work it counts (CodecProgress::work): the part of the
// stage's foreseen time gone by (work_plan.h). Every call may come from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "work_plan.h"
#include "zomu_core.h"

namespace zomu_core {

// An earlier point of a run (RunSeen's mark): checkpoints are taken each time the run's age has grown by a
// half, and the mark is the one before the latest, so that the pace since the mark covers the last third
// to half of the run's time.
struct RunMark {
    double at = 0;
    double taken = 0;
    double latest_at = 0;
    double latest_taken = 0;
    double next = 0;  // the age at which the next checkpoint is taken

    void move(double from, double now, double taken_now);
};

// One candidate of a chunk, as its coder reports it; times on the meter's work clock.
struct CandidateRecord {
    RunSeen::State state = RunSeen::State::waiting;
    double from = 0;
    double to = 0;
    std::size_t taken = 0;              // the input its coder has taken
    std::size_t produced = 0;           // the output it has written
    std::optional<std::size_t> result;  // the output of one that finished within its limit
    double stop = RunSeen::UNKNOWN;     // where its output was last foreseen to pass its chunk's best
    RunMark mark;
};

// One chunk's candidates, in the order they begin (its leader first).
struct ChunkMeter {
    std::size_t size = 0;
    std::vector<unsigned> kinds;    // what each candidate is
    std::optional<unsigned> close;  // a kind whose output follows the leader's closely (WorkSeen::close)
    std::vector<CandidateRecord> runs;
};

class EncodeMeter {
   public:
    // `length`: the input's, 0 when not known (each chunk's work then counts when its block is handed on).
    EncodeMeter(CodecProgress* progress, std::uint64_t length, unsigned threads, std::size_t window);
    bool on() const { return progress_ != nullptr; }

    // The chunk has been read, in `read_secs`, and is held from now on (its size and kinds set).
    void pulled(ChunkMeter& chunk, double read_secs);
    void began(ChunkMeter& chunk, unsigned kind);
    void took(ChunkMeter& chunk, unsigned kind, std::size_t taken);
    void wrote(ChunkMeter& chunk, unsigned kind, std::size_t produced);
    void ended(ChunkMeter& chunk, unsigned kind, std::optional<std::size_t> result);
    // The chunk's block goes to the sink: the chunk is no longer held (and may be gone after this call).
    void handed_on(ChunkMeter& chunk);
    // The whole-file forms, which count their passes in CodecProgress's whole_file counters.
    void form_began();
    void form_went();
    void form_ended();
    // Every run is over: the rest of the stage's work counts.
    void finish();

   private:
    using Clock = std::chrono::steady_clock;
    void tick(double at_least = 0);
    void count(bool now);
    WorkSeen seen();
    double form_taken() const;
    CandidateRecord& record(ChunkMeter& chunk, unsigned kind);
    void credit(std::uint64_t units);

    CodecProgress* progress_;
    std::uint64_t length_;
    unsigned threads_;
    std::size_t window_;
    std::mutex lock_;  // guards everything below and every held chunk's records
    std::vector<ChunkMeter*> held_;
    std::vector<unsigned> kinds_;    // the latest chunk's, for the chunks to come
    std::optional<unsigned> close_;  // likewise
    // Of the chunks handed on, per kind (the leaders apart): what their runs took over a whole chunk, and
    // where they gave up, summed, and how many.
    struct PaceSum {
        double whole = 0;
        double stop = 0;
        unsigned runs = 0;
    };
    PaceSum leaders_;
    std::vector<PaceSum> racers_;
    void remember(const ChunkMeter& chunk);
    std::uint64_t pulled_bytes_ = 0;
    std::size_t pulled_ = 0;
    double read_secs_ = 0;
    // The work clock: the seconds during which some run reported, so that a stall counts as no time.
    double clock_ = 0;
    Clock::time_point last_event_;
    Clock::time_point last_count_;
    std::optional<double> form_from_, form_to_;
    RunMark form_mark_;
    std::uint64_t credited_ = 0;
    double counted_at_ = 0;  // the work clock when the work was last counted
};

}  // namespace zomu_core
