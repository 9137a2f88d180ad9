#pragma once
// The background side of a job: a detached thread that runs it and sends its one outcome over a channel
// that the window reads without waiting.

#include <future>
#include <memory>

#include "job.h"

namespace zomu_gui {

// The receiving end of a job's channel. Dropping it discards an outcome that arrives later; a sending end
// that vanishes without an outcome makes get() throw std::future_error.
using JobReceiver = std::future<JobOutcome>;

// Runs `request` on a new detached thread, publishing its progress to `control` and honouring its cancel
// flag, and returns the end that its one outcome arrives at. The thread keeps `control` alive for as long
// as it runs, so the caller may let go of it at any time. A thread that cannot be started ends the program
// with a message on standard error.
JobReceiver spawn_worker(JobRequest request, std::shared_ptr<JobControl> control);

}  // namespace zomu_gui
