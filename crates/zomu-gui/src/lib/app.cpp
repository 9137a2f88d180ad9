// What the window does with ZomuApp between frames: taking a drop, starting a job and picking its one
// result up without waiting.
#include "app.h"

#include <chrono>
#include <string_view>

#include "jobs/text.h"

namespace zomu_gui {
namespace {

constexpr const char* NO_RESULT = "The job ended without a result.";

Receipt make_receipt(JobOk ok) {
    const Rgba accent = ok.shrunk ? GREEN : CYAN;
    return Receipt{std::move(ok), Clock::now(), accent};
}

}  // namespace

std::vector<std::string> effective_inputs(const ZomuApp& app) {
    if (!app.inputs.empty()) return app.inputs;
    const std::string_view typed = trim_white_space(app.path_input);
    if (typed.empty()) return {};
    return {std::string(typed)};
}

void take_drop(ZomuApp& app, std::vector<std::string> dropped) {
    std::vector<std::string> kept;
    for (const std::string& path : dropped) {
        if (!path.empty()) kept.push_back(to_text(path));
    }
    if (kept.empty()) return;
    app.inputs = std::move(kept);
    app.path_input.clear();
    app.error.clear();
    app.receipt.reset();
}

void start_job(ZomuApp& app) {
    JobRequest request{effective_inputs(app), app.verify, app.lock, app.password};
    if (request.inputs.empty()) {
        app.error = NO_INPUTS_TEXT;
        return;
    }
    app.error.clear();
    app.receipt.reset();
    app.started = Clock::now();
    app.job_rx = spawn_worker(std::move(request));
}

bool poll_job(ZomuApp& app) {
    const auto arrived = [](JobReceiver& rx) {
        return !rx.valid() || rx.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    if (app.job_rx && arrived(*app.job_rx)) {
        zomu_core::Result<JobOk> result;
        try {
            result = app.job_rx->get();
        } catch (const std::future_error&) {
            result = zomu_core::Failure{NO_RESULT};  // the sending end vanished without a result
        }
        app.job_rx.reset();
        app.started.reset();
        if (auto* failure = std::get_if<zomu_core::Failure>(&result)) {
            app.error = std::move(failure->message);
        } else {
            app.receipt = make_receipt(std::move(std::get<JobOk>(result)));
        }
    }
    return app.job_rx.has_value();
}

}  // namespace zomu_gui
