#pragma once
// The body of every background job: decide from the input's bytes whether to shrink or restore, do it,
// write the result beside the inputs, and report one outcome.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zomu_core.h"

namespace zomu_gui {

// What a job is asked to do: the inputs and copies of the options and the password as they stood when
// it started.
struct JobRequest {
    std::vector<std::string> inputs;
    bool verify = false;
    bool lock = false;
    std::string password;
};

struct JobOk {
    std::string saved;  // display form (text) of what was written
    std::optional<std::string>
        open_dir;           // folder for "Open folder", as bytes; absent without a usable parent
    const char* verb = "";  // "Shrunk", "Locked & shrunk", "Archived", "Locked & archived", "Restored"
    std::uint64_t in_bytes = 0;
    std::uint64_t out_bytes = 0;
    double secs = 0;  // the timed part of the job
    bool shrunk = false;
    bool verified = false;
};

// The step a running job is in.
enum class JobStage : int {
    STARTING,    // walking the inputs, reading a single WAV or executable whole (counted as it is read)
    SHRINKING,   // reading and encoding the inputs (and locking and writing as it goes)
    WHOLE_FILE,  // encoding a WAV or an executable in memory, its whole-file form tried beside the chunks
    CHECKING,    // "Double-check": decoding what was written and comparing it with the inputs
    LOCKING,     // locking a checked archive on its way to the output
    WRITING,     // writing a checked archive to the output
    UNLOCKING,   // opening a locked archive
    RESTORING,   // decoding an archive (into the output, or a bundle into a staging file)
    EXTRACTING,  // copying a bundle's members out, or committing the one restored file
};

// What a running job is doing, as the window says it.
enum class JobPhase : int {
    GETTING_READY,
    SHRINKING,
    AUDIO_FORM,       // the whole-file form of a WAV recording
    EXECUTABLE_FORM,  // the whole-file form of an executable
    CHECKING,
    LOCKING,
    WRITING,
    UNLOCKING,
    RESTORING,
    EXTRACTING,
};

// What a job publishes while it runs: the worker writes, the window reads once per frame. The job is
// planned as a row of stages, each given a share of the whole by its expected cost when it starts (from
// what the stages before it took, where that tells); within a stage the share done comes from the
// stage's own count (`done` of `total`) or from the codec's counters: while encoding, the chunks' work and
// the whole-file forms' passes; while decoding, the restored bytes handed on and the passes of a
// whole-file block's restore.
struct JobProgress {
    std::atomic<JobStage> stage{JobStage::STARTING};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};  // 0: the stage counts through `codec`, or not at all
    zomu_core::CodecProgress codec;       // the codec's counts during the stage
    // The plan, guarded by `lock`, as are the changes of stage. A stage's counts move without it.
    mutable std::mutex lock;
    double base = 0;             // the job's fraction when the stage began
    double weight = 0;           // of the whole job, the stage's share
    std::uint64_t length = 0;    // while encoding, the input's length; while decoding a file, the archive's
    bool finished = false;       // the job has its result
    mutable double highest = 0;  // the largest fraction read so far
};

// One reading of a job's progress: the fraction of the whole job done, which never goes backwards and is
// 1 only once the job has its result, and what it is doing.
struct ProgressReading {
    double fraction = 0;
    JobPhase phase = JobPhase::GETTING_READY;
};
ProgressReading read_progress(const JobProgress& progress);

// Shared by the window and one job: the job's progress, and the window's request that it stop.
struct JobControl {
    JobProgress progress;
    std::atomic<bool> cancel{false};
};

// The result of a job that stopped because it was asked to. Nothing was written, except for a bundle
// restore, whose members written before the request stay: `files_written` then counts them.
struct JobCancelled {
    std::optional<std::uint64_t> files_written;
};

// Exactly one per job.
using JobOutcome = std::variant<JobOk, zomu_core::Failure, JobCancelled>;

// The error of a job asked to start without inputs.
inline constexpr const char* NO_INPUTS_TEXT = "Pick a file or folder first.";

// Exactly one per job: a JobOk or the failure whose message the error box shows. Never throws: every
// failure, std::bad_alloc included, becomes the failure's message.
zomu_core::Result<JobOk> run_job(JobRequest request);
// run_job, publishing its progress to `control` and stopping soon after control.cancel turns true. A
// request that arrives after the output has taken its name is ignored.
JobOutcome run_job(JobRequest request, JobControl& control);

}  // namespace zomu_gui
