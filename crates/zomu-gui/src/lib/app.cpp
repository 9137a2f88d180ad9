// What the window does with ZomuApp between frames: taking a drop, starting a job and picking its one
// result up without waiting.
#include "app.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include "jobs/text.h"

namespace zomu_gui {
namespace {

constexpr const char* NO_RESULT = "The job ended without a result.";
// The most the time left may rise from one estimate to the next: a quarter, or 3 s when that is more.
constexpr double MAX_RISE = 0.25;
constexpr double MAX_RISE_SECS = 3;

// The accent is read before `ok` is moved from, and the finish time is when poll_job picks the
// outcome up, not when the worker ended.
Receipt make_receipt(JobOk ok) {
    const Rgba accent = ok.shrunk ? GREEN : CYAN;
    return Receipt{std::move(ok), Clock::now(), accent};
}

std::string cancelled_text(const JobCancelled& cancelled) {
    if (!cancelled.files_written) return "Cancelled — nothing was written.";
    return "Cancelled — " + std::to_string(*cancelled.files_written) + " files were written.";
}

void show_error(ZomuApp& app, std::string text, bool cancelled) {
    app.error = std::move(text);
    app.cancelled = cancelled;
}

// Writes either `error` or `receipt`; start_job has emptied both beforehand.
void take_outcome(ZomuApp& app, JobOutcome outcome) {
    if (auto* failure = std::get_if<zomu_core::Failure>(&outcome)) {
        show_error(app, std::move(failure->message), false);
    } else if (auto* cancelled = std::get_if<JobCancelled>(&outcome)) {
        show_error(app, cancelled_text(*cancelled), true);
    } else {
        app.receipt = make_receipt(std::move(std::get<JobOk>(outcome)));
    }
}

// Needs a live job_control, which poll_job checks first; the qualified call reaches the reader
// declared in zomu_gui itself, not this function.
void read_progress(ZomuApp& app) {
    observe_progress(app.progress, zomu_gui::read_progress(app.job_control->progress), Clock::now());
    app.progress.stopping = app.job_control->cancel.load(std::memory_order_relaxed);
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
        if (!path.empty()) kept.push_back(path);
    }
    // A drop of nothing but empty strings counts as no drop, so the earlier inputs, error and
    // receipt stay.
    if (kept.empty()) return;
    app.inputs = std::move(kept);
    app.path_input.clear();
    show_error(app, {}, false);
    app.receipt.reset();
}

void start_job(ZomuApp& app) {
    JobRequest request{effective_inputs(app), app.verify, app.lock, app.password};
    // Checked before anything is reset, so a start without inputs leaves the last receipt and a
    // job still running as they were.
    if (request.inputs.empty()) {
        show_error(app, NO_INPUTS_TEXT, false);
        return;
    }
    show_error(app, {}, false);
    app.receipt.reset();
    app.started = Clock::now();
    app.progress = ProgressView{};
    app.progress.left.began = *app.started;
    // A fresh control for every job: an earlier worker still finishing keeps its own.
    app.job_control = std::make_shared<JobControl>();
    // The old receiver is replaced here, so an earlier job's outcome can no longer reach poll_job.
    app.job_rx = spawn_worker(std::move(request), app.job_control);
}

void cancel_job(ZomuApp& app) {
    if (app.job_control) app.job_control->cancel.store(true, std::memory_order_relaxed);
}

bool poll_job(ZomuApp& app) {
    const auto arrived = [](JobReceiver& rx) {
        // wait_for needs a shared state, so an invalid receiver counts as arrived; the zero wait
        // merely asks.
        return !rx.valid() || rx.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    if (app.job_rx && arrived(*app.job_rx)) {
        JobOutcome outcome;
        try {
            outcome = app.job_rx->get();
        } catch (const std::future_error&) {
            outcome = zomu_core::Failure{NO_RESULT};  // the sending end vanished without a result
        }
        // get() has used the receiver up. All three go together, so the control is null below and
        // no progress is read for an ended job.
        app.job_rx.reset();
        app.started.reset();
        app.job_control.reset();
        take_outcome(app, std::move(outcome));
    }
    if (app.job_control) read_progress(app);
    return app.job_rx.has_value();
}

void observe_time_left(TimeLeft& left, double fraction, Clock::time_point now) {
    if (!(fraction > 0)) return;  // nothing has moved: no rate yet
    if (!left.moved) left.moved = now;
    if (fraction >= 1) {  // done: nothing left to show
        left.updated = now;
        left.shown.reset();
        left.showing.reset();
        return;
    }
    // The figure shown, counted down since its estimate.
    const std::optional<double> counted_down =
        left.shown ? std::optional(std::max(
                         *left.shown - std::chrono::duration<double>(now - *left.updated).count(), 0.0))
                   : std::nullopt;
    left.showing = counted_down;
    if (left.updated && now - *left.updated < TIME_LEFT_EVERY) return;
    // The estimate before, counted down to now: what this one agrees with when the job goes steadily.
    const double since = left.updated ? std::chrono::duration<double>(now - *left.updated).count() : 0;
    const double before = std::max(left.estimate.value_or(0) - since, 0.0);
    left.updated = now;
    const double elapsed = std::chrono::duration<double>(now - left.began).count();
    const double estimate = elapsed * (1 - fraction) / fraction;
    const auto rise_allowed = [](double from) { return std::max(from * MAX_RISE, MAX_RISE_SECS); };
    if (counted_down) {
        left.shown = std::min(estimate, *counted_down + rise_allowed(*counted_down));
    } else if (now - *left.moved >= TIME_LEFT_SETTLES && left.estimate &&
               std::abs(estimate - before) <= rise_allowed(*left.estimate)) {
        left.shown = estimate;
    }
    left.showing = left.shown;
    left.estimate = estimate;
}

void observe_progress(ProgressView& view, const ProgressReading& reading, Clock::time_point now) {
    view.fraction = std::max(view.fraction, reading.fraction);
    view.phase = reading.phase;
    observe_time_left(view.left, view.fraction, now);
}

}  // namespace zomu_gui
