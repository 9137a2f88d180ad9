// The fraction of a job done: its stages' shares, planned as they start, and the reading of the counts.
#include "job_progress.h"

#include <algorithm>

namespace zomu_gui {
namespace {

using zomu_core::WORK_PER_BYTE;

// The largest fraction a job shows before it has its result.
constexpr double BEFORE_THE_END = 0.9999;

double share(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 0;
    return static_cast<double>(std::min(done, total)) / static_cast<double>(total);
}

// A byte of a whole-file block's restore passes, against a byte handed on by the decode: restoring such a
// block costs far more than taking its bytes.
constexpr std::uint64_t RESTORE_PASS_UNITS = 8;

// The share of a stage that counts bytes: its own (`done`) or, while decoding, the restored bytes that the
// codec has handed on, whichever is further; the passes of a whole-file block's restore, once the block has
// said how much it expects; and while decoding a file, the archive's bytes read (reading an archive that
// holds its content as it is, random bytes say, is much of the work), each part weighed by what it is
// expected to cost.
double counted_share(const JobProgress& p) {
    const std::uint64_t handed_on =
        std::max(p.done.load(std::memory_order_relaxed), p.codec.bytes.load(std::memory_order_relaxed));
    const std::uint64_t total = p.total.load(std::memory_order_relaxed);
    const std::uint64_t read = std::min(p.codec.read.load(std::memory_order_relaxed), p.length);
    const std::uint64_t passes = p.codec.whole_file_total.load(std::memory_order_relaxed);
    const std::uint64_t passed = std::min(p.codec.whole_file_fed.load(std::memory_order_relaxed), passes);
    // In seconds: a byte handed on as decoding it is expected to cost, a byte read as a copy.
    const auto archive = static_cast<double>(p.length);
    const double per_byte = total == 0 ? 0 : decode_secs(static_cast<double>(total), archive) / total;
    const auto count = [&](double bytes, double units, double reading) {
        return (bytes + RESTORE_PASS_UNITS * units) * per_byte + READ_COST * reading / COPY_RATE;
    };
    const double whole = count(static_cast<double>(total), static_cast<double>(passes), archive);
    if (!(whole > 0)) return 0;
    const double done = count(static_cast<double>(std::min(handed_on, total)), static_cast<double>(passed),
                              static_cast<double>(read));
    return std::min(1.0, done / whole);
}

// The share of the current stage done, from its counts. The codec's work counts the whole-file forms
// beside the chunks too.
double stage_share(const JobProgress& p) {
    const std::uint64_t work = p.codec.work.load(std::memory_order_relaxed);
    const std::uint64_t encoding = WORK_PER_BYTE * p.length;
    switch (p.stage.load(std::memory_order_relaxed)) {
        case JobStage::STARTING: return counted_share(p);
        case JobStage::SHRINKING:
        case JobStage::WHOLE_FILE: return share(work, encoding);
        default: return counted_share(p);
    }
}

JobPhase phase_of(const JobProgress& p) {
    switch (p.stage.load(std::memory_order_relaxed)) {
        case JobStage::STARTING: return JobPhase::GETTING_READY;
        case JobStage::SHRINKING: return JobPhase::SHRINKING;
        case JobStage::WHOLE_FILE:
            switch (p.codec.whole_file_mode.load(std::memory_order_relaxed)) {
                case zomu_core::MODE_PCM16: return JobPhase::AUDIO_FORM;
                case zomu_core::MODE_X86: return JobPhase::EXECUTABLE_FORM;
                default: return JobPhase::SHRINKING;
            }
        case JobStage::CHECKING: return JobPhase::CHECKING;
        case JobStage::LOCKING: return JobPhase::LOCKING;
        case JobStage::WRITING: return JobPhase::WRITING;
        case JobStage::UNLOCKING: return JobPhase::UNLOCKING;
        case JobStage::RESTORING: return JobPhase::RESTORING;
        case JobStage::EXTRACTING: return JobPhase::EXTRACTING;
    }
    return JobPhase::GETTING_READY;
}

// The fraction now, under the lock; it never goes below one read before.
double fraction_now(const JobProgress& p) {
    double f = p.finished ? 1 : std::min(BEFORE_THE_END, p.base + p.weight * stage_share(p));
    f = std::max(f, p.highest);
    p.highest = f;
    return f;
}

void reset_counts(JobProgress& p) {
    p.done = 0;
    p.total = 0;
    p.codec.bytes = 0;
    p.codec.read = 0;
    p.codec.work = 0;
    p.codec.whole_file_fed = 0;
    p.codec.whole_file_total = 0;
    p.codec.whole_file_mode = 0;
}

}  // namespace

ProgressReading read_progress(const JobProgress& progress) {
    const std::lock_guard guard(progress.lock);
    return {fraction_now(progress), phase_of(progress)};
}

void begin_stage(JobProgress& p, JobStage stage, std::uint64_t total, std::uint64_t length, double own,
                 double rest) {
    const std::lock_guard guard(p.lock);
    const double f0 = fraction_now(p);
    reset_counts(p);
    p.total = total;
    p.length = length;
    p.base = f0;
    own = std::max(own, 0.0);
    p.weight = (1 - f0) * own / (own + std::max(rest, 0.0) + FINISH_SECS);
    p.stage = stage;
}

void replan(JobProgress& p, double own_left, double rest) {
    const std::lock_guard guard(p.lock);
    const double done = stage_share(p);
    if (done >= 1) return;
    const double f = fraction_now(p);
    own_left = std::max(own_left, 0.0);
    // What is left of the stage, 1 - done, gets its share of what is left of the whole, 1 - f.
    p.weight = (1 - f) * own_left / ((own_left + std::max(rest, 0.0) + FINISH_SECS) * (1 - done));
    p.base = f - p.weight * done;
}

void catch_up(JobProgress& p, double spent, double left) {
    const std::lock_guard guard(p.lock);
    const double whole = spent + std::max(left, 0.0) + FINISH_SECS;
    if (!(spent > 0) || !(whole > 0)) return;
    p.highest = std::max(fraction_now(p), std::min(BEFORE_THE_END, spent / whole));
}

void finish_progress(JobProgress& p) {
    const std::lock_guard guard(p.lock);
    p.finished = true;
    p.highest = 1;
}

}  // namespace zomu_gui
