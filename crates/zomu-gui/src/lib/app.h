#pragma once
// ZomuApp, the one record of front-end state: what the user gave, the link to the running job and the last
// outcome. Nothing here depends on the toolkit.

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "jobs/job.h"
#include "jobs/worker.h"

namespace zomu_gui {

using Clock = std::chrono::steady_clock;
using Rgba = std::array<std::uint8_t, 4>;

inline constexpr Rgba GREEN{0, 255, 65, 255};
inline constexpr Rgba SLATE{68, 85, 102, 255};
inline constexpr Rgba PANEL{11, 17, 24, 255};
inline constexpr Rgba TEXT{200, 212, 224, 255};
inline constexpr Rgba CYAN{0, 212, 255, 255};
inline constexpr Rgba INK{3, 5, 7, 255};
inline constexpr Rgba TRACK{19, 26, 37, 255};
inline constexpr Rgba ERROR_RED{255, 34, 68, 255};
inline constexpr Rgba ERROR_FILL{26, 8, 12, 255};

// The last successful job, as the result card shows it.
struct Receipt {
    JobOk job;
    Clock::time_point finished_at;
    Rgba accent = GREEN;  // GREEN after shrinking, CYAN after restoring
};

struct ZomuApp {
    bool show_welcome = true;
    std::optional<std::uint64_t> portrait;  // the toolkit's texture handle, opaque here
    std::vector<std::string> inputs;
    std::string path_input;
    std::string password;
    bool verify = false;
    bool lock = false;
    std::string error;
    std::optional<Receipt> receipt;
    std::optional<JobReceiver> job_rx;  // present exactly while a job runs
    std::optional<Clock::time_point> started;
};

// The dropped paths when there are any, else the trimmed path field as one entry, else nothing.
std::vector<std::string> effective_inputs(const ZomuApp& app);

// Takes the paths dropped during one frame: a non-empty drop replaces `inputs` and empties `path_input`,
// `error` and `receipt`; an empty one changes nothing. Each path becomes text (see to_text).
void take_drop(ZomuApp& app, std::vector<std::string> dropped);

// Starts a job on a detached thread with the effective inputs and copies of the options and password,
// or sets `error` to "Pick a file or folder first." when there are no inputs.
void start_job(ZomuApp& app);

// Takes the running job's result without waiting, if it has arrived, into `error` or `receipt`.
// Returns `busy`: whether a job is still running (the caller then asks for another frame).
bool poll_job(ZomuApp& app);

}  // namespace zomu_gui
