// Members of one name: every file member of a bundle ends up on disk, under its own name or a numbered one.
#include <gtest/gtest.h>

#include "job_support.h"
#include "jobs/bundle_output.h"
#include "jobs/job.h"
#include "zomu_core.h"

namespace zomu_gui {
namespace {

using namespace zomu_test;
using zomu_core::BundleEntry;
using zomu_test::write_all;  // beside the jobs' own write_all of a descriptor

// Unwraps a job's result. A failure is recorded with its message and an empty JobOk comes back, so
// the calling test runs on and its later checks fail as well, where std::get on the wrong
// alternative would throw.
JobOk expect_ok(const zomu_core::Result<JobOk>& r) {
    if (const auto* failure = std::get_if<zomu_core::Failure>(&r)) {
        ADD_FAILURE() << "job failed: " << failure->message;
        return {};
    }
    return std::get<JobOk>(r);
}

// One call serves both directions: the inputs alone decide whether the job archives or restores,
// and a lone .zomu path is restored.
zomu_core::Result<JobOk> run(std::vector<std::string> inputs) {
    return run_job({std::move(inputs), false, false, ""});
}

TEST(NumberedName, TheNumberGoesBeforeTheLastExtension) {
    const struct {
        const char* name;
        unsigned k;
        bool is_folder;
        const char* numbered;
    } cases[] = {
        {"notes.txt", 2, false, "notes (2).txt"},
        {"archive.tar.gz", 3, false, "archive.tar (3).gz"},
        {".bashrc", 2, false, ".bashrc (2)"},  // a leading dot starts no extension
        {".config.old", 2, false, ".config (2).old"},
        {"README", 12, false, "README (12)"},
        {"a.", 2, false, "a (2)."},
        {"photos", 2, true, "photos (2)"},
        {"v1.2", 2, true, "v1.2 (2)"},  // folders have no extension
    };
    for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.k, c.is_folder), c.numbered) << c.name;
}

// Archives the inputs, restores the archive twice beside it, and checks the tree and the count each time.
void expect_restores_as(const std::vector<std::string>& inputs, const fs::path& archive,
                        const std::string& files_saved, const std::vector<std::string>& tree,
                        const std::vector<std::pair<std::string, std::string>>& contents) {
    // The job picks the archive's place itself; `archive` is only where the caller expects it, in
    // the folder of the first input. If it isn't there, the ASSERT below leaves this helper but
    // not the test that called it.
    const JobOk archived = expect_ok(run(inputs));
    ASSERT_TRUE(fs::exists(archive)) << archived.saved;
    // The output folder stands beside the archive and takes its stem: a/archive.zomu restores into
    // a/archive_files.
    const fs::path restored = archive.parent_path() / (archive.stem().string() + "_files");
    // The second round writes over the output of the first and must give the same names. If files
    // already on disk counted as taken, the second round would turn notes.txt into a further
    // numbered copy.
    for (int round = 1; round <= 2; ++round) {
        const JobOk ok = expect_ok(run({archive.string()}));
        EXPECT_EQ(ok.saved, files_saved + " files in " + archive.parent_path().filename().string() + "/" +
                                restored.filename().string())
            << "round " << round;
        // The whole listing is compared, so a stray or missing entry fails too. Folders end in "/"
        // and the order is by bytes: a space sorts before "." and "/", which is why "notes
        // (2).txt" stands before "notes.txt".
        EXPECT_EQ(tree_of(restored), tree) << "round " << round;
        // The names alone would still match if two namesakes had swapped places; the contents show
        // which member got which name.
        for (const auto& [path, text] : contents) EXPECT_EQ(text_of(restored / path), text) << path;
    }
}

// The first input keeps the plain name and the later one gets the number. The order of the inputs
// decides this, not the age of the files: b's .bashrc is made before a's, yet a's stays ".bashrc".
TEST(RestoreNamesakes, TwoInputsOfOneNameBothComeBack) {
    ScratchDir dir;
    fs::create_directories(dir.path / "a");
    fs::create_directories(dir.path / "b");
    write_text(dir.path / "a" / "notes.txt", "from a");
    write_text(dir.path / "b" / "notes.txt", "from b");
    write_text(dir.path / "b" / ".bashrc", "b's rc");
    write_text(dir.path / "a" / ".bashrc", "a's rc");
    expect_restores_as({dir / "a/notes.txt", dir / "b/notes.txt", dir / "a/.bashrc", dir / "b/.bashrc"},
                       dir.path / "a" / "archive.zomu", "4",
                       {".bashrc", ".bashrc (2)", "notes (2).txt", "notes.txt"},
                       {{"notes.txt", "from a"},
                        {"notes (2).txt", "from b"},
                        {".bashrc", "a's rc"},
                        {".bashrc (2)", "b's rc"}});
}

TEST(RestoreNamesakes, TwoFoldersOfOneNameStayApart) {
    ScratchDir dir;
    fs::create_directories(dir.path / "x" / "photos");
    fs::create_directories(dir.path / "y" / "photos" / "sub");
    write_text(dir.path / "x" / "photos" / "a.jpg", "x's a");
    write_text(dir.path / "x" / "photos" / "only-x", "x");
    write_text(dir.path / "y" / "photos" / "a.jpg", "y's a");
    write_text(dir.path / "y" / "photos" / "sub" / "c", "y's c");
    expect_restores_as(
        {dir / "x/photos", dir / "y/photos"}, dir.path / "x" / "archive.zomu", "4",
        {"photos (2)/", "photos (2)/a.jpg", "photos (2)/sub/", "photos (2)/sub/c", "photos/", "photos/a.jpg",
         "photos/only-x"},
        {{"photos/a.jpg", "x's a"}, {"photos (2)/a.jpg", "y's a"}, {"photos (2)/sub/c", "y's c"}});
}

// Files and folders share one set of names, so whichever comes second is numbered, and both orders
// are tried.
TEST(RestoreNamesakes, AFileAndAFolderOfOneName) {
    for (const bool file_first : {true, false}) {
        ScratchDir dir;
        fs::create_directories(dir.path / "x");
        fs::create_directories(dir.path / "y" / "notes");
        write_text(dir.path / "x" / "notes", "a file");
        write_text(dir.path / "y" / "notes" / "in.txt", "inside the folder");
        const std::string file = dir / "x/notes", folder = dir / "y/notes";
        // The archive lands beside the first input, so its expected folder changes with the order.
        const fs::path archive = dir.path / (file_first ? "x" : "y") / "archive.zomu";
        if (file_first) {
            expect_restores_as({file, folder}, archive, "2", {"notes", "notes (2)/", "notes (2)/in.txt"},
                               {{"notes", "a file"}, {"notes (2)/in.txt", "inside the folder"}});
        } else {
            expect_restores_as({folder, file}, archive, "2", {"notes (2)", "notes/", "notes/in.txt"},
                               {{"notes (2)", "a file"}, {"notes/in.txt", "inside the folder"}});
        }
    }
}

// Bundles made by hand: members follow a renamed folder until another member of its path comes, a file
// in the way of a member's folder moves the folder, and numbers skip what this restore wrote.
TEST(RestoreNamesakes, LaterMembersFollowARenamedFolder) {
    // Traces through the table: in "a file where a folder is needed", x/y finds the file x in its
    // way and goes to "x (2)/y", and x/z joins it there without opening an "x (3)". In "a number
    // already written", the second n.txt passes over 2, which a real member holds, and takes 3. In
    // "separators and dots", all three paths reduce to d/f, and folder d, which no member
    // declares, is reused and not numbered.
    const struct {
        const char* name;
        std::vector<BundleEntry> members;
        std::vector<std::string> tree;
        std::vector<std::pair<std::string, std::string>> contents;
    } cases[] = {
        {"a third folder of the name",
         {{"p", {}, true},
          {"p/a", bytes_of("1"), false},
          {"p", {}, true},
          {"p/a", bytes_of("2"), false},
          {"p", {}, true},
          {"p/a", bytes_of("3"), false}},
         {"p (2)/", "p (2)/a", "p (3)/", "p (3)/a", "p/", "p/a"},
         {{"p/a", "1"}, {"p (2)/a", "2"}, {"p (3)/a", "3"}}},
        {"nested folders",
         {{"p", {}, true},
          {"p/s", {}, true},
          {"p/s/f", bytes_of("1"), false},
          {"p", {}, true},
          {"p/s", {}, true},
          {"p/s/f", bytes_of("2"), false},
          {"p/t", bytes_of("3"), false}},
         {"p (2)/", "p (2)/s/", "p (2)/s/f", "p (2)/t", "p/", "p/s/", "p/s/f"},
         {{"p/s/f", "1"}, {"p (2)/s/f", "2"}, {"p (2)/t", "3"}}},
        {"a file where a folder is needed",
         {{"x", bytes_of("file"), false},
          {"x/y", bytes_of("below"), false},
          {"x/z", bytes_of("also"), false}},
         {"x", "x (2)/", "x (2)/y", "x (2)/z"},
         {{"x", "file"}, {"x (2)/y", "below"}, {"x (2)/z", "also"}}},
        {"a number already written",
         {{"n.txt", bytes_of("1"), false},
          {"n (2).txt", bytes_of("2"), false},
          {"n.txt", bytes_of("3"), false}},
         {"n (2).txt", "n (3).txt", "n.txt"},
         {{"n.txt", "1"}, {"n (2).txt", "2"}, {"n (3).txt", "3"}}},
        {"separators and dots",
         {{"d/f", bytes_of("1"), false},
          {"./d\\f", bytes_of("2"), false},
          {"e/../d/f", bytes_of("3"), false}},
         {"d/", "d/f", "d/f (2)", "d/f (3)"},
         {{"d/f", "1"}, {"d/f (2)", "2"}, {"d/f (3)", "3"}}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        // Packing the members directly keeps their order and raw names, such as "./d\f", just as
        // the table gives them.
        write_all(dir / "m.zomu", zomu_core::encode(zomu_core::pack(c.members)));
        std::size_t files = 0;
        // The saved line counts files and leaves folders out: the six members of the first case
        // give "3 files".
        for (const BundleEntry& m : c.members) files += m.is_dir ? 0 : 1;
        // As with real inputs, a second restore over the first must end in the same tree.
        for (int round = 1; round <= 2; ++round) {
            const JobOk ok = expect_ok(run({dir / "m.zomu"}));
            EXPECT_EQ(ok.saved,
                      std::to_string(files) + " files in " + dir.path.filename().string() + "/m_files")
                << c.name;
            EXPECT_EQ(tree_of(dir.path / "m_files"), c.tree) << c.name << ", round " << round;
            for (const auto& [path, text] : c.contents)
                EXPECT_EQ(text_of(dir.path / "m_files" / path), text) << c.name;
        }
    }
}

// A number is given only against names this restore has written. The first member replaces the old
// n.txt; the second collides with the first, becomes "n (2).txt" and replaces the old file of that
// name. A file that no member names stays as it was.
TEST(RestoreNamesakes, AFileFromBeforeTheRestoreIsReplacedNotNumbered) {
    ScratchDir dir;
    fs::create_directories(dir.path / "m_files");
    write_text(dir.path / "m_files" / "n.txt", "from before");
    write_text(dir.path / "m_files" / "n (2).txt", "also from before");
    write_text(dir.path / "m_files" / "kept", "untouched");
    const std::vector<BundleEntry> members = {{"n.txt", bytes_of("1"), false},
                                              {"n.txt", bytes_of("2"), false}};
    write_all(dir / "m.zomu", zomu_core::encode(zomu_core::pack(members)));
    const JobOk ok = expect_ok(run({dir / "m.zomu"}));
    EXPECT_EQ(ok.saved, "2 files in " + dir.path.filename().string() + "/m_files");
    EXPECT_EQ(tree_of(dir.path / "m_files"), (std::vector<std::string>{"kept", "n (2).txt", "n.txt"}));
    EXPECT_EQ(text_of(dir.path / "m_files" / "n.txt"), "1");
    EXPECT_EQ(text_of(dir.path / "m_files" / "n (2).txt"), "2");
}

// A bundle of ordinary members restores as it always did: `diff -r` finds the restored tree equal to the
// folder it was made from.
TEST(RestoreNamesakes, AnOrdinaryFolderComesBackExactly) {
    ScratchDir dir;
    const fs::path tree = dir.path / "tree";
    // Five folders of seven files make 35, and .hidden below makes the 36 that the saved line must
    // report. Each "deeper" folder stays empty, so it comes back only if folders are stored as
    // members of their own.
    for (int d = 0; d < 5; ++d) {
        fs::create_directories(tree / ("d" + std::to_string(d)) / "deeper");
        for (int f = 0; f < 7; ++f)
            write_all(tree / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".txt"),
                      sample_text(100 * f + d, static_cast<unsigned>(d * 10 + f)));
    }
    write_text(tree / ".hidden", "h");
    fs::create_directories(tree / "empty");
    // The archive goes beside the folder as tree.zomu. Restoring it makes tree_files with "tree"
    // inside, so the copy never touches the original that it is compared with.
    expect_ok(run({tree.string()}));
    const JobOk ok = expect_ok(run({dir / "tree.zomu"}));
    EXPECT_EQ(ok.saved, "36 files in " + dir.path.filename().string() + "/tree_files");
    // diff exits with 0 only when both trees hold the same names and the same bytes; its output
    // goes into the failure message.
    const CommandResult diff =
        run_command("diff -r " + quoted(tree.string()) + " " + quoted(dir / "tree_files/tree"));
    EXPECT_EQ(diff.status, 0) << diff.out;
    // diff looks only inside tree_files/tree; this listing also shows that nothing else lies
    // beside it. tree_of leaves out the root it is given, so "tree/" is added by hand, and the
    // sort puts it where the listing has it.
    EXPECT_EQ(tree_of(dir.path / "tree_files"), [&] {
        std::vector<std::string> expected;
        for (const std::string& e : tree_of(tree)) expected.push_back("tree/" + e);
        expected.push_back("tree/");
        std::sort(expected.begin(), expected.end());
        return expected;
    }());
}

}  // namespace
}  // namespace zomu_gui
