// zomu-tool job: runs one job the way the window does (start_job, then a poll per frame; with --progress
// the polls come more often, see WATCH) and prints the outcome: the JobOk fields one per line as
// "name: value" ("open_dir:" alone when there is none), or "error: <text>" with exit status 1. SIGINT and
// SIGTERM cancel the job as the window's Cancel button does: the tool then prints "error: cancelled" and
// exits with status 1, having written nothing.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app.h"
#include "jobs/job_phases.h"
#include "screen_text.h"
#include "timing.h"
#include "tool.h"

namespace zomu_tool {
namespace {

constexpr auto FRAME = std::chrono::milliseconds(16);
// How often --progress looks at the job: a line for a change of phase, or for a fraction that moves again,
// then comes within this of it rather than within a frame (the 16 ms of a frame are a tenth of a short
// restore's work, and where a step that cannot report begins or ends is what the benchmark of the progress
// needs to know).
constexpr auto WATCH = std::chrono::milliseconds(2);
constexpr double MAX_PROGRESS_EVERY = 86400;
constexpr std::string_view JOB_USAGE =
    "[--verify] [--lock] [--password-stdin] [--progress [--progress-every SECONDS]] PATH...";
constexpr std::string_view PHASES_USAGE =
    "[--verify] [--lock] [--password-stdin] [--unpublished | --read-progress] PATH...";

// The flags and paths of both job commands; only `job` takes --progress, only `job-phases` the two flags
// that measure what progress costs.
struct JobFlags {
    bool verify = false;
    bool lock = false;
    bool password_stdin = false;
    bool progress = false;
    std::chrono::steady_clock::duration progress_every = std::chrono::seconds(1);
    bool unpublished = false;    // the job publishes no progress
    bool read_progress = false;  // a thread reads the job's progress once per frame, as the window does
    std::vector<std::string> paths;
};

enum class JobCommand { job, phases };

// The interval that --progress-every gives: a positive number of seconds.
std::chrono::steady_clock::duration progress_interval(const std::string& text) {
    double seconds = 0;
    try {
        std::size_t used = 0;
        seconds = std::stod(text, &used);
        if (used != text.size()) throw usage_error();
    } catch (const std::logic_error&) {
        throw usage_error();
    }
    if (!(seconds > 0) || seconds > MAX_PROGRESS_EVERY) throw usage_error();
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

JobFlags parse_job_flags(Args args, JobCommand command) {
    JobFlags flags;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--progress" && command == JobCommand::job) {
            flags.progress = true;
        } else if (a == "--progress-every" && command == JobCommand::job && i + 1 < args.size()) {
            flags.progress_every = progress_interval(args[++i]);
        } else if (a == "--unpublished" && command == JobCommand::phases && !flags.read_progress) {
            flags.unpublished = true;
        } else if (a == "--read-progress" && command == JobCommand::phases && !flags.unpublished) {
            flags.read_progress = true;
        } else if (a == "--verify") {
            flags.verify = true;
        } else if (a == "--lock") {
            flags.lock = true;
        } else if (a == "--password-stdin") {
            flags.password_stdin = true;
        } else if (a.starts_with("--")) {
            throw usage_error();
        } else {
            flags.paths.push_back(a);
        }
    }
    return flags;
}

const char* yes_no(bool b) {
    return b ? "true" : "false";
}

void print_receipt(const zomu_gui::JobOk& r) {
    std::printf("saved: %s\n", r.saved.c_str());
    if (r.open_dir) {
        std::printf("open_dir: %s\n", r.open_dir->c_str());
    } else {
        std::printf("open_dir:\n");
    }
    std::printf("verb: %s\n", r.verb);
    std::printf("in_bytes: %" PRIu64 "\n", r.in_bytes);
    std::printf("out_bytes: %" PRIu64 "\n", r.out_bytes);
    std::printf("secs: %.9f\n", r.secs);
    std::printf("shrunk: %s\n", yes_no(r.shrunk));
    std::printf("verified: %s\n", yes_no(r.verified));
}

// Set by SIGINT and SIGTERM; the loop that polls the job passes it on as a cancel.
volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) {
    stop_requested = 1;
}

// From here on SIGINT and SIGTERM ask the job to stop instead of ending the tool at once, so that the
// job can take back what it has begun to write. Interrupted system calls resume.
void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// start_job with SIGINT and SIGTERM blocked, so that the job's threads (which inherit the mask) never take
// them: they reach the thread that polls, and no system call of the job sees them.
void start_job_shielded(zomu_gui::ZomuApp& app) {
    sigset_t stops, before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    zomu_gui::start_job(app);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// "progress: 0.4231 shrinking left=12.3": the job's fraction rounded down to four decimals (1.0000 only
// once it is done), the phase as the window words it, and the time left that the window shows, in
// seconds, or "-" while it shows none. A job whose result has not arrived is at 0.9999 at most.
void print_progress(const zomu_gui::ProgressView& progress, bool done = false) {
    double fraction = std::floor(std::clamp(progress.fraction, 0.0, 1.0) * 10000) / 10000;
    if (!done) fraction = std::min(fraction, 0.9999);
    const char* phase = progress.stopping ? "stopping…" : zomu_gui::phase_text(progress.phase);
    if (progress.left.showing && !progress.stopping) {
        std::fprintf(stderr, "progress: %.4f %s left=%.1f\n", fraction, phase, *progress.left.showing);
    } else {
        std::fprintf(stderr, "progress: %.4f %s left=-\n", fraction, phase);
    }
    std::fflush(stderr);
}

int run_job_command(Args args) {
    const JobFlags flags = parse_job_flags(args, JobCommand::job);
    zomu_gui::ZomuApp app;
    app.show_welcome = false;
    app.verify = flags.verify;
    app.lock = flags.lock;
    if (flags.password_stdin) app.password = read_password_stdin();
    zomu_gui::take_drop(app, flags.paths);

    catch_stop_signals();
    start_job_shielded(app);
    const auto every = flags.progress_every;
    const std::chrono::steady_clock::duration frame =
        flags.progress ? std::min<std::chrono::steady_clock::duration>(WATCH, every) : FRAME;
    auto next_report = std::chrono::steady_clock::now();      // the first line at once
    std::optional<std::pair<zomu_gui::JobPhase, bool>> said;  // the phase of the last line, and stopping
    std::optional<double> shown, shown_before;                // the fractions of the last two lines
    while (zomu_gui::poll_job(app)) {
        if (stop_requested) zomu_gui::cancel_job(app);
        const auto now = std::chrono::steady_clock::now();
        const std::pair doing{app.progress.phase, app.progress.stopping};
        // A line every interval, one as soon as the job turns to something else, and one as soon as the
        // fraction moves again after a line that found it standing still (where a step that cannot report,
        // such as a key's derivation, ends).
        const bool moves_again = shown && shown == shown_before && app.progress.fraction != *shown;
        if (flags.progress && (now >= next_report || doing != said || moves_again)) {
            said = doing;
            shown_before = shown;
            shown = app.progress.fraction;
            print_progress(app.progress);
            if (now >= next_report) next_report += every;
            if (next_report <= now) next_report = now + every;  // fell behind: no burst
        }
        std::this_thread::sleep_for(frame);
    }
    if (app.cancelled) throw ToolError("cancelled");
    if (!app.error.empty() || !app.receipt) throw ToolError(app.error);
    if (flags.progress) {
        app.progress.fraction = 1;
        app.progress.left.shown.reset();
        app.progress.left.showing.reset();
        print_progress(app.progress, true);
    }
    print_receipt(app.receipt->job);
    return 0;
}

// Reads the job's progress once per frame until `finished`, as the window's loop does.
void read_progress_per_frame(const zomu_gui::JobControl& control, const std::atomic<bool>& finished) {
    zomu_gui::ProgressView view;
    while (!finished.load()) {
        zomu_gui::observe_progress(view, zomu_gui::read_progress(control.progress), zomu_gui::Clock::now());
        std::this_thread::sleep_for(FRAME);
    }
}

// For the benchmark: the same job run in place, printing where its time went instead of the result, and
// the CPU time of the thread that ran it. The job's stream hands compressing and restoring to helper
// threads and does its reading and writing on this thread, so for a plain job (no lock, no whole-file
// form) that CPU time is the job's file work and the little it takes to hand chunks on.
int run_job_phases_command(Args args) {
    const JobFlags flags = parse_job_flags(args, JobCommand::phases);
    zomu_gui::JobRequest request{flags.paths, flags.verify, flags.lock,
                                 flags.password_stdin ? read_password_stdin() : std::string()};
    zomu_gui::JobPhases phases;
    zomu_gui::JobControl control;  // nobody asks this job to stop
    zomu_gui::publish_progress = !flags.unpublished;
    std::atomic<bool> finished{false};
    std::thread reader;
    if (flags.read_progress)
        reader = std::thread(read_progress_per_frame, std::cref(control), std::cref(finished));
    zomu_gui::JobOutcome result = zomu_core::Failure{""};
    const Timing spent =
        measure([&] { result = zomu_gui::run_job_phased(std::move(request), control, phases); });
    finished = true;
    if (reader.joinable()) reader.join();
    if (const auto* failure = std::get_if<zomu_core::Failure>(&result)) throw ToolError(failure->message);
    std::printf("total: %.6f\ngather: %.6f\npack: %.6f\ncodec: %.6f\nwrite: %.6f\nfile_work: %.6f\n",
                phases.total, phases.gather, phases.pack, phases.codec, phases.write,
                phases.total - phases.codec);
    std::printf("job_thread_cpu: %.6f\n", spent.cpu);
    return 0;
}

const bool registered = register_command({"job", JOB_USAGE, run_job_command}) &&
                        register_command({"job-phases", PHASES_USAGE, run_job_phases_command});

}  // namespace
}  // namespace zomu_tool
