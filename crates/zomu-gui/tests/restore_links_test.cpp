// Links that someone else may have planted where a restore writes: a bundle never writes through one, and a
// single output follows only the user's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "job_support.h"
#include "jobs/bundle_output.h"
#include "jobs/job.h"
#include "zomu_core.h"

namespace zomu_gui {
namespace {

using namespace zomu_test;
using zomu_core::BundleEntry;
using zomu_test::write_all;  // beside the jobs' own write_all of a descriptor

constexpr uid_t OTHER_USER = 65534;

zomu_core::Result<JobOk> run(std::vector<std::string> inputs) {
    return run_job({std::move(inputs), false, false, ""});
}

std::string error_of(const zomu_core::Result<JobOk>& r) {
    if (const auto* failure = std::get_if<zomu_core::Failure>(&r)) return failure->message;
    return "succeeded: " + std::get<JobOk>(r).saved;
}

const std::string LOOP = std::strerror(ELOOP);

TEST(RestoreLinks, ALinkOnTheWayEndsTheRestoreWithNothingWrittenThroughIt) {
    const std::vector<BundleEntry> members = {
        {"first.txt", bytes_of("first"), false},
        {"a", {}, true},
        {"a/x.txt", bytes_of("through the link?"), false},
        {"last.txt", bytes_of("last"), false},
    };
    const struct {
        const char* name;
        const char* link;    // below the scratch folder
        const char* points;  // where the link points (relative to its folder, or absolute below the scratch)
        bool absolute;
        std::vector<std::string> restored;  // what evil_files holds afterwards, when it is a folder
    } cases[] = {
        {"the output folder itself", "evil_files", "elsewhere", false, {}},
        {"a folder inside it", "evil_files/a", "../elsewhere", false, {"a", "first.txt"}},
        {"a folder inside it, absolute", "evil_files/a", "elsewhere", true, {"a", "first.txt"}},
        {"a folder inside it, dangling", "evil_files/a", "../elsewhere/new", false, {"a", "first.txt"}},
        {"a member's own name",
         "evil_files/a/x.txt",
         "../../elsewhere/victim",
         false,
         {"a/", "a/x.txt", "first.txt"}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        write_all(dir / "evil.zomu", zomu_core::encode(zomu_core::pack(members)));
        fs::create_directories(dir.path / "elsewhere");
        write_text(dir.path / "elsewhere" / "victim", "precious");
        const fs::path link = dir.path / c.link;
        fs::create_directories(link.parent_path());
        fs::create_symlink(c.absolute ? dir.path / c.points : fs::path(c.points), link);

        EXPECT_EQ(error_of(run({dir / "evil.zomu"})), "extract error: " + LOOP) << c.name;
        // The link's target is untouched, the link is still there, and what came before it stays.
        EXPECT_EQ(tree_of(dir.path / "elsewhere"), std::vector<std::string>{"victim"}) << c.name;
        EXPECT_EQ(text_of(dir.path / "elsewhere" / "victim"), "precious") << c.name;
        EXPECT_TRUE(fs::is_symlink(link)) << c.name;
        if (!fs::is_symlink(dir.path / "evil_files")) {
            EXPECT_EQ(tree_of(dir.path / "evil_files"), c.restored) << c.name;
            EXPECT_EQ(text_of(dir.path / "evil_files" / "first.txt"), "first") << c.name;
        }
    }
}

// A single output at a name that is a link: the user's own link is followed, as a plain write would follow
// it; another user's (uid 65534) is refused, even at the end of a chain of the user's own links.
TEST(RestoreLinks, ASingleOutputFollowsOnlyTheUsersOwnLinks) {
    ScratchDir dir;
    fs::create_directories(dir.path / "real");
    write_text(dir.path / "real" / "target", "old");
    fs::create_symlink("real/target", dir.path / "mine");
    write_all(dir / "mine.zomu", zomu_core::encode(bytes_of("new")));
    EXPECT_EQ(error_of(run({dir / "mine.zomu"})), "succeeded: " + dir.path.filename().string() + "/mine");
    EXPECT_TRUE(fs::is_symlink(dir.path / "mine"));
    EXPECT_EQ(text_of(dir.path / "real" / "target"), "new");

    if (::geteuid() == OTHER_USER) GTEST_SKIP() << "the tests run as the user whose links are refused";
    const bool root = ::geteuid() == 0;
    if (!root) GTEST_SKIP() << "only root can give a link to another user";
    write_text(dir.path / "real" / "target", "old");
    fs::create_symlink("real/target", dir.path / "theirs");
    ASSERT_EQ(::lchown((dir / "theirs").c_str(), OTHER_USER, OTHER_USER), 0);
    fs::create_symlink("theirs", dir.path / "chain");
    write_all(dir / "theirs.zomu", zomu_core::encode(bytes_of("new")));
    write_all(dir / "chain.zomu", zomu_core::encode(bytes_of("new")));
    write_text(dir / "notes", "notes");
    fs::create_symlink("real/target", dir.path / "notes.zomu");
    ASSERT_EQ(::lchown((dir / "notes.zomu").c_str(), OTHER_USER, OTHER_USER), 0);
    const std::vector<std::string> before = tree_of(dir.path);

    EXPECT_EQ(error_of(run({dir / "theirs.zomu"})), "write error: " + LOOP);
    EXPECT_EQ(error_of(run({dir / "chain.zomu"})), "write error: " + LOOP);
    EXPECT_EQ(error_of(run({dir / "notes"})), "write error: " + LOOP);  // the archive of a file, too
    EXPECT_EQ(text_of(dir.path / "real" / "target"), "old");
    EXPECT_EQ(tree_of(dir.path), before);
    EXPECT_TRUE(fs::is_symlink(dir.path / "theirs"));
}

// The writer of a bundle's members takes no component on trust, whatever cleaned it before: "." or "..",
// or one holding NUL, is refused where it would reach the system, with EINVAL, and
// nothing is made outside the output folder.
TEST(RestoreLinks, TheMembersWriterRefusesNamesNoFolderMayHold) {
    ScratchDir dir;
    const std::string invalid = std::strerror(EINVAL);
    const struct {
        const char* name;
        std::string relative;
        bool folder;
    } cases[] = {
        {"a parent piece", "..", true},
        {"a parent piece below a folder", "a/..", true},
        {"a current piece", "b/.", false},
        {"NUL in a file's name", std::string("e\0f", 3), false},
        {"NUL in a folder's name", std::string("g\0/h", 4), false},
    };
    for (const auto& c : cases) {
        BundleOutput output(dir / "x_files");
        if (c.folder) {
            const Status made = output.add_folder(c.relative);
            ASSERT_TRUE(std::holds_alternative<zomu_core::Failure>(made)) << c.name;
            EXPECT_EQ(std::get<zomu_core::Failure>(made).message, invalid) << c.name;
        } else {
            auto opened = output.open_file(c.relative);
            ASSERT_TRUE(std::holds_alternative<zomu_core::Failure>(opened)) << c.name;
            EXPECT_EQ(std::get<zomu_core::Failure>(opened).message, invalid) << c.name;
        }
    }
    for (const std::string& entry : tree_of(dir.path)) EXPECT_TRUE(entry.starts_with("x_files/")) << entry;
}

}  // namespace
}  // namespace zomu_gui
