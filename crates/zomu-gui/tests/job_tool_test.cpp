// `zomu-tool job` end to end: the process's current folder, failures of the file system (as an
// unprivileged user, since root ignores permissions) and writes cut short by the file-size limit.
#include <gtest/gtest.h>

#include <cstring>

#include "job_support.h"
#include "zomu_core.h"

namespace zomu_gui {
namespace {

using namespace zomu_test;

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

// Runs each case as the unprivileged user and expects it to fail with its error text.
template <std::size_t N>
void expect_failures(const SharedScratch& dir, const FailureCase (&cases)[N]) {
    for (const FailureCase& c : cases) {
        ToolRun r = run_job_tool(dir.tool, dir.path, c.args, unprivileged_prefix());
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.fields["error"], c.error) << c.args;
    }
}

TEST(JobTool, FilesAndFoldersThatCannotBeRead) {
    SharedScratch dir;
    const std::string denied = std::strerror(EACCES);

    write_shared(dir / "secret", "hidden");
    make_unreadable(dir / "secret");
    fs::create_directories(dir.path / "folder" / "locked");
    write_shared(dir.path / "folder" / "a", "a");
    make_unreadable(dir.path / "folder" / "locked");
    fs::create_directories(dir.path / "other");
    write_shared(dir.path / "other" / "secret", "hidden");
    make_unreadable(dir.path / "other" / "secret");
    write_shared(dir / "fine", "fine");
    make_shared_folder(dir.path);

    const FailureCase cases[] = {
        {"secret", "read error: " + denied},
        {"folder", "read folder: " + denied},
        {"other", "read other: " + denied},
        {"fine secret", "read secret: " + denied},
    };
    expect_failures(dir, cases);
    EXPECT_FALSE(fs::exists(dir.path / "secret.zomu"));
    EXPECT_FALSE(fs::exists(dir.path / "folder.zomu"));
    EXPECT_FALSE(fs::exists(dir.path / "archive.zomu"));
}

TEST(JobTool, DestinationsThatCannotBeWritten) {
    SharedScratch dir;
    const std::string denied = std::strerror(EACCES);

    // A read-only folder: no archive, no restored file, no extracted member.
    fs::create_directories(dir.path / "ro");
    write_shared(dir.path / "ro" / "plain", "plain");
    write_shared(dir.path / "ro" / "single.zomu", zomu_core::encode(Bytes{'x'}));
    const std::vector<zomu_core::BundleEntry> members{{"m", Bytes{'m'}, false}};
    write_shared(dir.path / "ro" / "bundle.zomu", zomu_core::encode(zomu_core::pack(members)));
    make_read_only_folder(dir.path / "ro");

    // A folder the user may write, holding a file the user may not: it is not replaced behind its back.
    fs::create_directories(dir.path / "rw");
    write_shared(dir.path / "rw" / "kept", "original");
    write_shared(dir.path / "rw" / "kept.zomu", zomu_core::encode(Bytes{'n', 'e', 'w'}));
    ::chmod((dir.path / "rw" / "kept").c_str(), 0444);
    make_shared_folder(dir.path / "rw");

    const FailureCase cases[] = {
        {"ro/plain", "write error: " + denied},
        {"ro/single.zomu", "write error: " + denied},
        {"ro/bundle.zomu", "extract error: " + denied},
        {"rw/kept.zomu", "write error: " + denied},
    };
    expect_failures(dir, cases);
    EXPECT_EQ(tree_of(dir.path / "ro"), (std::vector<std::string>{"bundle.zomu", "plain", "single.zomu"}));
    EXPECT_EQ(tree_of(dir.path / "rw"), (std::vector<std::string>{"kept", "kept.zomu"}));
    EXPECT_EQ(text_of(dir.path / "rw" / "kept"), "original");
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
    write_shared(dir / "huge", "");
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

    // An extracted member replacing an existing file.
    fs::create_directories(dir.path / "b_files");
    write_text(dir.path / "b_files" / "member", "earlier member");
    const std::vector<zomu_core::BundleEntry> members{{"small", Bytes{'s'}, false}, {"member", big, false}};
    write_all(dir / "b.zomu", zomu_core::encode(zomu_core::pack(members)));
    r = run_job_tool(dir.tool, dir.path, "b.zomu", size_limited(LIMIT));
    EXPECT_EQ(r.fields["error"], "extract error: " + too_large);
    EXPECT_TRUE(text_of(dir.path / "b_files" / "member") == "earlier member");
    EXPECT_EQ(text_of(dir.path / "b_files" / "small"), "s");  // what came before stays

    // No temporary is left anywhere.
    EXPECT_EQ(tree_of(dir.path), (std::vector<std::string>{"archive.zomu", "b.zomu", "b_files/",
                                                           "b_files/member", "b_files/small", "data",
                                                           "report.pdf", "report.pdf.zomu", "zomu-tool"}));
}

}  // namespace
}  // namespace zomu_gui
