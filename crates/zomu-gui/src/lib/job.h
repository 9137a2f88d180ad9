#pragma once
// The body of every background job: decide from the input's bytes whether to shrink or restore, do it,
// write the result beside the inputs, and report one outcome.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zomu_gui {

struct JobOk {
    std::string saved;                    // display form of what was written
    std::optional<std::string> open_dir;  // folder for "Open folder"; absent without a usable parent
    const char* verb = "";                // "Shrunk", "Locked & shrunk", "Archived", "Locked & archived", "Restored"
    std::uint64_t in_bytes = 0;
    std::uint64_t out_bytes = 0;
    double secs = 0;  // the timed part of the job
    bool shrunk = false;
    bool verified = false;
};

// Exactly one per job: a JobOk or the error text shown in the error box.
using JobResult = std::variant<JobOk, std::string>;

// Never throws: every failure, std::bad_alloc included, becomes the error text.
JobResult run_job(std::vector<std::string> inputs, bool verify, bool lock, std::string password);

}  // namespace zomu_gui
