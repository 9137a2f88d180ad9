// The link between the window and the background jobs: starting a job on its own thread, and picking its
// one result up without waiting.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app.h"
#include "paths.h"

namespace zomu_gui {
namespace {

constexpr const char* NO_RESULT = "The job ended without a result.";

// The worker thread: run the job and send its one result. A receiving end that is gone (a newer job
// replaced it) simply never reads it.
void worker_body(std::promise<JobResult> tx, std::vector<std::string> inputs, bool verify, bool lock,
                 std::string password) {
    JobResult result = run_job(std::move(inputs), verify, lock, std::move(password));
    try {
        tx.set_value(std::move(result));
    } catch (const std::future_error&) {
        // Only a second value could fail here, and there is none.
    }
}

Receipt make_receipt(JobOk ok) {
    Receipt r;
    r.saved = std::move(ok.saved);
    r.open_dir = std::move(ok.open_dir);
    r.verb = ok.verb;
    r.in_bytes = ok.in_bytes;
    r.out_bytes = ok.out_bytes;
    r.secs = ok.secs;
    r.shrunk = ok.shrunk;
    r.verified = ok.verified;
    r.finished_at = Clock::now();
    r.accent = ok.shrunk ? GREEN : CYAN;
    return r;
}

}  // namespace

void start_job(ZomuApp& app) {
    std::vector<std::string> inputs = effective_inputs(app);
    if (inputs.empty()) {
        app.error = NO_INPUTS_TEXT;
        return;
    }
    app.error.clear();
    app.receipt.reset();
    std::promise<JobResult> tx;
    app.job_rx = tx.get_future();
    app.started = Clock::now();
    try {
        std::thread(worker_body, std::move(tx), std::move(inputs), app.verify, app.lock, app.password)
            .detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
}

bool poll_job(ZomuApp& app) {
    const auto arrived = [](std::future<JobResult>& rx) {
        return !rx.valid() || rx.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    if (app.job_rx && arrived(*app.job_rx)) {
        JobResult result;
        try {
            result = app.job_rx->get();
        } catch (const std::future_error&) {
            result = std::string(NO_RESULT);  // the sending end vanished without a result
        }
        app.job_rx.reset();
        app.started.reset();
        if (auto* text = std::get_if<std::string>(&result)) {
            app.error = std::move(*text);
        } else {
            app.receipt = make_receipt(std::move(std::get<JobOk>(result)));
        }
    }
    return app.job_rx.has_value();
}

}  // namespace zomu_gui
