// Faults of the file system met halfway through a job, on real files: an unreadable file deep inside a
// dropped folder, a file that vanishes between the folder's listing and its reading, destinations that
// cannot be written, and a restore that meets a regular file where a member's folder belongs. Permission
// cases run `zomu-tool job` as an unprivileged user, since root ignores permissions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "job.h"
#include "job_support.h"
#include "zomu_core.h"

namespace zomu_gui {
namespace {

using namespace zomu_test;

// Every ".zomu" file and every "_files" folder below `root`: what a job would have written.
std::vector<std::string> outputs_below(const fs::path& root) {
    std::vector<std::string> found;
    for (const std::string& entry : tree_of(root)) {
        if (entry.ends_with(".zomu") || entry.ends_with("_files/")) found.push_back(entry);
    }
    return found;
}

TEST(JobFaults, AnUnreadableFileDeepInADroppedFolderNamesTheFolder) {
    SharedScratch dir;
    const fs::path drop = dir.path / "drop";
    const fs::path deep = drop / "a" / "b" / "c";
    fs::create_directories(deep);
    // Readable files come before and after the secret in walk order, so the walk fails in its middle.
    write_shared(drop / "0-first", "read before the failure");
    write_shared(deep / "m-secret", "hidden");
    write_shared(deep / "z-after", "after it");
    write_shared(drop / "z-last", "last");
    write_shared(dir / "loose", "a loose file");
    make_unreadable(deep / "m-secret");
    make_shared_folder(dir.path);  // the archives could be written: only the failed read stops them
    make_shared_folder(drop);      // where ./drop/a.zomu would go
    const std::vector<std::string> before = tree_of(dir.path);

    const std::string denied = std::strerror(EACCES);
    const std::string user = unprivileged_prefix();
    const struct {
        std::string args;
        std::string named;  // the input as the error names it
    } cases[] = {
        {"drop", "drop"},       {"drop/", "drop/"}, {"./drop/a", "./drop/a"}, {dir / "drop", dir / "drop"},
        {"loose drop", "drop"},
    };
    for (const auto& c : cases) {
        ToolRun r = run_job_tool(dir.tool, dir.path, c.args, user);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.fields["error"], "read " + c.named + ": " + denied) << c.args;
    }
    EXPECT_EQ(tree_of(dir.path), before);
    EXPECT_TRUE(outputs_below(dir.path).empty());

    // The same folder, once the file can be read, archives whole: it was the file that failed.
    ::chmod((deep / "m-secret").c_str(), 0644);
    ToolRun r = run_job_tool(dir.tool, dir.path, "drop", user);
    ASSERT_EQ(r.status, 0) << r.fields["error"];
    EXPECT_EQ(r.fields["saved"], "4 files in drop.zomu");
    const auto members = zomu_core::unpack(zomu_core::decode(read_all(dir.path / "drop.zomu")));
    ASSERT_TRUE(members.has_value());
    EXPECT_EQ(members->size(), 8u);  // drop, 0-first, a, a/b, a/b/c, m-secret, z-after, z-last
}

// Holds every opening of one file until the test lets it go: a fanotify permission event. The process
// that opens the file waits inside open(2) meanwhile, so the test can change the file system at exactly
// that point of the job. Needs CAP_SYS_ADMIN.
struct OpenGate {
    int group = -1;
    int pending = -1;  // the event's descriptor of the held open, until it is let go

    explicit OpenGate(const fs::path& file) {
        group = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (group >= 0 && ::fanotify_mark(group, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, file.c_str()) != 0) {
            ::close(group);
            group = -1;
        }
    }
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;
    ~OpenGate() { release(); }

    // Waits up to `seconds` for an open of the file; true when one is now held.
    bool wait_for_open(int seconds) {
        pollfd p{group, POLLIN, 0};
        if (::poll(&p, 1, seconds * 1000) != 1) return false;
        fanotify_event_metadata event{};
        if (::read(group, &event, sizeof event) < static_cast<ssize_t>(sizeof event)) return false;
        pending = event.fd;
        return pending >= 0;
    }

    // Lets the held open go on, and every later one: closing the group allows whatever it still holds.
    void release() {
        if (pending >= 0) {
            const fanotify_response allow{pending, FAN_ALLOW};
            [[maybe_unused]] const ssize_t n = ::write(group, &allow, sizeof allow);
            ::close(pending);
            pending = -1;
        }
        if (group >= 0) ::close(group);
        group = -1;
    }
};

// A job's walk lists a folder and sorts it before it reads any entry in it. The gate holds the job inside
// the opening of the first entry; the test then removes a later entry, listed but not yet read, and lets
// the job go on: the file has vanished between listing and reading. (A dangling link, which fails the
// same read the same way, is covered by the job tests; this is the real race, made deterministic.)
TEST(JobFaults, AFileThatVanishesBetweenListingAndReadingFailsTheJob) {
    if (!running_as_root()) GTEST_SKIP() << "holding an open with fanotify needs root";
    const std::string missing = std::strerror(ENOENT);
    const struct {
        const char* name;
        const char* removed;  // below drop/, removed while the job waits; empty: nothing
        std::string error;    // empty: the job succeeds
    } cases[] = {
        {"nothing vanishes", "", ""},
        {"a file", "b.txt", "read drop: " + missing},
        {"a folder", "c", "read drop: " + missing},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const fs::path drop = dir.path / "drop";
        fs::create_directories(drop / "c");
        write_text(drop / "a.txt", "the first entry");
        write_text(drop / "b.txt", "listed, then gone");
        write_text(drop / "c" / "d.txt", "inside a folder that goes");
        OpenGate gate(drop / "a.txt");
        if (gate.group < 0)
            GTEST_SKIP() << "fanotify permission events unavailable: " << std::strerror(errno);

        const std::string command =
            "cd " + quoted(dir.path.string()) + " && " + quoted(ZOMU_TOOL) + " job drop 2>&1";
        FILE* job = ::popen(command.c_str(), "r");
        ASSERT_NE(job, nullptr);
        const bool held = gate.wait_for_open(60);
        EXPECT_TRUE(held) << c.name << ": the job never opened drop/a.txt";
        if (*c.removed != '\0') fs::remove_all(drop / c.removed);
        gate.release();
        CommandResult result;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, job)) > 0) result.out.append(buffer, n);
        const int raw = ::pclose(job);
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        ToolRun r = parse_tool_output(result);

        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << c.name << ": " << r.fields["error"];
            EXPECT_EQ(r.fields["saved"], "3 files in drop.zomu") << c.name;
        } else {
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.fields["error"], c.error) << c.name;
            EXPECT_FALSE(fs::exists(dir.path / "drop.zomu")) << c.name;
        }
    }
}

TEST(JobFaults, DestinationsThatCannotBeWritten) {
    SharedScratch dir;
    const std::string denied = std::strerror(EACCES);
    const std::string user = unprivileged_prefix();
    const std::vector<zomu_core::BundleEntry> members = {
        {"a.txt", bytes_of("first"), false}, {"sub", {}, true}, {"sub/b.txt", bytes_of("second"), false}};
    const Bytes bundle_archive = zomu_core::encode(zomu_core::pack(members));

    // A read-only folder holding a folder, files and archives (one of them locked).
    const fs::path ro = dir.path / "ro";
    fs::create_directories(ro / "photos");
    write_shared(ro / "photos" / "p.jpg", "not really a picture");
    write_shared(ro / "a.txt", "a");
    write_shared(ro / "bundle.zomu", bundle_archive);
    write_shared(ro / "locked.zomu", zomu_core::encrypt(zomu_core::encode(bytes_of("secret")), "pw"));
    fs::create_directories(dir.path / "rw");
    write_shared(dir.path / "rw" / "b.txt", "b");
    make_shared_folder(dir.path / "rw");
    // Output folders that exist but refuse new entries: wholly, or from their sub-folder on.
    for (const char* name : {"closed", "half"}) {
        write_shared(dir.path / "rw" / (std::string(name) + ".zomu"), bundle_archive);
        fs::create_directories(dir.path / "rw" / (std::string(name) + "_files") / "sub");
    }
    make_read_only_folder(dir.path / "rw" / "closed_files");
    make_shared_folder(dir.path / "rw" / "half_files");
    make_read_only_folder(dir.path / "rw" / "half_files" / "sub");
    make_read_only_folder(ro);
    const std::vector<std::string> before_ro = tree_of(ro);

    const struct {
        std::string args;
        std::string error;
    } cases[] = {
        {"ro/photos", "write error: " + denied},                         // a folder's archive goes beside it
        {"ro/a.txt rw/b.txt", "write error: " + denied},                 // several inputs: beside the first
        {"--lock --password-stdin ro/a.txt", "write error: " + denied},  // after locking
        {"--password-stdin ro/locked.zomu", "write error: " + denied},   // after unlocking
        {"rw/closed.zomu", "extract error: " + denied},
        {"rw/half.zomu", "extract error: " + denied},
    };
    for (const auto& c : cases) {
        ToolRun r = run_job_tool(dir.tool, dir.path, c.args, user, "pw");
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.fields["error"], c.error) << c.args;
    }
    EXPECT_EQ(tree_of(ro), before_ro);
    EXPECT_FALSE(fs::exists(dir.path / "rw" / "archive.zomu"));
    EXPECT_EQ(tree_of(dir.path / "rw" / "closed_files"), std::vector<std::string>{"sub/"});
    // The member before the refusal was written, and stays.
    EXPECT_EQ(tree_of(dir.path / "rw" / "half_files"), (std::vector<std::string>{"a.txt", "sub/"}));
    EXPECT_EQ(text_of(dir.path / "rw" / "half_files" / "a.txt"), "first");
}

// A restore into a folder that already holds a regular file where a member's folder belongs: the job
// stops with "extract error: …" at that member, and what it wrote before stays.
TEST(JobFaults, ARegularFileWhereAMembersFolderBelongs) {
    const struct {
        const char* name;
        std::vector<zomu_core::BundleEntry> members;
        int err;  // what creating the folder fails with
    } cases[] = {
        {"folder member",
         {{"a.txt", bytes_of("first"), false}, {"sub", {}, true}, {"sub/b.txt", bytes_of("x"), false}},
         EEXIST},
        {"file member", {{"a.txt", bytes_of("first"), false}, {"sub/b.txt", bytes_of("x"), false}}, EEXIST},
        {"deeper member",
         {{"a.txt", bytes_of("first"), false}, {"sub/deeper/b.txt", bytes_of("x"), false}},
         ENOTDIR},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        write_all(dir / "x.zomu", zomu_core::encode(zomu_core::pack(c.members)));
        fs::create_directories(dir.path / "x_files");
        write_text(dir.path / "x_files" / "sub", "a file in the way");

        const JobResult r = run_job({dir / "x.zomu"}, false, false, "");
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.name;
        EXPECT_EQ(std::get<std::string>(r), std::string("extract error: ") + std::strerror(c.err)) << c.name;
        EXPECT_EQ(tree_of(dir.path / "x_files"), (std::vector<std::string>{"a.txt", "sub"})) << c.name;
        EXPECT_EQ(text_of(dir.path / "x_files" / "a.txt"), "first") << c.name;
        EXPECT_EQ(text_of(dir.path / "x_files" / "sub"), "a file in the way") << c.name;
    }
}

}  // namespace
}  // namespace zomu_gui
