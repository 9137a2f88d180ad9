// zomu-tool job: runs one job the way the window does (start_job, then a poll per frame) and prints the
// outcome: the JobOk fields one per line as "name: value" ("open_dir:" alone when there is none), or
// "error: <text>" with exit status 1.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "tool.h"

namespace zomu_tool {
namespace {

constexpr auto FRAME = std::chrono::milliseconds(16);
constexpr std::string_view USAGE = "[--verify] [--lock] [--password-stdin] PATH...";

// The flags and paths of both job commands.
struct JobFlags {
    bool verify = false;
    bool lock = false;
    bool password_stdin = false;
    std::vector<std::string> paths;
};

JobFlags parse_job_flags(Args args) {
    JobFlags flags;
    for (const std::string& a : args) {
        if (a == "--verify") {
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

int run_job_command(Args args) {
    const JobFlags flags = parse_job_flags(args);
    zomu_gui::ZomuApp app;
    app.show_welcome = false;
    app.verify = flags.verify;
    app.lock = flags.lock;
    if (flags.password_stdin) app.password = read_password_stdin();
    zomu_gui::take_drop(app, flags.paths);

    zomu_gui::start_job(app);
    while (zomu_gui::poll_job(app)) std::this_thread::sleep_for(FRAME);
    if (!app.error.empty() || !app.receipt) throw ToolError(app.error);
    print_receipt(app.receipt->job);
    return 0;
}

// For the benchmark: the same job run in place, printing where its time went instead of the result.
int run_job_phases_command(Args args) {
    const JobFlags flags = parse_job_flags(args);
    zomu_gui::JobRequest request{flags.paths, flags.verify, flags.lock,
                                 flags.password_stdin ? read_password_stdin() : std::string()};
    zomu_gui::JobPhases phases;
    const auto result = zomu_gui::run_job_phased(std::move(request), phases);
    if (const auto* failure = std::get_if<zomu_core::Failure>(&result)) throw ToolError(failure->message);
    std::printf("total: %.6f\ngather: %.6f\npack: %.6f\ncodec: %.6f\nwrite: %.6f\nfile_work: %.6f\n",
                phases.total, phases.gather, phases.pack, phases.codec, phases.write,
                phases.total - phases.codec);
    return 0;
}

const bool registered = register_command({"job", USAGE, run_job_command}) &&
                        register_command({"job-phases", USAGE, run_job_phases_command});

}  // namespace
}  // namespace zomu_tool
