#pragma once
// The body of every background job: decide from the input's bytes whether to shrink or restore, do it,
// write the result beside the inputs, and report one outcome.

#include <cstdint>
#include <optional>
#include <string>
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
    std::string saved;                    // display form of what was written
    std::optional<std::string> open_dir;  // folder for "Open folder"; absent without a usable parent
    const char* verb = "";  // "Shrunk", "Locked & shrunk", "Archived", "Locked & archived", "Restored"
    std::uint64_t in_bytes = 0;
    std::uint64_t out_bytes = 0;
    double secs = 0;  // the timed part of the job
    bool shrunk = false;
    bool verified = false;
};

// The error of a job asked to start without inputs.
inline constexpr const char* NO_INPUTS_TEXT = "Pick a file or folder first.";

// Exactly one per job: a JobOk or the failure whose message the error box shows. Never throws: every
// failure, std::bad_alloc included, becomes the failure's message.
zomu_core::Result<JobOk> run_job(JobRequest request);

// Wall-clock seconds of one job, for the benchmark. `codec` is the time inside the codec and the lock
// (encode or encode_verified, encrypt, decrypt, decode); the rest is file work: `gather` (walking and
// reading the inputs), `pack` (pack or unpack), `write` (writing the outputs, folders included).
struct JobPhases {
    double total = 0;
    double gather = 0;
    double pack = 0;
    double codec = 0;
    double write = 0;
};

// run_job, also adding to `phases` where the time went.
zomu_core::Result<JobOk> run_job_phased(JobRequest request, JobPhases& phases);

}  // namespace zomu_gui
