// Reading whole files, and writing outputs through a temporary file: large buffers, replaced files and
// what is left behind.
#include "jobs/file_io.h"

#include <gtest/gtest.h>

#include <cstring>

#include "job_support.h"
#include "jobs/output_file.h"

namespace zomu_gui {
namespace {

using namespace zomu_test;
using zomu_test::write_all;  // beside the jobs' own write_all of a descriptor

TEST(ReadRegularFile, ReadsSmallAndLargeFilesWhole) {
    // The large sizes take the path that faults the buffer in ahead of the read, in slices split at 2 MiB
    // boundaries; neither is a multiple of a page.
    ScratchDir dir;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{(32 << 20) + 4097}, std::size_t{(70 << 20) - 5}}) {
        const Bytes data = random_bytes(size, static_cast<unsigned>(size));
        const std::string path = dir / ("f" + std::to_string(size));
        write_all(path, data);
        const auto read = read_regular_file(path);
        ASSERT_TRUE(std::holds_alternative<Bytes>(read)) << *failure_text(read);
        EXPECT_TRUE(std::get<Bytes>(read) == data) << size;
    }
}

TEST(ReplaceFile, WritesLargeAndSmallBuffersWhole) {
    ScratchDir dir;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{(16 << 20) + 12345}}) {
        const Bytes data = random_bytes(size, static_cast<unsigned>(size));
        const std::string target = dir / ("f" + std::to_string(size));
        EXPECT_EQ(failure_text(replace_file(target, data)), std::nullopt);
        EXPECT_TRUE(read_all(target) == data) << size;
    }
    EXPECT_EQ(tree_of(dir.path).size(), 3u);  // no temporaries
}

TEST(ReplaceFile, AReplacedFileKeepsItsModeAndALinkStaysALink) {
    ScratchDir dir;
    write_text(dir / "doc", "old");
    ::chmod((dir / "doc").c_str(), 0640);
    fs::create_symlink("doc", dir.path / "link");
    EXPECT_EQ(failure_text(replace_file(dir / "link", Bytes{'n', 'e', 'w'})), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(dir.path / "link"));
    EXPECT_EQ(text_of(dir.path / "doc"), "new");
    EXPECT_EQ(fs::status(dir.path / "doc").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(tree_of(dir.path), (std::vector<std::string>{"doc", "link"}));

    // A folder in the way fails as a plain write would.
    fs::create_directory(dir.path / "folder");
    EXPECT_EQ(failure_text(replace_file(dir / "folder", Bytes{'x'})),
              std::optional<std::string>(std::strerror(EISDIR)));
}

}  // namespace
}  // namespace zomu_gui
