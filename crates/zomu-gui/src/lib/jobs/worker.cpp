#include "worker.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace zomu_gui {
namespace {

using JobSender = std::promise<JobOutcome>;

// The worker thread: run the job and send its one outcome. A receiving end that is gone (a newer job
// replaced it) simply never reads it.
void worker_body(JobSender tx, JobRequest request, std::shared_ptr<JobControl> control) {
    JobOutcome outcome = run_job(std::move(request), *control);
    try {
        tx.set_value(std::move(outcome));
    } catch (const std::future_error&) {
        // Only a second value could fail here, and there is none.
    }
}

}  // namespace

JobReceiver spawn_worker(JobRequest request, std::shared_ptr<JobControl> control) {
    JobSender tx;
    JobReceiver rx = tx.get_future();
    try {
        std::thread(worker_body, std::move(tx), std::move(request), std::move(control)).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    return rx;
}

}  // namespace zomu_gui
