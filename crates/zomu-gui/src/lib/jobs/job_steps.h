#pragma once
// What the steps of every job share: the phase timer, the job's context, and the pump that hands a file's
// bytes on in pieces.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "errors.h"
#include "job.h"
#include "job_phases.h"
#include "job_progress.h"
#include "zomu_core.h"

namespace zomu_gui {

// Adds the wall-clock seconds from its making until stop() or the end of its scope, whichever comes
// first, to `total`.
struct PhaseTimer {
    using Clock = std::chrono::steady_clock;

    explicit PhaseTimer(double& total) : total(total) {}
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;
    ~PhaseTimer() { stop(); }

    // Ends the timing and returns the seconds added; 0 once stopped.
    double stop() {
        if (stopped) return 0;
        stopped = true;
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        total += secs;
        return secs;
    }

    double& total;
    Clock::time_point start = Clock::now();
    bool stopped = false;
};

// The file work done on the job's thread while a stream runs (reading the inputs or the archive, writing
// the output), which would otherwise count as the stream's, that is the codec's, time. settle() moves it
// from `codec` to `gather` (reading) and `write` (writing) once the stream's timer has stopped.
struct StreamFileWork {
    double reading = 0;
    double writing = 0;

    void settle(JobPhases& phases) {
        phases.codec -= reading + writing;
        phases.gather += reading;
        phases.write += writing;
        reading = writing = 0;
    }
    // `read`, adding the seconds each call takes to `reading`.
    zomu_core::ReadAt timed(zomu_core::ReadAt read) {
        return [read = std::move(read), this](std::uint64_t offset, std::span<std::uint8_t> out) {
            PhaseTimer timer(reading);
            read(offset, out);
        };
    }
};

// What every step of one job works with: the request, where the time goes, and the window's side.
struct JobContext {
    const JobRequest& request;
    JobPhases& phases;
    JobControl& control;
    bool publish = publish_progress;  // the job counts its progress into `control`
    PhaseTimer::Clock::time_point started = PhaseTimer::Clock::now();
    // Seconds spent so far in a step that cannot report: deriving a key.
    mutable double unreported = 0;

    // Seconds spent so far on the work that the progress counts.
    double spent() const {
        return std::chrono::duration<double>(PhaseTimer::Clock::now() - started).count() - unreported;
    }

    // The codec's options for this job: every core, stopping on the window's request, counting into the
    // progress when the job publishes and `counted`. Nothing of the job's result may depend on those counts.
    zomu_core::CodecOptions codec(bool counted = false) const {
        zomu_core::CodecOptions options;
        options.progress = publish && counted ? &control.progress.codec : nullptr;
        options.cancel = &control.cancel;
        return options;
    }
    // Starts a stage of `total` bytes, expected to take `own` seconds with `rest` seconds of stages after it.
    void stage(JobStage stage, std::uint64_t total, double own, double rest) const {
        if (publish) begin_stage(control.progress, stage, total, 0, own, rest);
    }
    // Starts a stage that encodes `length` bytes, counted by the codec (codec(true)).
    void encoding(JobStage stage, std::uint64_t length, double own, double rest) const {
        if (publish) begin_stage(control.progress, stage, 0, length, own, rest);
    }
    // Starts a stage that restores `total` bytes from a file of `archive` bytes that the codec reads
    // (codec(true)), both counted.
    void decoding(JobStage stage, std::uint64_t total, std::uint64_t archive, double own, double rest) const {
        if (publish) begin_stage(control.progress, stage, total, archive, own, rest);
    }
    // Raises the fraction to the share of the time spent so far, with `left` seconds expected after now.
    void catch_up(double left) const {
        if (publish) zomu_gui::catch_up(control.progress, spent(), left);
    }
    // Plans what is left anew: the stage still expects `own_left` seconds, with `rest` seconds after it.
    void replan(double own_left, double rest) const {
        if (publish) zomu_gui::replan(control.progress, own_left, rest);
    }
    void advance(std::uint64_t bytes) const {
        if (publish) control.progress.done += bytes;
    }
    void reach(std::uint64_t done) const {
        if (publish) control.progress.done = done;
    }
    // Throws zomu_core::Cancelled when the window has asked the job to stop.
    void stop_if_asked() const {
        if (control.cancel.load(std::memory_order_relaxed)) throw zomu_core::Cancelled();
    }
};

// Whether the job locks what it writes: the option ticked and a password given.
inline bool locks(const JobRequest& request) {
    return request.lock && !request.password.empty();
}

// Hands `size` bytes to `sink` in pieces of at most PUMP_PIECE, looking at the window's request before each
// and advancing the progress by each; `piece_at(at, n)` gives the `n` bytes at `at`.
using PieceAt = std::function<zomu_core::ByteView(std::uint64_t at, std::size_t n)>;
void pump(const JobContext& job, std::uint64_t size, const PieceAt& piece_at,
          const zomu_core::ByteSink& sink);
// pump into a `write` that may fail: the first failure it returns ends the pump, and is returned.
using PieceWrite = std::function<Status(zomu_core::ByteView piece)>;
Status pump_writes(const JobContext& job, std::uint64_t size, const PieceAt& piece_at,
                   const PieceWrite& write);
// The pieces of `bytes`, which must outlive what is made of them.
PieceAt pieces_of(zomu_core::ByteView bytes);
// pump of the bytes that `read` reads, the seconds spent reading going to `reading` when given.
void pump(const JobContext& job, std::uint64_t size, const zomu_core::ReadAt& read,
          const zomu_core::ByteSink& sink, double* reading = nullptr);
inline constexpr std::size_t PUMP_PIECE = std::size_t{1} << 20;

}  // namespace zomu_gui
