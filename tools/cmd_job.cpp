// zomu-tool job: runs one job the way the window does (start_job, then a poll per frame) and prints the
// outcome: the JobOk fields one per line as "name: value" ("open_dir:" alone when there is none), or
// "error: <text>" with exit status 1. SIGINT and SIGTERM cancel the job as the window's Cancel button
// does: the tool then prints "error: cancelled" and exits with status 1, having written nothing.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "screen_text.h"
#include "timing.h"
#include "tool.h"

namespace zomu_tool {
namespace {

constexpr auto FRAME = std::chrono::milliseconds(16);
constexpr auto PROGRESS_INTERVAL = std::chrono::seconds(1);
constexpr std::string_view JOB_USAGE = "[--verify] [--lock] [--password-stdin] [--progress] PATH...";
constexpr std::string_view PHASES_USAGE =
    "[--verify] [--lock] [--password-stdin] [--unpublished | --read-progress] PATH...";

// The flags and paths of both job commands; only `job` takes --progress, only `job-phases` the two flags
// that measure what progress costs.
struct JobFlags {
    bool verify = false;
    bool lock = false;
    bool password_stdin = false;
    bool progress = false;
    bool unpublished = false;    // the job publishes no progress
    bool read_progress = false;  // a thread reads the job's progress once per frame, as the window does
    std::vector<std::string> paths;
};

enum class JobCommand { job, phases };

JobFlags parse_job_flags(Args args, JobCommand command) {
    JobFlags flags;
    for (const std::string& a : args) {
        if (a == "--progress" && command == JobCommand::job) {
            flags.progress = true;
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

// One word per stage, for the progress lines.
const char* phase_name(zomu_gui::JobStage stage) {
    using zomu_gui::JobStage;
    switch (stage) {
        case JobStage::STARTING: return "starting";
        case JobStage::SHRINKING: return "shrinking";
        case JobStage::WHOLE_FILE: return "whole-file";
        case JobStage::CHECKING: return "checking";
        case JobStage::LOCKING: return "locking";
        case JobStage::WRITING: return "writing";
        case JobStage::UNLOCKING: return "unlocking";
        case JobStage::RESTORING: return "restoring";
        case JobStage::EXTRACTING: return "extracting";
    }
    return "working";
}

// "progress: 0.42 shrinking": the share of the stage done, rounded down to hundredths, or "-" while its
// total is not known.
void print_progress(const zomu_gui::ProgressView& progress) {
    const char* phase = phase_name(progress.stage);
    if (progress.total == 0) {
        std::fprintf(stderr, "progress: - %s\n", phase);
        return;
    }
    const int percent = zomu_gui::progress_percent(progress.done, progress.total);
    std::fprintf(stderr, "progress: %d.%02d %s\n", percent / 100, percent % 100, phase);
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
    auto next_report = std::chrono::steady_clock::now() + PROGRESS_INTERVAL;
    while (zomu_gui::poll_job(app)) {
        if (stop_requested) zomu_gui::cancel_job(app);
        const auto now = std::chrono::steady_clock::now();
        if (flags.progress && now >= next_report) {
            print_progress(app.progress);
            next_report += PROGRESS_INTERVAL;
            if (next_report <= now) next_report = now + PROGRESS_INTERVAL;  // fell behind: no burst
        }
        std::this_thread::sleep_for(FRAME);
    }
    if (app.cancelled) throw ToolError("cancelled");
    if (!app.error.empty() || !app.receipt) throw ToolError(app.error);
    print_receipt(app.receipt->job);
    return 0;
}

// Reads the job's progress once per frame until `finished`, as the window's loop does.
void read_progress_per_frame(const zomu_gui::JobControl& control, const std::atomic<bool>& finished) {
    zomu_gui::ProgressView view;
    while (!finished.load()) {
        const zomu_gui::JobProgress& p = control.progress;
        zomu_gui::observe_progress(view, p.stage.load(std::memory_order_relaxed),
                                   p.done.load(std::memory_order_relaxed), p.total.load(std::memory_order_relaxed),
                                   zomu_gui::Clock::now());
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
    control.publish = !flags.unpublished;
    std::atomic<bool> finished{false};
    std::thread reader;
    if (flags.read_progress) reader = std::thread(read_progress_per_frame, std::cref(control), std::cref(finished));
    zomu_gui::JobOutcome result = zomu_core::Failure{""};
    const Timing spent = measure([&] { result = zomu_gui::run_job_phased(std::move(request), control, phases); });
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
