#include "jobs/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

#include "app.h"
#include "job_support.h"
#include "jobs/text.h"
#include "jobs/walk.h"

namespace zomu_gui {
namespace {

using namespace zomu_test;

TEST(EffectiveInputs, DroppedPathsWinOverTheTrimmedPathField) {
    ZomuApp app;
    app.path_input = "  /home/ann/a.txt\n";
    EXPECT_EQ(effective_inputs(app), std::vector<std::string>{"/home/ann/a.txt"});

    app.inputs = {"/x", "/y"};
    EXPECT_EQ(effective_inputs(app), (std::vector<std::string>{"/x", "/y"}));

    const struct {
        const char* typed;
        std::vector<std::string> result;
    } cases[] = {
        {"   ", {}},
        {"", {}},
        {"\t\r\n\v\f", {}},
        {"\u3000\u00a0/a b\u2029", {"/a b"}},          // Unicode spaces go, the inner space stays
        {"\"/quoted\" ", {"\"/quoted\""}},             // quotes are not white space
        {"/a,\n/b", {"/a,\n/b"}},                      // one typed path, separators and all
        {"\u200b/zero-width", {"\u200b/zero-width"}},  // U+200B is not White_Space
        {" \xff\xfe ", {"\xff\xfe"}},                  // bytes that are no UTF-8 are kept as they are
    };
    for (const auto& c : cases) {
        app.inputs.clear();
        app.path_input = c.typed;
        EXPECT_EQ(effective_inputs(app), c.result) << c.typed;
    }
}

TEST(TakeDrop, ReplacesTheInputsAndClearsFieldErrorAndResult) {
    ZomuApp app;
    app.inputs = {"/old/1", "/old/2"};
    app.path_input = "/typed";
    app.error = "earlier failure";
    app.receipt = Receipt{};
    // The paths stay the bytes the desktop gave, names that are not UTF-8 included: they reach the file
    // system as they are.
    take_drop(app, {"/a", "/b", "/c\xff"});
    EXPECT_EQ(app.inputs, (std::vector<std::string>{"/a", "/b", "/c\xff"}));
    EXPECT_TRUE(app.path_input.empty());
    EXPECT_TRUE(app.error.empty());
    EXPECT_FALSE(app.receipt.has_value());

    app.path_input = "/typed";
    app.error = "kept";
    take_drop(app, {});
    take_drop(app, {""});  // an item without a path
    EXPECT_EQ(app.inputs.size(), 3u);
    EXPECT_EQ(app.path_input, "/typed");
    EXPECT_EQ(app.error, "kept");
}

TEST(ToText, ReplacesEachInvalidSequenceWithOneReplacementCharacter) {
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"a\xffz", "a\uFFFDz"},
        {"\xe2\x82z", "\uFFFDz"},                // a cut three-byte sequence is one error
        {"\xc0\xaf", "\uFFFD\uFFFD"},            // overlong: each byte is its own error
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!"},
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(to_text(c.bytes), c.text) << c.bytes;
}

TEST(PathText, ParentShortNameAndRelativePath) {
    const struct {
        const char* path;
        std::optional<std::string> parent;
        const char* name;
    } cases[] = {
        {"notes.txt", std::nullopt, "notes.txt"},
        {"/notes.txt", "/", "notes.txt"},
        {"/home/ann/photos/", "/home/ann", "photos"},
        {"/home/ann/report.pdf", "/home/ann", "report.pdf"},
        {"/", std::nullopt, "/"},
        {"", std::nullopt, ""},
        {"a/..", "a", "a/.."},
        {"./a", ".", "a"},
        {"a/./b/.", "a", "b"},
        {"/home//ann//x", "/home//ann", "x"},
        {"dir/\xff", "dir", "\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parent_of(c.path), c.parent) << c.path;
        EXPECT_EQ(short_name(c.path), c.name) << c.path;
    }
    EXPECT_EQ(rel_fs("/home/ann/photos/2024/a.jpg", "/home/ann"), "photos/2024/a.jpg");
    EXPECT_EQ(rel_fs("photos/a.jpg", ""), "photos/a.jpg");
    EXPECT_EQ(rel_fs("./photos/a.jpg", "."), "photos/a.jpg");
    EXPECT_EQ(rel_fs("/home/annie/a", "/home/ann"),
              "//home/annie/a");  // not a leading part: whole, root as "/"
    EXPECT_EQ(rel_fs("../up/x", "/elsewhere"), "../up/x");
}

// The walk's entries as "path/" for a folder and "path=content" for a file, the content read from the file
// the walk recorded for it (whose recorded size must be its size).
std::vector<std::string> describe(const WalkedInputs& walked) {
    std::vector<std::string> out;
    std::size_t file = 0;
    for (const auto& head : walked.heads) {
        if (head.is_dir) {
            out.push_back(head.path + "/");
            continue;
        }
        const SourceFile& source = walked.files.at(file++);
        const std::string content = text_of(source.path);
        EXPECT_EQ(source.size, content.size()) << source.path;
        EXPECT_EQ(head.data_len, content.size()) << source.path;
        out.push_back(head.path + "=" + content);
    }
    EXPECT_EQ(file, walked.files.size());
    return out;
}

TEST(WalkFs, ListsDepthFirstInByteOrderWithEverythingIncluded) {
    ScratchDir dir;
    const fs::path top = dir.path / "top";
    fs::create_directories(top / "sub");
    fs::create_directories(top / "empty" / "deeper");
    for (const char* name : {"b.txt", "A.txt", "a.txt", ".hidden", "a", "\xc3\xa9"})
        write_text(top / name, name);
    write_text(top / "sub" / "c.txt", "c");

    WalkedInputs members;
    EXPECT_EQ(failure_text(walk_fs(top, dir.path, members)), std::nullopt);
    EXPECT_EQ(describe(members), (std::vector<std::string>{"top/", "top/.hidden=.hidden", "top/A.txt=A.txt",
                                                           "top/a=a", "top/a.txt=a.txt", "top/b.txt=b.txt",
                                                           "top/empty/", "top/empty/deeper/", "top/sub/",
                                                           "top/sub/c.txt=c", "top/\xc3\xa9=\xc3\xa9"}));
}

TEST(WalkFs, FollowsLinksAndStopsAtDanglingOnesAndCycles) {
    ScratchDir dir;
    const fs::path top = dir.path / "top";
    fs::create_directories(top / "real");
    fs::create_directories(dir.path / "outside");
    write_text(top / "real" / "f", "1");
    write_text(dir.path / "outside" / "g", "2");
    fs::create_directory_symlink(dir.path / "outside", top / "link1");
    fs::create_directory_symlink(dir.path / "outside", top / "link2");
    fs::create_symlink("real/f", top / "file-link");

    // The same folder through two links that form no cycle is walked twice.
    WalkedInputs members;
    EXPECT_EQ(failure_text(walk_fs(top, dir.path, members)), std::nullopt);
    EXPECT_EQ(describe(members),
              (std::vector<std::string>{"top/", "top/file-link=1", "top/link1/", "top/link1/g=2",
                                        "top/link2/", "top/link2/g=2", "top/real/", "top/real/f=1"}));

    fs::create_symlink(dir.path / "nowhere", top / "dangling");
    members = {};
    EXPECT_EQ(failure_text(walk_fs(top, dir.path, members)),
              std::optional<std::string>(std::strerror(ENOENT)));
    fs::remove(top / "dangling");

    fs::create_directory_symlink(top, top / "real" / "loop");
    members = {};
    EXPECT_EQ(failure_text(walk_fs(top, dir.path, members)),
              std::optional<std::string>(std::strerror(ELOOP)));
    EXPECT_EQ(members.heads.front().path, "top");  // what was gathered before the failure stays
}

TEST(WalkFs, SkipsPipesAndSocketsWithoutBlocking) {
    ScratchDir dir;
    const fs::path top = dir.path / "top";
    fs::create_directories(top);
    write_text(top / "data", "kept");
    ASSERT_EQ(::mkfifo((top / "pipe").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = (top / "sock").string();
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    fs::create_symlink("/dev/null", top / "device");

    WalkedInputs members;
    EXPECT_EQ(failure_text(walk_fs(top, dir.path, members)), std::nullopt);
    ::close(sock);
    EXPECT_EQ(describe(members), (std::vector<std::string>{"top/", "top/data=kept"}));
}

TEST(WalkFs, ReportsAFolderThatCannotBeListedAfterItsOwnMember) {
    ScratchDir dir;
    WalkedInputs members;
    EXPECT_EQ(failure_text(walk_fs(dir.path / "missing", dir.path, members)),
              std::optional<std::string>(std::strerror(ENOENT)));
    EXPECT_EQ(describe(members), std::vector<std::string>{"missing/"});
}

// A file whose whole path is PATH_MAX bytes long, in folders whose paths are shorter: the system takes no
// such path, so the walk fails with its text even though the file could be opened from its folder.
TEST(WalkFs, AFilePathTooLongForTheSystemFailsTheWalk) {
    ScratchDir dir;
    std::string path = dir / "top";
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    std::vector<int> folders{::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    const std::string part(250, 'd');
    while (PATH_MAX - path.size() > 256) {
        ASSERT_EQ(::mkdirat(folders.back(), part.c_str(), 0700), 0);
        folders.push_back(::openat(folders.back(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(folders.back(), 0);
        path += "/" + part;
    }
    const std::string name(PATH_MAX - path.size() - 1, 'f');
    const int file = ::openat(folders.back(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
    ASSERT_EQ((path + "/" + name).size(), std::size_t{PATH_MAX});

    WalkedInputs members;
    EXPECT_EQ(failure_text(walk_fs(dir.path / "top", dir.path, members)),
              std::optional<std::string>(std::strerror(ENAMETOOLONG)));

    // Removed from the bottom up by names relative to each folder, which no path-based removal could do.
    ::unlinkat(folders.back(), name.c_str(), 0);
    for (std::size_t i = folders.size() - 1; i > 0; --i) {
        ::close(folders[i]);
        ::unlinkat(folders[i - 1], part.c_str(), AT_REMOVEDIR);
    }
    ::close(folders.front());
}

TEST(Pretty, KeepsTheLastTwoComponents) {
    const struct {
        const char* path;
        const char* text;
    } cases[] = {
        {"/home/ana/docs/report.pdf", "docs/report.pdf"},
        {"C:\\data\\x.bin", "data/x.bin"},
        {"a//b/", "a/b"},
        {"report.pdf", "report.pdf"},
        {"/report.pdf", "/report.pdf"},
        {"/tmp/", "/tmp/"},
        {"", ""},
        {"/home/ann/photos_files", "ann/photos_files"},
        // Shown as text: bytes that are not UTF-8 become U+FFFD.
        {"/home/caf\xe9/x.txt", "caf\uFFFD/x.txt"},
        {"caf\xe9.txt", "caf\uFFFD.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(pretty(c.path), c.text) << c.path;
}

// The folder to open and the names made from an input keep the input's bytes; only what is shown is text.
TEST(Paths, NamesMadeFromAnInputKeepItsBytes) {
    EXPECT_EQ(parent_path("/home/caf\xe9/x.txt"), std::optional<std::string>("/home/caf\xe9"));
    EXPECT_EQ(parent_of("/home/caf\xe9/x.txt"), std::optional<std::string>("/home/caf\uFFFD"));
    EXPECT_EQ(parent_path("x.txt"), std::nullopt);
    EXPECT_EQ(file_archive_name("caf\xe9.txt"), "caf\xe9.txt.zomu");
    EXPECT_EQ(bundle_archive_name({"/a/caf\xe9/x", "/b/y"}), "/a/caf\xe9/archive.zomu");
    EXPECT_EQ(restored_file_name("/d/caf\xe9.zomu"), "/d/caf\xe9");
    EXPECT_EQ(restored_folder_name("/d/caf\xe9.zomu"), "/d/caf\xe9_files");
}

// What may be given to the system as one name below an output folder.
TEST(Paths, SafeComponents) {
    const struct {
        std::string piece;
        bool safe;
    } cases[] = {
        {"a.txt", true},
        {"..a", true},
        {"a..", true},
        {"...", true},
        {"caf\xe9", true},
        {"a\\b", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/", false},
        {std::string("a\0b", 3), false},
        {std::string("..\0", 3), false},
        {std::string("\0", 1), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_safe_component(c.piece), c.safe) << testing::PrintToString(c.piece);
    EXPECT_TRUE(has_nul(std::string("/tmp/a\0/b", 9)));
    EXPECT_FALSE(has_nul("/tmp/a/b"));
}

}  // namespace
}  // namespace zomu_gui
