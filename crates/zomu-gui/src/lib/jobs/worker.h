#pragma once
// The background side of a job: a detached thread that runs it and sends its one result over a channel
// that the window reads without waiting.

#include <future>

#include "job.h"
#include "zomu_core.h"

namespace zomu_gui {

// The receiving end of a job's channel. Dropping it discards a result that arrives later; a sending end
// that vanishes without a result makes get() throw std::future_error.
using JobReceiver = std::future<zomu_core::Result<JobOk>>;

// Runs `request` on a new detached thread and returns the end that its one result arrives at. A thread
// that cannot be started ends the program with a message on standard error.
JobReceiver spawn_worker(JobRequest request);

}  // namespace zomu_gui
