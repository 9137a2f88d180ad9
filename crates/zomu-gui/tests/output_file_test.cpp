// The writer of every output: pieces go to an unnamed temporary that takes the name only at commit, every
// failure leaves no temporary and no descriptor, a replacement keeps the target's identity, and a restore
// that cannot fit is refused before anything is written.
#include "jobs/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "job_support.h"
#include "jobs/job.h"
#include "jobs/test_hooks.h"
#include "zomu_core.h"

namespace zomu_gui {
namespace {

using namespace zomu_test;
using zomu_test::write_all;  // beside the jobs' own write_all of a descriptor
using Members = std::vector<zomu_core::BundleEntry>;

// The process's open descriptors, as /proc shows them: number → what it refers to.
std::vector<std::string> open_descriptors() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        out.push_back(e.path().filename().string() + " " + fs::read_symlink(e.path(), ignored).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string error_of(const zomu_core::Result<JobOk>& r) {
    if (const auto* failure = std::get_if<zomu_core::Failure>(&r)) return failure->message;
    return "succeeded: " + std::get<JobOk>(r).saved;
}

zomu_core::Result<JobOk> run(std::vector<std::string> inputs) {
    return run_job({std::move(inputs), false, false, ""});
}

ByteView view_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(OutputFile, PiecesTakeTheNameOnlyAtCommit) {
    ScratchDir dir;
    const auto opened_folder = open_folder(dir.path.string());
    ASSERT_TRUE(std::holds_alternative<Fd>(opened_folder));
    const int folder = std::get<Fd>(opened_folder).get();
    // First a new file, then one that replaces it.
    for (const Replace replace : {Replace::BY_RENAME, Replace::KEEP_IDENTITY}) {
        const std::vector<std::string> before = tree_of(dir.path);
        const std::string earlier = before.empty() ? "" : text_of(dir.path / "out.txt");
        auto opened = OutputFile::open(folder, "out.txt", replace);
        ASSERT_TRUE(std::holds_alternative<OutputFile>(opened)) << *failure_text(opened);
        OutputFile& out = std::get<OutputFile>(opened);
        EXPECT_FALSE(out.written_in_place());
        for (const char* piece : {"one ", "two ", "three"}) {
            EXPECT_EQ(failure_text(out.write(view_of(piece))), std::nullopt);
            // The bytes so far live in a file without a name: the folder is as it was.
            EXPECT_EQ(tree_of(dir.path), before);
            if (!before.empty()) {
                EXPECT_EQ(text_of(dir.path / "out.txt"), earlier);
            }
        }
        EXPECT_EQ(failure_text(out.commit()), std::nullopt);
        EXPECT_EQ(text_of(dir.path / "out.txt"), "one two three");
        write_text(dir.path / "out.txt", "the earlier file");
    }
    EXPECT_EQ(tree_of(dir.path), std::vector<std::string>{"out.txt"});
}

TEST(OutputFile, AnAbandonedOutputLeavesNoTemporaryAndNoDescriptor) {
    ScratchDir dir;
    write_text(dir / "kept", "earlier");
    const auto opened_folder = open_folder(dir.path.string());
    const int folder = std::get<Fd>(opened_folder).get();
    const std::vector<std::string> before = open_descriptors();
    // A failure between pieces (here an allocation) unwinds past the output.
    EXPECT_THROW(
        {
            auto opened = OutputFile::open(folder, "kept", Replace::KEEP_IDENTITY);
            ASSERT_TRUE(std::holds_alternative<OutputFile>(opened));
            std::get<OutputFile>(opened).write(view_of("half of it"));
            throw std::bad_alloc();
        },
        std::bad_alloc);
    {
        auto opened = OutputFile::open(folder, "new", Replace::BY_RENAME);
        std::get<OutputFile>(opened).write(view_of("never committed"));
    }
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(tree_of(dir.path), std::vector<std::string>{"kept"});
    EXPECT_EQ(text_of(dir.path / "kept"), "earlier");
}

// A failure while a job's temporary is open (an allocation, say) ends the job with its text and leaves
// neither the temporary nor its descriptor behind.
TEST(OutputFile, AFailureWhileAJobsTemporaryIsOpenLeavesNothing) {
    ScratchDir dir;
    write_text(dir / "report.pdf", "earlier report");
    write_all(dir / "report.pdf.zomu", zomu_core::encode(bytes_of("new report")));
    write_all(dir / "b.zomu", zomu_core::encode(zomu_core::pack(Members{{"x", bytes_of("x"), false}})));
    write_text(dir / "input", "to be shrunk");
    const std::vector<std::string> before = tree_of(dir.path);
    const std::vector<std::string> descriptors = open_descriptors();

    after_temporary_opens = [](int) { throw std::bad_alloc(); };
    const std::string restored = error_of(run({dir / "report.pdf.zomu"}));
    const std::string extracted = error_of(run({dir / "b.zomu"}));
    const std::string shrunk = error_of(run({dir / "input"}));
    after_temporary_opens = nullptr;

    EXPECT_EQ(restored, "out of memory");
    EXPECT_EQ(extracted, "out of memory");
    EXPECT_EQ(shrunk, "out of memory");
    EXPECT_EQ(open_descriptors(), descriptors);
    std::vector<std::string> expected = before;
    expected.push_back("b_files/");  // the output folder comes with the first member, before its file
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree_of(dir.path), expected);
    EXPECT_EQ(text_of(dir / "report.pdf"), "earlier report");
}

// A target with a second name: the single output is written into it in place, so both names show the new
// content; a bundle member is replaced by rename, so the file's other name outside the output folder
// keeps its content.
TEST(OutputFile, AHardLinkedTarget) {
    ScratchDir dir;
    write_text(dir / "report.pdf", "old");
    fs::create_hard_link(dir.path / "report.pdf", dir.path / "other-name.pdf");
    write_all(dir / "report.pdf.zomu", zomu_core::encode(bytes_of("new")));
    EXPECT_EQ(error_of(run({dir / "report.pdf.zomu"})),
              "succeeded: " + dir.path.filename().string() + "/report.pdf");
    EXPECT_EQ(text_of(dir / "report.pdf"), "new");
    EXPECT_EQ(text_of(dir / "other-name.pdf"), "new");
    EXPECT_EQ(fs::hard_link_count(dir.path / "report.pdf"), 2u);
    // The name the new bytes kept during the copy is gone once it is done; a file of that name from before
    // is someone else's and stays as it was (the bytes took the next free name meanwhile).
    write_text(dir / ".report.pdf.new", "someone else's");
    write_all(dir / "report.pdf.zomu", zomu_core::encode(bytes_of("newer")));
    EXPECT_EQ(error_of(run({dir / "report.pdf.zomu"})),
              "succeeded: " + dir.path.filename().string() + "/report.pdf");
    EXPECT_EQ(text_of(dir / "other-name.pdf"), "newer");
    EXPECT_EQ(text_of(dir / ".report.pdf.new"), "someone else's");
    EXPECT_EQ(tree_of(dir.path), (std::vector<std::string>{".report.pdf.new", "other-name.pdf", "report.pdf",
                                                           "report.pdf.zomu"}));
    fs::remove(dir.path / ".report.pdf.new");

    fs::create_directories(dir.path / "b_files");
    write_text(dir / "outside", "outside the output folder");
    fs::create_hard_link(dir.path / "outside", dir.path / "b_files" / "m");
    write_all(dir / "b.zomu", zomu_core::encode(zomu_core::pack(Members{{"m", bytes_of("member"), false}})));
    EXPECT_EQ(error_of(run({dir / "b.zomu"})),
              "succeeded: 1 files in " + dir.path.filename().string() + "/b_files");
    EXPECT_EQ(text_of(dir / "b_files/m"), "member");
    EXPECT_EQ(text_of(dir / "outside"), "outside the output folder");
    EXPECT_EQ(fs::hard_link_count(dir.path / "outside"), 1u);
}

// A crash in the middle of copying the finished bytes into a target replaced in place: the job's process
// is killed between two pieces of the copy. The target is cut short, but the whole new archive is on disk
// under ".{name}.new": beside the target, or, where its folder takes no new file at all, in the folder of
// temporary files that held it.
TEST(OutputFile, AKillDuringACopyInPlaceLeavesTheNewBytesNamed) {
    const struct {
        const char* name;
        bool immutable_folder;  // else a target with a second name
    } cases[] = {{"a hard-linked target", false}, {"a folder that takes no new file", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const Bytes content = random_bytes(std::size_t{4} << 20);  // an archive of several pieces of copy
        fs::create_directories(dir.path / "out");
        fs::create_directories(dir.path / "tmp");
        write_all(dir / "out/doc", content);
        write_text(dir / "out/doc.zomu", "the old archive");
        if (c.immutable_folder) {
            if (::geteuid() != 0 || run_command("chattr +i " + quoted(dir / "out") + " 2>&1").status != 0) {
                std::cout << "skipped: " << c.name << " needs chattr +i as root\n";
                continue;
            }
        } else {
            fs::create_hard_link(dir.path / "out/doc.zomu", dir.path / "second-name.zomu");
        }
        int paused[2];
        ASSERT_EQ(::pipe(paused), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            static int tell = -1;
            tell = paused[1];
            ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
            after_in_place_piece = +[] {
                const char one = 1;
                if (::write(tell, &one, 1) == 1) ::pause();
            };
            run_job({{dir / "out/doc"}, false, false, ""});
            ::_exit(3);  // the copy never paused
        }
        ::close(paused[1]);
        struct pollfd wait_for {
            paused[0], POLLIN, 0
        };
        const bool reached = ::poll(&wait_for, 1, 120000) == 1 && (wait_for.revents & POLLIN) != 0;
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(paused[0]);
        if (c.immutable_folder) run_command("chattr -i " + quoted(dir / "out"));
        ASSERT_TRUE(reached) << "the job never began its copy in place";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        const fs::path kept = (c.immutable_folder ? dir.path / "tmp" : dir.path / "out") / ".doc.zomu.new";
        ASSERT_TRUE(fs::exists(kept));
        EXPECT_EQ(zomu_core::decode(read_all(kept)), content);
        EXPECT_LT(fs::file_size(dir.path / "out/doc.zomu"), fs::file_size(kept));  // cut in the middle
        if (!c.immutable_folder) {
            EXPECT_EQ(fs::hard_link_count(dir.path / "out/doc.zomu"), 2u);
            EXPECT_EQ(read_all(dir / "out/doc.zomu"), read_all(dir / "second-name.zomu"));
        }
    }
}

// Where the target's folder takes no new file, the finished bytes wait in the folder of temporary files
// and are copied into the target at the end; their kept name there is gone once the copy is done.
TEST(OutputFile, AFolderThatTakesNoNewFileStillGetsItsTargetWritten) {
    ScratchDir dir;
    fs::create_directories(dir.path / "out");
    write_text(dir / "out/notes.txt", "new notes");
    write_text(dir / "out/notes.txt.zomu", "old");
    if (::geteuid() != 0 || run_command("chattr +i " + quoted(dir / "out") + " 2>&1").status != 0)
        GTEST_SKIP() << "needs chattr +i as root";
    const std::vector<std::string> before = tree_of(dir.path);
    const auto r = run({dir / "out/notes.txt"});
    run_command("chattr -i " + quoted(dir / "out"));
    EXPECT_EQ(error_of(r), "succeeded: out/notes.txt.zomu");
    EXPECT_EQ(zomu_core::decode(read_all(dir / "out/notes.txt.zomu")), bytes_of("new notes"));
    EXPECT_EQ(tree_of(dir.path), before);
    const char* tmpdir = std::getenv("TMPDIR");
    const fs::path tmp = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    EXPECT_FALSE(fs::exists(tmp / ".notes.txt.zomu.new"));
}

// A small file system mounted for the test (root only): `options` as mount's.
struct SmallTmpfs {
    ScratchDir dir;
    bool mounted = false;
    explicit SmallTmpfs(const std::string& options) {
        const CommandResult r =
            run_command("mount -t tmpfs -o " + options + " tmpfs " + quoted(dir.path.string()) + " 2>&1");
        mounted = r.status == 0;
    }
    ~SmallTmpfs() {
        if (mounted) run_command("umount " + quoted(dir.path.string()));
    }
};

// An archive of a few KiB may declare far more content than the disk holds: the restore is refused before
// anything is written.
TEST(FreeSpace, ADeclaredContentLargerThanTheFreeSpaceIsRefusedBeforeWriting) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    SmallTmpfs small("size=1m");
    if (!small.mounted) GTEST_SKIP() << "tmpfs cannot be mounted here";
    const fs::path root = small.dir.path;
    const Bytes zeros(4 << 20, 0);
    write_all(root / "big.zomu", zomu_core::encode(zeros));
    write_all(root / "bundle.zomu", zomu_core::encode(zomu_core::pack(Members{
                                        {"a", bytes_of("small first"), false}, {"z", zeros, false}})));
    ASSERT_LT(fs::file_size(root / "big.zomu") + fs::file_size(root / "bundle.zomu"), 64u << 10);
    const std::vector<std::string> before = tree_of(root);
    const std::string no_space = std::strerror(ENOSPC);
    EXPECT_EQ(error_of(run({(root / "big.zomu").string()})), "write error: " + no_space);
    EXPECT_EQ(error_of(run({(root / "bundle.zomu").string()})), "extract error: " + no_space);
    EXPECT_EQ(tree_of(root), before);  // not even the output folder
}

// Space that runs out after the check passed (each small file takes a whole page of a tmpfs): the
// restore ends with the same text, the members written so far stay, and no temporary is left.
TEST(FreeSpace, SpaceThatRunsOutLaterLeavesNoTemporary) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    SmallTmpfs small("size=256k");
    if (!small.mounted) GTEST_SKIP() << "tmpfs cannot be mounted here";
    const fs::path root = small.dir.path;
    std::vector<zomu_core::BundleEntry> members;
    for (int i = 0; i < 200; ++i) members.push_back({"f" + std::to_string(1000 + i), bytes_of("x"), false});
    write_all(root / "many.zomu", zomu_core::encode(zomu_core::pack(members)));
    const std::string no_space = std::strerror(ENOSPC);
    EXPECT_EQ(error_of(run({(root / "many.zomu").string()})), "extract error: " + no_space);
    const std::vector<std::string> written = tree_of(root / "many_files");
    EXPECT_GT(written.size(), 10u);
    EXPECT_LT(written.size(), members.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i], "f" + std::to_string(1000 + i));  // in order, nothing hidden among them
        EXPECT_EQ(text_of(root / "many_files" / written[i]), "x");
    }

    write_all(root / "one.zomu", zomu_core::encode(bytes_of("one more file")));
    EXPECT_EQ(error_of(run({(root / "one.zomu").string()})), "write error: " + no_space);
    EXPECT_FALSE(fs::exists(root / "one"));
}

TEST(FreeSpace, WhatARestoreNeeds) {
    EXPECT_EQ(bytes_needed(1000, false), 1000u);  // a single file: the content
    EXPECT_EQ(bytes_needed(1000, true), 2000u);   // a bundle staged before it is copied out
}

}  // namespace
}  // namespace zomu_gui
