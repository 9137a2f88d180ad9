#pragma once
// The body of every background job: decide from the input's bytes whether to shrink or restore, do it,
// write the result beside the inputs, and report one outcome.

#include <atomic>
#include <cstdint>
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
    std::string saved;                    // display form (text) of what was written
    std::optional<std::string> open_dir;  // folder for "Open folder", as bytes; absent without a usable parent
    const char* verb = "";  // "Shrunk", "Locked & shrunk", "Archived", "Locked & archived", "Restored"
    std::uint64_t in_bytes = 0;
    std::uint64_t out_bytes = 0;
    double secs = 0;  // the timed part of the job
    bool shrunk = false;
    bool verified = false;
};

// What a running job is doing, for the window's progress line.
enum class JobStage : int {
    STARTING,
    SHRINKING,   // reading and encoding the inputs (and locking and writing as it goes)
    WHOLE_FILE,  // a WAV or an executable's whole-file form: no total known
    CHECKING,    // "Double-check": decoding what was written and comparing it with the inputs
    LOCKING,     // locking a checked archive on its way to the output
    WRITING,     // writing a checked archive to the output
    UNLOCKING,   // opening a locked archive
    RESTORING,   // decoding an archive (into the output, or a bundle into a staging file)
    EXTRACTING,  // copying a bundle's members out
};

// What a job publishes while it runs: the worker writes, the window reads once per frame. Within one
// stage `done` never goes backwards and ends at `total`; `total` is 0 where it cannot be known. A reader
// may see a stage with the counts of the one before for a moment.
struct JobProgress {
    std::atomic<JobStage> stage{JobStage::STARTING};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
};

// Shared by the window and one job: the job's progress, and the window's request that it stop.
struct JobControl {
    JobProgress progress;
    std::atomic<bool> cancel{false};
    // False: the job leaves `progress` as it is and its codec counts nothing, for measuring what
    // publishing costs. Set before the job starts.
    bool publish = true;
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

// Wall-clock seconds of one job, for the benchmark. `codec` is the time inside the codec and the lock
// (encode or encode_verified, encrypt, decrypt, decode); the rest is file work: `gather` (walking and
// reading the inputs, or the archive), `pack` (pack or unpack), `write` (writing the outputs, folders
// included). Where the job streams, reading and writing happen on the job's thread inside the codec's
// calls while other threads compress or restore: that thread's time in them counts as file work (the
// framing of the bundle as reading), the rest of the call as the codec's.
struct JobPhases {
    double total = 0;
    double gather = 0;
    double pack = 0;
    double codec = 0;
    double write = 0;
};

// run_job, also adding to `phases` where the time went.
zomu_core::Result<JobOk> run_job_phased(JobRequest request, JobPhases& phases);
JobOutcome run_job_phased(JobRequest request, JobControl& control, JobPhases& phases);

}  // namespace zomu_gui
