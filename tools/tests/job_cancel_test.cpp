// `zomu-tool job` stopped by a signal in the middle of a long job, and its progress lines. The job must
// publish its progress and honour the cancel for these to pass.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "job_support.h"

extern char** environ;

namespace zomu_gui {
namespace {

using namespace zomu_test;
using Clock = std::chrono::steady_clock;

constexpr std::size_t BIG = 200 << 20;
constexpr auto PATIENCE = std::chrono::seconds(30);       // for the job to show progress
constexpr auto STOP_DEADLINE = std::chrono::seconds(10);  // for the tool to end after the signal

// One run of `zomu-tool job ARGS`, its standard output and error going to files under `logs`.
struct RunningTool {
    pid_t pid = -1;
    fs::path out, err;
};

RunningTool start_tool(const std::vector<std::string>& args, const fs::path& logs, const fs::path& input) {
    RunningTool tool{-1, logs / "out", logs / "err"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, tool.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, tool.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words{ZOMU_TOOL, "job"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int failed = posix_spawn(&tool.pid, ZOMU_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) tool.pid = -1;
    return tool;
}

// The tool's exit status once it has ended, waiting until `deadline`; nothing if it is still running
// then, in which case it is killed.
std::optional<int> wait_for_exit(pid_t pid, Clock::time_point deadline) {
    int raw = 0;
    while (Clock::now() < deadline) {
        if (waitpid(pid, &raw, WNOHANG) == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &raw, 0);
    return std::nullopt;
}

std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> lines;
    const std::string text = fs::exists(p) ? text_of(p) : "";
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

const std::regex PROGRESS_LINE(std::string(R"(progress: ([01]\.\d{4}) )") +
                               "(getting ready|shrinking|trying the audio form|trying the executable form|" +
                               "checking the result|locking|writing the archive|unlocking|restoring|" +
                               R"(writing the files|stopping…) left=(-|\d+\.\d))");

// Every "progress:" line is well formed, the fraction never goes back and is below 1 (the job was stopped
// before its result). Returns whether some line shows a fraction above 0.
bool check_progress_lines(const std::vector<std::string>& lines, const std::string& name) {
    bool moved = false;
    double last = 0;
    for (const std::string& line : lines) {
        if (!line.starts_with("progress:")) continue;
        std::smatch m;
        if (!std::regex_match(line, m, PROGRESS_LINE)) {
            ADD_FAILURE() << name << ": malformed line " << line;
            continue;
        }
        const double fraction = std::stod(m[1]);
        EXPECT_GE(fraction, last) << name << ": went back at " << line;
        EXPECT_LT(fraction, 1.0) << name << ": " << line;
        last = fraction;
        moved = moved || fraction > 0;
    }
    return moved;
}

TEST(JobToolCancel, ASignalInTheMiddleOfALongJobStopsItAndWritesNothing) {
    ScratchDir dir, logs;
    write_all(dir / "big", sample_text(BIG));  // the first candidate wins each chunk: progress moves soon
    write_text(logs / "password", "pw\n");
    const std::vector<std::string> before = tree_of(dir.path);
    const struct {
        const char* name;
        int signal;
        std::vector<std::string> flags;
    } cases[] = {
        {"SIGINT, double-checked", SIGINT, {"--progress", "--verify"}},
        {"SIGTERM, locked", SIGTERM, {"--progress", "--lock", "--password-stdin"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.flags;
        args.push_back(dir / "big");
        RunningTool tool = start_tool(args, logs.path, logs / "password");
        ASSERT_GT(tool.pid, 0) << c.name;

        // Once a second the tool reports; wait for a report that shows the job under way.
        const auto give_up = Clock::now() + PATIENCE;
        bool moved = false;
        while (!moved && Clock::now() < give_up && waitpid(tool.pid, nullptr, WNOHANG) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            moved = check_progress_lines(lines_of(tool.err), c.name);
        }
        EXPECT_TRUE(moved) << c.name << ": no progress above 0 within " << PATIENCE.count() << " s";

        kill(tool.pid, c.signal);
        const std::optional<int> status = wait_for_exit(tool.pid, Clock::now() + STOP_DEADLINE);
        ASSERT_TRUE(status.has_value())
            << c.name << ": still running " << STOP_DEADLINE.count() << " s after the signal";
        EXPECT_EQ(*status, 1) << c.name;
        EXPECT_EQ(text_of(tool.out), "") << c.name;
        const std::vector<std::string> err = lines_of(tool.err);
        ASSERT_FALSE(err.empty()) << c.name;
        EXPECT_EQ(err.back(), "error: cancelled") << c.name;
        check_progress_lines(err, c.name);
        EXPECT_EQ(tree_of(dir.path), before) << c.name << ": no output and no temporary";
    }
}

TEST(JobToolCancel, ProgressIsOnlyForTheJobCommand) {
    ScratchDir dir;
    write_text(dir / "a", "a");
    const CommandResult r =
        run_command(quoted(ZOMU_TOOL) + " job-phases --progress " + quoted(dir / "a") + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.out,
        "error: usage: [--verify] [--lock] [--password-stdin] [--unpublished | --read-progress] PATH...\n");
}

// A job that ends before the first second prints a line at its start and one for each phase it turns to,
// none of them at 1; only the last line, printed once the result is there, reads 1.0000.
TEST(JobToolCancel, AShortJobPrintsItsStartItsPhasesAndOnlyItsLastLineAtOne) {
    ScratchDir dir;
    write_text(dir / "a", "a short file");
    const CommandResult r = run_command(quoted(ZOMU_TOOL) + " job --progress " + quoted(dir / "a") + " 2>&1");
    EXPECT_EQ(r.status, 0);
    const std::regex lines(R"(progress: 0\.0000 getting ready left=-\n(progress: 0\.\d{4} [a-z ]+ left=-\n)*)"
                           R"(progress: 1\.0000 [a-z ]+ left=-\nsaved: [^]*)");
    EXPECT_TRUE(std::regex_match(r.out, lines)) << r.out;
}

}  // namespace
}  // namespace zomu_gui
