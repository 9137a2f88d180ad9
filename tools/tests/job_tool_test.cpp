// `zomu-tool job` end to end: the process's current folder, failures of the file system met anywhere in a
// job (as an unprivileged user, since root ignores permissions), a file that vanishes halfway through a
// walk, and writes cut short by the file-size limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "job_tool_support.h"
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

TEST(JobTool, RelativePathsResolveAgainstTheCurrentFolder) {
    SharedScratch dir;
    write_text(dir / "notes.txt", "some notes");
    ToolRun r = run_job_tool(dir.tool, dir.path, "notes.txt");
    ASSERT_EQ(r.status, 0) << r.fields["error"];
    EXPECT_EQ(r.fields["saved"], "notes.txt.zomu");
    EXPECT_EQ(r.fields["open_dir"], "");  // absent: the path has no parent
    EXPECT_EQ(r.fields["verb"], "Shrunk");
    EXPECT_EQ(r.fields["in_bytes"], "10");
    EXPECT_EQ(r.fields["out_bytes"], std::to_string(fs::file_size(dir.path / "notes.txt.zomu")));
    EXPECT_EQ(r.fields["shrunk"], "true");
    EXPECT_EQ(r.fields["verified"], "false");
    EXPECT_EQ(zomu_core::decode(read_all(dir.path / "notes.txt.zomu")),
              Bytes({'s', 'o', 'm', 'e', ' ', 'n', 'o', 't', 'e', 's'}));

    // An archive named exactly ".zomu" has an empty stem: there is nothing to write to.
    fs::copy_file(dir.path / "notes.txt.zomu", dir.path / ".zomu");
    r = run_job_tool(dir.tool, dir.path, ".zomu");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.fields["error"], std::string("write error: ") + std::strerror(ENOENT));

    // With --verify and a password read from standard input.
    r = run_job_tool(dir.tool, dir.path, "--verify --lock --password-stdin notes.txt", "", "pw");
    ASSERT_EQ(r.status, 0) << r.fields["error"];
    EXPECT_EQ(r.fields["verb"], "Locked & shrunk");
    EXPECT_EQ(r.fields["verified"], "true");
    r = run_job_tool(dir.tool, dir.path, "notes.txt.zomu");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.fields["error"], "This archive is locked — tick “Password-protect” and enter its password.");

    r = run_job_tool(dir.tool, dir.path, "");
    EXPECT_EQ(r.fields["error"], "Pick a file or folder first.");
}

// A path given to the tool is the bytes it is, as a dropped one is: a name that is not UTF-8 is archived and
// restored under its own bytes, and only the printed receipt shows it as text.
TEST(JobTool, ANameThatIsNotUtf8IsArchivedUnderItsOwnBytes) {
    SharedScratch dir;
    write_text(dir / "caf\xe9.txt", "bytes, not text");
    ToolRun r = run_job_tool(dir.tool, dir.path, "caf\xe9.txt");
    ASSERT_EQ(r.status, 0) << r.fields["error"];
    EXPECT_EQ(r.fields["saved"], "caf\uFFFD.txt.zomu");
    ASSERT_TRUE(fs::exists(dir.path / "caf\xe9.txt.zomu"));
    fs::remove(dir.path / "caf\xe9.txt");
    r = run_job_tool(dir.tool, dir.path, "caf\xe9.txt.zomu");
    ASSERT_EQ(r.status, 0) << r.fields["error"];
    EXPECT_EQ(text_of(dir.path / "caf\xe9.txt"), "bytes, not text");
}

TEST(JobTool, UnprivilegedRunsReallyAreUnprivileged) {
    if (!running_as_root()) {
        EXPECT_NE(::geteuid(), 0u);
        return;
    }
    const CommandResult r = run_command(unprivileged_prefix() + " id -u");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::to_string(NOBODY) + "\n");
}

struct FailureCase {
    std::string args;
    std::string error;
};

// Runs each case as the unprivileged user, with "pw" on standard input for the cases that read a
// password, and expects it to fail with its error text.
template <std::size_t N>
void expect_failures(const SharedScratch& dir, const FailureCase (&cases)[N]) {
    for (const FailureCase& c : cases) {
        ToolRun r = run_job_tool(dir.tool, dir.path, c.args, unprivileged_prefix(), "pw");
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.fields["error"], c.error) << c.args;
    }
}

TEST(JobTool, InputsThatCannotBeRead) {
    SharedScratch dir;
    const std::string denied = std::strerror(EACCES);

    // Unreadable inputs: a file, a folder inside a folder, a file inside a folder.
    write_shared(dir / "secret", "hidden");
    fs::create_directories(dir.path / "folder" / "locked");
    write_shared(dir.path / "folder" / "a", "a");
    fs::create_directories(dir.path / "other");
    write_shared(dir.path / "other" / "secret", "hidden");
    write_shared(dir / "fine", "fine");
    write_shared(dir / "loose", "a loose file");
    // An unreadable file deep in a dropped folder. Readable files come before and after it in walk order,
    // so the walk fails in its middle.
    const fs::path drop = dir.path / "drop";
    const fs::path deep = drop / "a" / "b" / "c";
    fs::create_directories(deep);
    write_shared(drop / "0-first", "read before the failure");
    write_shared(deep / "m-secret", "hidden");
    write_shared(deep / "z-after", "after it");
    write_shared(drop / "z-last", "last");
    make_shared_folder(dir.path);  // the archives could be written: only the failed read stops them
    make_shared_folder(drop);      // where ./drop/a.zomu would go
    const std::vector<std::string> before = tree_of(dir.path);
    const fs::path unreadable[] = {dir / "secret", dir.path / "folder" / "locked",
                                   dir.path / "other" / "secret", deep / "m-secret"};
    for (const fs::path& p : unreadable) make_unreadable(p);

    const FailureCase cases[] = {
        {"secret", "read error: " + denied},
        {"folder", "read folder/locked: " + denied},
        {"other", "read other/secret: " + denied},
        {"fine secret", "read secret: " + denied},
        // The error names the input as it was given, then the path inside it of the entry that failed.
        {"drop", "read drop/a/b/c/m-secret: " + denied},
        {"drop/", "read drop/a/b/c/m-secret: " + denied},
        {"./drop/a", "read ./drop/a/b/c/m-secret: " + denied},
        {dir / "drop", "read " + (dir / "drop") + "/a/b/c/m-secret: " + denied},
        {"loose drop", "read drop/a/b/c/m-secret: " + denied},
    };
    expect_failures(dir, cases);
    EXPECT_FALSE(fs::exists(dir.path / "secret.zomu"));
    EXPECT_FALSE(fs::exists(dir.path / "folder.zomu"));
    EXPECT_FALSE(fs::exists(dir.path / "archive.zomu"));
    for (const fs::path& p : unreadable) ::chmod(p.c_str(), fs::is_directory(p) ? 0755 : 0644);
    EXPECT_EQ(tree_of(dir.path), before);
    EXPECT_TRUE(outputs_below(dir.path).empty());

    // The same folder, once the file can be read, archives whole: it was the file that failed.
    ToolRun r = run_job_tool(dir.tool, dir.path, "drop", unprivileged_prefix());
    ASSERT_EQ(r.status, 0) << r.fields["error"];
    EXPECT_EQ(r.fields["saved"], "4 files in drop.zomu");
    const auto members = zomu_core::unpack(zomu_core::decode(read_all(dir.path / "drop.zomu")));
    ASSERT_TRUE(members.has_value());
    EXPECT_EQ(members->size(), 8u);  // drop, 0-first, a, a/b, a/b/c, m-secret, z-after, z-last
}

TEST(JobTool, DestinationsThatCannotBeWritten) {
    SharedScratch dir;
    const std::string denied = std::strerror(EACCES);
    const std::vector<zomu_core::BundleEntry> members = {
        {"a.txt", bytes_of("first"), false}, {"sub", {}, true}, {"sub/b.txt", bytes_of("second"), false}};
    const Bytes bundle_archive = zomu_core::encode(zomu_core::pack(members));

    // A read-only folder holding a folder, files and archives (one of them locked): no archive, no
    // restored file, no extracted member.
    const fs::path ro = dir.path / "ro";
    fs::create_directories(ro / "photos");
    write_shared(ro / "photos" / "p.jpg", "not really a picture");
    write_shared(ro / "a.txt", "a");
    write_shared(ro / "plain", "plain");
    write_shared(ro / "single.zomu", zomu_core::encode(Bytes{'x'}));
    write_shared(ro / "bundle.zomu", bundle_archive);
    write_shared(ro / "locked.zomu", zomu_core::encrypt(zomu_core::encode(bytes_of("secret")), "pw"));
    fs::create_directories(dir.path / "rw");
    write_shared(dir.path / "rw" / "b.txt", "b");
    // A file the user may not write, in a folder the user may: it is not replaced behind its back.
    write_shared(dir.path / "rw" / "kept", "original");
    write_shared(dir.path / "rw" / "kept.zomu", zomu_core::encode(Bytes{'n', 'e', 'w'}));
    ::chmod((dir.path / "rw" / "kept").c_str(), 0444);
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

    const FailureCase cases[] = {
        {"ro/plain", "write error: " + denied},
        {"ro/photos", "write error: " + denied},                         // a folder's archive goes beside it
        {"ro/a.txt rw/b.txt", "write error: " + denied},                 // several inputs: beside the first
        {"--lock --password-stdin ro/a.txt", "write error: " + denied},  // after locking
        {"ro/single.zomu", "write error: " + denied},
        {"--password-stdin ro/locked.zomu", "write error: " + denied},  // after unlocking
        {"ro/bundle.zomu", "extract error: " + denied},
        {"rw/kept.zomu", "write error: " + denied},
        {"rw/closed.zomu", "extract error: " + denied},
        {"rw/half.zomu", "extract error: " + denied},
    };
    expect_failures(dir, cases);
    EXPECT_EQ(tree_of(ro), before_ro);
    EXPECT_EQ(tree_of(ro), (std::vector<std::string>{"a.txt", "bundle.zomu", "locked.zomu", "photos/",
                                                     "photos/p.jpg", "plain", "single.zomu"}));
    EXPECT_FALSE(fs::exists(dir.path / "rw" / "archive.zomu"));
    EXPECT_EQ(tree_of(dir.path / "rw"),
              (std::vector<std::string>{"b.txt", "closed.zomu", "closed_files/", "closed_files/sub/",
                                        "half.zomu", "half_files/", "half_files/a.txt", "half_files/sub/",
                                        "kept", "kept.zomu"}));
    EXPECT_EQ(text_of(dir.path / "rw" / "kept"), "original");
    EXPECT_EQ(tree_of(dir.path / "rw" / "closed_files"), std::vector<std::string>{"sub/"});
    // The member before the refusal was written, and stays.
    EXPECT_EQ(tree_of(dir.path / "rw" / "half_files"), (std::vector<std::string>{"a.txt", "sub/"}));
    EXPECT_EQ(text_of(dir.path / "rw" / "half_files" / "a.txt"), "first");
}

// Holds every opening of one file until the test lets it go: a fanotify permission event. The process
// that opens the file waits inside open(2) meanwhile, so the test can change the file system at exactly
// that point of the job. Needs CAP_SYS_ADMIN.
struct OpenGate {
    int group = -1;
    int pending = -1;  // the event's descriptor of the held open, until it is let go

    // Holds the opens of `file`, a folder's too (the walk opens a folder to list it).
    explicit OpenGate(const fs::path& file) {
        group = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (group >= 0 &&
            ::fanotify_mark(group, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, file.c_str()) != 0) {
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

// A job's walk lists a folder and sorts it before it looks at any entry in it. The gate holds the job
// inside the opening of the first entry, a folder the walk lists next; the test then removes a later entry,
// listed but not yet looked at, and lets the job go on: the file has vanished between listing and reading.
// (A dangling link, which fails the same look the same way, is covered by the job tests; this is the real
// race, made deterministic.)
TEST(JobTool, AFileThatVanishesBetweenListingAndReadingFailsTheJob) {
    if (!running_as_root()) GTEST_SKIP() << "holding an open with fanotify needs root";
    const std::string missing = std::strerror(ENOENT);
    const struct {
        const char* name;
        const char* removed;  // below drop/, removed while the job waits; empty: nothing
        std::string error;    // empty: the job succeeds
    } cases[] = {
        {"nothing vanishes", "", ""},
        {"a file", "b.txt", "read drop/b.txt: " + missing},
        {"a folder", "c", "read drop/c: " + missing},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const fs::path drop = dir.path / "drop";
        fs::create_directories(drop / "a");
        fs::create_directories(drop / "c");
        write_text(drop / "a" / "first.txt", "inside the first entry");
        write_text(drop / "b.txt", "listed, then gone");
        write_text(drop / "c" / "d.txt", "inside a folder that goes");
        OpenGate gate(drop / "a");
        if (gate.group < 0)
            GTEST_SKIP() << "fanotify permission events unavailable: " << std::strerror(errno);

        const std::string command =
            "cd " + quoted(dir.path.string()) + " && " + quoted(ZOMU_TOOL) + " job drop 2>&1";
        FILE* job = ::popen(command.c_str(), "r");
        ASSERT_NE(job, nullptr);
        const bool held = gate.wait_for_open(60);
        EXPECT_TRUE(held) << c.name << ": the job never opened drop/a";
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

TEST(JobTool, AWorkerThatCannotBeStartedEndsTheProgram) {
    SharedScratch dir;
    write_shared(dir / "f", "data");
    // One process for the unprivileged user and no more: the worker thread cannot be created. As root the
    // tool runs under a user id of its own, so that no other process of that user (another test running
    // as nobody at the same time) uses up the one allowed.
    const int lonely_uid = 60000 + static_cast<int>(::getpid() % 5000);
    ToolRun r = run_job_tool(dir.tool, dir.path, "f", "prlimit --nproc=1 " + unprivileged_prefix(lonely_uid));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.fields["failed to spawn thread"], std::strerror(EAGAIN));
    EXPECT_FALSE(fs::exists(dir.path / "f.zomu"));
}

TEST(JobTool, RunningOutOfMemoryIsTheJobsErrorNotTheProgramsEnd) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer reserves far more address space than a limit would leave, and its allocator ends the
    // process on a failed allocation instead of throwing; the plain build runs this test.
    GTEST_SKIP() << "needs the plain allocator: under AddressSanitizer a failed allocation aborts";
#endif
    SharedScratch dir;
    // An executable is held whole while its whole-file form is tried; anything else streams in bounded
    // memory and would not run out.
    write_shared(dir / "huge",
                 "\x7f"
                 "ELF");
    fs::resize_file(dir.path / "huge", 256 << 20);
    ToolRun r = run_job_tool(dir.tool, dir.path, "huge", "prlimit --as=" + std::to_string(160 << 20));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.fields["error"], "out of memory");
}

TEST(JobTool, WhereNoTemporaryCanBeMadeTheFileIsWrittenInPlace) {
    SharedScratch dir;
    fs::create_directories(dir.path / "fixed");
    write_shared(dir.path / "fixed" / "doc", "old");
    ::chmod((dir.path / "fixed" / "doc").c_str(), 0666);
    write_shared(dir.path / "fixed" / "doc.zomu", zomu_core::encode(Bytes{'n', 'e', 'w'}));
    make_read_only_folder(dir.path / "fixed");
    ToolRun r = run_job_tool(dir.tool, dir.path, "fixed/doc.zomu", unprivileged_prefix());
    EXPECT_EQ(r.status, 0) << r.fields["error"];
    EXPECT_EQ(text_of(dir.path / "fixed" / "doc"), "new");
}

// Runs the tool with its files limited to `limit` bytes and SIGXFSZ ignored, so that a write past the
// limit fails with EFBIG instead of killing the process.
std::string size_limited(std::size_t limit) {
    return "prlimit --fsize=" + std::to_string(limit) + " sh -c 'trap \"\" XFSZ; exec \"$0\" \"$@\"'";
}

TEST(JobTool, AWriteThatFailsHalfwayLeavesTheEarlierFile) {
    SharedScratch dir;
    constexpr std::size_t LIMIT = 16 * 1024;
    const std::string too_large = std::strerror(EFBIG);
    const Bytes big = random_bytes(64 * 1024);

    // A restore replacing report.pdf.
    write_text(dir / "report.pdf", "the earlier report");
    write_all(dir / "report.pdf.zomu", zomu_core::encode(big));
    ToolRun r = run_job_tool(dir.tool, dir.path, "report.pdf.zomu", size_limited(LIMIT));
    EXPECT_EQ(r.fields["error"], "write error: " + too_large);
    EXPECT_TRUE(text_of(dir.path / "report.pdf") == "the earlier report");  // no dump of a torn file

    // An archive replacing one of its own inputs.
    write_all(dir / "data", big);
    write_text(dir / "archive.zomu", "an input, and the output");
    r = run_job_tool(dir.tool, dir.path, "archive.zomu data", size_limited(LIMIT));
    EXPECT_EQ(r.fields["error"], "write error: " + too_large);
    EXPECT_TRUE(text_of(dir.path / "archive.zomu") == "an input, and the output");

    // An extracted member replacing an existing file. The bundle is first staged whole, and the limit
    // strikes there, before any member is written.
    fs::create_directories(dir.path / "b_files");
    write_text(dir.path / "b_files" / "member", "earlier member");
    const std::vector<zomu_core::BundleEntry> members{{"small", Bytes{'s'}, false}, {"member", big, false}};
    write_all(dir / "b.zomu", zomu_core::encode(zomu_core::pack(members)));
    r = run_job_tool(dir.tool, dir.path, "b.zomu", size_limited(LIMIT));
    EXPECT_EQ(r.fields["error"], "extract error: " + too_large);
    EXPECT_TRUE(text_of(dir.path / "b_files" / "member") == "earlier member");

    // No temporary is left anywhere.
    EXPECT_EQ(tree_of(dir.path),
              (std::vector<std::string>{"archive.zomu", "b.zomu", "b_files/", "b_files/member", "data",
                                        "report.pdf", "report.pdf.zomu", "zomu-tool"}));
}

// Another user's file that the job's user may write: in a sticky folder the rename is refused, and in any
// folder a rename would take the file from its owner. The job writes into it in place, as a plain write
// would, and the file keeps its owner, group and mode. Needs a file of another user: root makes it.
TEST(JobTool, AnotherUsersWritableFileIsWrittenInPlace) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to make a file that belongs to another user";
    for (const mode_t folder_mode : {01777, 0777}) {
        SharedScratch dir;
        const fs::path shared = dir.path / "shared";
        fs::create_directories(shared);
        ::chmod(shared.c_str(), folder_mode);
        for (const char* name : {"report.pdf", "notes.zomu"}) {
            write_shared(shared / name, "old, root's");
            ::chmod((shared / name).c_str(), 0666);
        }
        write_shared(shared / "report.pdf.zomu", zomu_core::encode(bytes_of("restored")));
        write_shared(shared / "notes", "the user's notes");
        const std::vector<std::string> before = tree_of(shared);

        ToolRun r = run_job_tool(dir.tool, shared, "report.pdf.zomu", unprivileged_prefix());
        EXPECT_EQ(r.status, 0) << folder_mode << ": " << r.fields["error"];
        EXPECT_EQ(text_of(shared / "report.pdf"), "restored") << folder_mode;
        r = run_job_tool(dir.tool, shared, "notes", unprivileged_prefix());
        EXPECT_EQ(r.status, 0) << folder_mode << ": " << r.fields["error"];
        EXPECT_EQ(zomu_core::decode(read_all(shared / "notes.zomu")), bytes_of("the user's notes"))
            << folder_mode;
        for (const char* name : {"report.pdf", "notes.zomu"}) {
            struct stat st {};
            ASSERT_EQ(::stat((shared / name).c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u) << name;
            EXPECT_EQ(st.st_gid, 0u) << name;
            EXPECT_EQ(st.st_mode & 07777, 0666u) << name;
        }
        EXPECT_EQ(tree_of(shared), before) << folder_mode;  // no temporary left beside them
    }
}

// A writable file in a folder that takes no new entries: the job's output goes into it, as a plain write
// would, but only once the job has succeeded. A restore whose archive turns out corrupt after its first
// 16 MiB leaves the file as it was; nothing is left beside it either way.
TEST(JobTool, AWritableFileInAReadOnlyFolderIsEmptiedOnlyOnSuccess) {
    SharedScratch dir;
    const fs::path ro = dir.path / "ro";
    fs::create_directories(ro);
    // Two blocks: 16 MiB of zeros, then text; flipping a byte inside the second block's xz stream fails
    // the restore after the first block has been restored.
    Bytes content(zomu_core::CHUNK_SIZE, 0);
    for (int i = 0; i < 2000; ++i) {
        const std::string line = "line " + std::to_string(i) + " of the restored report\n";
        content.insert(content.end(), line.begin(), line.end());
    }
    const Bytes archive = zomu_core::encode(content);
    Bytes corrupt = archive;
    corrupt[corrupt.size() - 100] ^= 0x55;
    std::string decode_error;
    try {
        zomu_core::decode(corrupt);
    } catch (const zomu_core::DecodeError& e) {
        decode_error = e.what();
    }
    ASSERT_FALSE(decode_error.empty()) << "the flipped byte must make the archive undecodable";

    write_shared(ro / "report.pdf", "the old report");
    write_shared(ro / "report.pdf.zomu", corrupt);
    write_shared(ro / "notes", "the user's notes");
    write_shared(ro / "notes.zomu", "an older archive");
    for (const char* name : {"report.pdf", "notes.zomu"}) ::chmod((ro / name).c_str(), 0666);
    make_read_only_folder(ro);
    const std::vector<std::string> before = tree_of(ro);

    ToolRun r = run_job_tool(dir.tool, ro, "report.pdf.zomu", unprivileged_prefix());
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.fields["error"], decode_error);
    EXPECT_TRUE(text_of(ro / "report.pdf") == "the old report") << "the target was emptied or overwritten";

    ::chmod(ro.c_str(), 0755);
    write_shared(ro / "report.pdf.zomu", archive);
    make_read_only_folder(ro);
    r = run_job_tool(dir.tool, ro, "report.pdf.zomu", unprivileged_prefix());
    EXPECT_EQ(r.status, 0) << r.fields["error"];
    EXPECT_TRUE(read_all(ro / "report.pdf") == content);

    r = run_job_tool(dir.tool, ro, "notes", unprivileged_prefix());
    EXPECT_EQ(r.status, 0) << r.fields["error"];
    EXPECT_EQ(zomu_core::decode(read_all(ro / "notes.zomu")), bytes_of("the user's notes"));

    EXPECT_EQ(tree_of(ro), before);  // the same names: nothing made beside them
}

// The descriptor of `pid` that is an unnamed file in `folder` (shown by /proc as "folder/#N (deleted)").
std::optional<fs::path> unnamed_file_of(pid_t pid, const fs::path& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string to = fs::read_symlink(e.path(), ec).string();
        if (!ec && to.starts_with(folder.string() + "/#") && to.ends_with(" (deleted)")) return e.path();
    }
    return std::nullopt;
}

// A job killed while it writes its output (the window closed meanwhile) leaves no new file: the output is
// written into a file without a name, which the kernel removes with the process.
TEST(JobTool, AJobKilledWhileWritingLeavesNoNewFile) {
    constexpr std::uintmax_t SIZE = 48 << 20;
    ScratchDir dir;
    write_all(dir / "big.zomu", zomu_core::encode(Bytes(SIZE, 0)));
    const std::vector<std::string> before = tree_of(dir.path);

    const std::string archive = dir / "big.zomu";
    char* const argv[] = {const_cast<char*>(ZOMU_TOOL), const_cast<char*>("job"),
                          const_cast<char*>(archive.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, ZOMU_TOOL, nullptr, nullptr, argv, environ), 0);
    // Waits until the job's temporary holds some of the output, then stops the job there.
    std::optional<fs::path> temporary;
    std::uintmax_t written = 0;
    std::error_code ec;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (written == 0 && std::chrono::steady_clock::now() < deadline) {
        if (!temporary) temporary = unnamed_file_of(pid, dir.path);
        if (temporary) written = fs::file_size(*temporary, ec);
        if (ec) break;  // the descriptor went away: the job got past its write
        if (written == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ::kill(pid, SIGSTOP);
    if (temporary) written = fs::file_size(*temporary, ec);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(temporary.has_value()) << "the job never opened an unnamed temporary";
    EXPECT_FALSE(ec) << "the job was not stopped while its temporary was open";
    std::cout << "killed with " << written << " of " << SIZE << " bytes in its temporary\n";
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, SIZE);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(tree_of(dir.path), before);
}

}  // namespace
}  // namespace zomu_gui
