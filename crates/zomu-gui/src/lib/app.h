#pragma once
// ZomuApp, the one record of front-end state: what the user gave, the link to the running job and the last
// outcome. Nothing here depends on the toolkit.

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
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

// The time a job still needs, from the rate of its whole fraction since it began. The estimate is taken
// again once a second; it is first shown once the fraction has moved for TIME_LEFT_SETTLES and an estimate
// agrees with the one a second before, counted down by that second (within the rise allowed). Between
// estimates the figure shown counts down with the clock, and an estimate never raises it by more than a
// quarter or 3 s, whichever is larger, above where it had counted down to.
struct TimeLeft {
    Clock::time_point began;                   // the job's start
    std::optional<Clock::time_point> moved;    // when the fraction was first seen above 0
    std::optional<Clock::time_point> updated;  // the last estimate
    std::optional<double> estimate;            // seconds, as of `updated`, from the rate alone
    std::optional<double> shown;               // seconds, as of `updated`
    std::optional<double> showing;             // seconds, as of the last reading: what the line shows
};
inline constexpr auto TIME_LEFT_SETTLES = std::chrono::seconds(2);
inline constexpr auto TIME_LEFT_EVERY = std::chrono::seconds(1);

// Takes the fraction `fraction` read at `now` into the estimate.
void observe_time_left(TimeLeft& left, double fraction, Clock::time_point now);

// The running job's progress as this frame read it.
struct ProgressView {
    double fraction = 0;  // never goes backwards
    JobPhase phase = JobPhase::GETTING_READY;
    bool stopping = false;  // a cancel was asked for and the job has not ended yet
    TimeLeft left;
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
    bool cancelled = false;  // `error` tells of a job stopped on request, not of a failure
    std::optional<Receipt> receipt;
    std::optional<JobReceiver> job_rx;  // present exactly while a job runs
    std::optional<Clock::time_point> started;
    // The running job's progress and cancel flag, shared with its worker; present exactly while a job runs.
    std::shared_ptr<JobControl> job_control;
    ProgressView progress;  // read from job_control by poll_job, once per frame
};

// The dropped paths when there are any, else the trimmed path field as one entry, else nothing.
std::vector<std::string> effective_inputs(const ZomuApp& app);

// Takes the paths dropped during one frame: a non-empty drop replaces `inputs` and empties `path_input`,
// `error` and `receipt`; an empty one changes nothing. Paths stay the bytes the desktop gave: they are
// turned into text only where they are shown.
void take_drop(ZomuApp& app, std::vector<std::string> dropped);

// Starts a job on a detached thread with the effective inputs and copies of the options and password,
// or sets `error` to "Pick a file or folder first." when there are no inputs.
void start_job(ZomuApp& app);

// Asks the running job to stop; nothing when no job runs. The job's outcome still arrives through
// poll_job: usually "Cancelled — …", or the job's own result when the request came too late to matter.
void cancel_job(ZomuApp& app);

// Takes the running job's outcome without waiting, if it has arrived, into `error` or `receipt`; while
// the job runs, reads its progress into `progress`. A cancelled job's text goes into `error` with
// `cancelled` set. Returns `busy`: whether a job is still running (the caller then asks for another frame).
bool poll_job(ZomuApp& app);

// Takes one reading of a job's progress into `view` at `now`.
void observe_progress(ProgressView& view, const ProgressReading& reading, Clock::time_point now);

}  // namespace zomu_gui
