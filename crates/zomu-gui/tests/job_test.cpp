// The archive and restore jobs on real files.
#include "jobs/job.h"

#include <gtest/gtest.h>

#include <cstring>

#include "job_support.h"
#include "zomu_core.h"

namespace zomu_gui {
namespace {

using namespace zomu_test;
using zomu_test::write_all;  // beside the jobs' own write_all of a descriptor

using JobResult = zomu_core::Result<JobOk>;

// Unwraps a successful job. A failure is recorded with its message but does not end the test: the
// caller gets a value-initialised JobOk, and its later checks run against that.
JobOk expect_ok(const JobResult& r) {
    if (const auto* failure = std::get_if<zomu_core::Failure>(&r)) {
        ADD_FAILURE() << "job failed: " << failure->message;
        return {};
    }
    return std::get<JobOk>(r);
}

// The mirror of expect_ok: an unexpected success is recorded with what it saved, and the empty
// string handed back then fails the caller's comparison with the expected message too.
std::string expect_error(const JobResult& r) {
    if (std::holds_alternative<JobOk>(r)) {
        ADD_FAILURE() << "job succeeded: " << std::get<JobOk>(r).saved;
        return {};
    }
    return std::get<zomu_core::Failure>(r).message;
}

// The request is filled by position, so the order inputs, verify, lock, password has to match the
// one run_job takes. Lock and password are independent here; the tests pass one without the other
// on purpose.
JobResult run(std::vector<std::string> inputs, bool verify = false, bool lock = false,
              std::string password = "") {
    return run_job({std::move(inputs), verify, lock, std::move(password)});
}

// The members of the archive at `p`, decoded and unpacked.
std::vector<std::string> bundle_paths(const fs::path& p) {
    const auto members = zomu_core::unpack(zomu_core::decode(read_all(p)));
    EXPECT_TRUE(members.has_value());
    std::vector<std::string> out;
    // When unpacking fails, the expectation above has recorded it and the loop runs over an empty
    // list, so the caller compares against no paths instead of reading an empty optional.
    for (const auto& m : members.value_or(std::vector<zomu_core::BundleEntry>{})) {
        out.push_back(m.path + (m.is_dir ? "/" : ""));
    }
    return out;
}

// A round trip of one file. The text in saved is the shortened form, parent folder and file name,
// while open_dir is the full path of the folder that holds the output.
TEST(ArchiveJob, ShrinksOneFileAndRestoresItBeside) {
    ScratchDir dir;
    const Bytes content = sample_text(100000);
    write_all(dir.path / "report.pdf", content);
    const std::string input = dir / "report.pdf";

    const JobOk shrunk = expect_ok(run({input}, true));
    EXPECT_EQ(shrunk.saved, dir.path.filename().string() + "/report.pdf.zomu");
    EXPECT_EQ(shrunk.open_dir, dir.path.string());
    EXPECT_STREQ(shrunk.verb, "Shrunk");
    EXPECT_EQ(shrunk.in_bytes, content.size());
    const Bytes archive = read_all(input + ".zomu");
    EXPECT_EQ(shrunk.out_bytes, archive.size());
    // Byte equality with a direct encode shows that a lone file is stored as its bare content,
    // with no bundle around it, and relies on encode giving the same bytes for the same input.
    EXPECT_EQ(archive, zomu_core::encode(content));
    EXPECT_TRUE(shrunk.shrunk);
    EXPECT_TRUE(shrunk.verified);
    EXPECT_GE(shrunk.secs, 0.0);

    // The restore replaces the existing report.pdf, keeping its permission bits.
    write_text(input, "older content");
    fs::permissions(input, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Verify and lock are both set, with an empty password. Neither applies to a restore: the
    // plain archive opens normally, and verified and shrunk stay false below.
    const JobOk restored = expect_ok(run({input + ".zomu"}, true, true, ""));
    EXPECT_EQ(restored.saved, dir.path.filename().string() + "/report.pdf");
    EXPECT_EQ(restored.open_dir, dir.path.string());
    EXPECT_STREQ(restored.verb, "Restored");
    EXPECT_EQ(restored.in_bytes, archive.size());
    EXPECT_EQ(restored.out_bytes, content.size());
    EXPECT_FALSE(restored.shrunk);
    EXPECT_FALSE(restored.verified);
    EXPECT_EQ(read_all(input), content);
    EXPECT_EQ(fs::status(input).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(tree_of(dir.path),
              (std::vector<std::string>{"report.pdf", "report.pdf.zomu"}));  // no temporary
}

TEST(ArchiveJob, TheBytesDecideNotTheName) {
    ScratchDir dir;
    // Content with no recognised start is archived, even when the name ends in ".zomu". Once it
    // begins with "ZOMU" and a version byte the job is committed to a restore, so 9 bytes with
    // version 2 fail instead of being archived. The "zomz33" row has 4 + 29 = 33 bytes. The "1234"
    // stands in its own literal because a hex escape takes every hex digit that follows it.
    const struct {
        const char* name;
        std::string content;
        const char* output;  // the archive written beside the input, or nullptr for a restore that fails
        const char* error;
    } cases[] = {
        {"notes.txt", "", "notes.txt.zomu", nullptr},  // too short to be an archive
        {"a.zomu", "plain text, not an archive", "a.zomu.zomu", nullptr},
        {"zomz33", "ZOMZ" + std::string(29, 'x'), "zomz33.zomu",
         nullptr},  // one byte short of a locked archive
        {"zomu-short", std::string("ZOMU\x02") + "1234", nullptr, "not a ZOMU archive"},
        {"future", std::string("ZOMU\x09") + std::string(8, '\0'), nullptr,
         "unsupported ZOMU format version 9 — please update ZOMU"},
    };
    for (const auto& c : cases) {
        const std::string input = dir / c.name;
        write_text(input, c.content);
        const JobResult r = run({input});
        // A null output marks the rows that must fail. They have a message to compare but no
        // archive to read, so the loop moves on.
        if (c.output == nullptr) {
            EXPECT_EQ(expect_error(r), c.error) << c.name;
            continue;
        }
        const JobOk ok = expect_ok(r);
        EXPECT_STREQ(ok.verb, "Shrunk") << c.name;
        EXPECT_EQ(read_all(dir / c.output), zomu_core::encode(bytes_of(c.content))) << c.name;
        EXPECT_FALSE(ok.verified);
    }
    // A file of any name that begins with an archive is restored.
    write_all(dir / "disguised.bin", zomu_core::encode(bytes_of("inside")));
    // There is no ".zomu" ending to take off this name, so the restored file gets ".out" added and
    // the input is not overwritten.
    const JobOk ok = expect_ok(run({dir / "disguised.bin"}));
    EXPECT_STREQ(ok.verb, "Restored");
    EXPECT_EQ(text_of(dir / "disguised.bin.out"), "inside");
}

// Tries the option alone, the password alone, and both. The three runs write to the same f.zomu,
// so an archive has to be read before the next run replaces it.
TEST(ArchiveJob, LockingNeedsBothTheOptionAndAPassword) {
    ScratchDir dir;
    const Bytes content = sample_text(5000);
    write_all(dir / "f", content);

    const JobOk open = expect_ok(run({dir / "f"}, false, true, ""));
    EXPECT_STREQ(open.verb, "Shrunk");
    // Locking with an empty password quietly gives a plain archive, identical to what encode
    // returns, and the verb says "Shrunk" rather than "Locked".
    EXPECT_EQ(read_all(dir / "f.zomu"), zomu_core::encode(content));

    EXPECT_STREQ(expect_ok(run({dir / "f"}, false, false, "secret")).verb, "Shrunk");

    const JobOk locked = expect_ok(run({dir / "f"}, false, true, "secret"));
    EXPECT_STREQ(locked.verb, "Locked & shrunk");
    const Bytes sealed = read_all(dir / "f.zomu");
    EXPECT_TRUE(zomu_core::is_encrypted(sealed));
    EXPECT_EQ(locked.out_bytes, sealed.size());
    // The sealed bytes are not compared with a fixed value; they are taken apart instead. The
    // order shows how a locked archive is built: decrypting yields a complete plain archive, which
    // decode then turns into the content.
    const auto unlocked = zomu_core::decrypt(sealed, "secret");
    ASSERT_TRUE(std::holds_alternative<Bytes>(unlocked));
    EXPECT_EQ(zomu_core::decode(std::get<Bytes>(unlocked)), content);
}

TEST(RestoreJob, LockedArchivesNeedTheirPassword) {
    ScratchDir dir;
    const Bytes content = sample_text(3000);
    write_all(dir / "doc", content);
    expect_ok(run({dir / "doc"}, true, true, "pw"));
    // The source has to go first. Otherwise the folder listing after the failed attempts would
    // include it, and the final comparison of doc would pass even if the restore wrote nothing.
    fs::remove(dir / "doc");
    const std::string archive = dir / "doc.zomu";

    EXPECT_EQ(expect_error(run({archive}, false, true, "")),
              "This archive is locked — tick “Password-protect” and enter its password.");
    EXPECT_EQ(expect_error(run({archive}, false, true, "wrong")), "wrong password or corrupted archive");
    EXPECT_EQ(tree_of(dir.path), std::vector<std::string>{"doc.zomu"});  // nothing written

    // The password unlocks whether or not the option is ticked; in_bytes is the locked file's size.
    const JobOk ok = expect_ok(run({archive}, false, false, "pw"));
    EXPECT_STREQ(ok.verb, "Restored");
    EXPECT_EQ(ok.in_bytes, fs::file_size(archive));
    EXPECT_EQ(ok.out_bytes, content.size());
    EXPECT_EQ(read_all(dir / "doc"), content);
}

// One trailing ".zomu" is taken off, and a name without it gets ".out" added. Just one ending is
// removed per restore: "z.zomu.zomu" becomes "z.zomu", not "z".
TEST(RestoreJob, NameRules) {
    ScratchDir dir;
    const Bytes archive = zomu_core::encode(bytes_of("payload"));
    const struct {
        const char* name;
        const char* output;
    } cases[] = {
        {"X.ZOMU", "X.ZOMU.out"},  // the rule is case-sensitive
        {"report.bin", "report.bin.out"},
        {"y.zomu", "y"},
        {"z.zomu.zomu", "z.zomu"},
    };
    for (const auto& c : cases) {
        write_all(dir / c.name, archive);
        const JobOk ok = expect_ok(run({dir / c.name}));
        EXPECT_EQ(text_of(dir / c.output), "payload") << c.name;
        EXPECT_EQ(ok.saved, dir.path.filename().string() + "/" + c.output);
    }
}

TEST(ArchiveJob, BundlesAFolderInWalkOrder) {
    ScratchDir dir;
    const fs::path photos = dir.path / "photos";
    fs::create_directories(photos / "sub");
    fs::create_directories(photos / "empty");
    // The names are created out of order, so the expected order cannot come from creation. Each
    // file holds its own name, which lets the checks after the restore notice contents that were
    // swapped.
    for (const char* name : {"b.txt", "A.txt", "a.txt", ".hidden"}) write_text(photos / name, name);
    write_text(photos / "sub" / "c.txt", "c");

    const JobOk ok = expect_ok(run({photos.string() + "/"}, true));  // a trailing slash changes nothing
    EXPECT_EQ(ok.saved, "5 files in " + dir.path.filename().string() + "/photos.zomu");
    EXPECT_EQ(ok.open_dir, dir.path.string());
    EXPECT_STREQ(ok.verb, "Archived");
    EXPECT_TRUE(ok.verified);
    const fs::path archive = dir.path / "photos.zomu";
    EXPECT_EQ(ok.out_bytes, fs::file_size(archive));
    // Entries are sorted by byte value within a folder, files and folders together: "." comes
    // before "A", capitals before small letters, and "empty" and "sub" after "b.txt". A folder
    // stands before what it holds. That makes eight members, of which the five files are counted
    // in saved.
    EXPECT_EQ(bundle_paths(archive),
              (std::vector<std::string>{"photos/", "photos/.hidden", "photos/A.txt", "photos/a.txt",
                                        "photos/b.txt", "photos/empty/", "photos/sub/", "photos/sub/c.txt"}));
    // For a bundle, in_bytes is the size of the packed form, paths and headers included, and not
    // the sum of the file sizes. Decoding the archive gives back exactly that packed form, and the
    // restore reports the same number as its out_bytes.
    EXPECT_EQ(ok.in_bytes, zomu_core::decode(read_all(archive)).size());

    // Restored beside it, everything comes back, hidden files and empty folders included.
    const JobOk back = expect_ok(run({archive}));
    EXPECT_EQ(back.saved, "5 files in " + dir.path.filename().string() + "/photos_files");
    EXPECT_EQ(back.open_dir, (dir.path / "photos_files").string());
    EXPECT_EQ(back.out_bytes, ok.in_bytes);
    EXPECT_EQ(tree_of(dir.path / "photos_files"),
              (std::vector<std::string>{"photos/", "photos/.hidden", "photos/A.txt", "photos/a.txt",
                                        "photos/b.txt", "photos/empty/", "photos/sub/", "photos/sub/c.txt"}));
    EXPECT_EQ(text_of(dir.path / "photos_files/photos/A.txt"), "A.txt");
    EXPECT_EQ(text_of(dir.path / "photos_files/photos/sub/c.txt"), "c");
}

TEST(ArchiveJob, FoldersOfEmptyFoldersCountNoFiles) {
    ScratchDir dir;
    fs::create_directories(dir.path / "tree" / "x" / "y");
    fs::create_directories(dir.path / "tree" / "z");
    const JobOk ok = expect_ok(run({dir / "tree"}));
    // The tree has four folders: tree, x, x/y and z. They are stored as members, so the restore
    // can recreate them, but the count in saved covers files alone.
    EXPECT_EQ(ok.saved, "0 files in " + dir.path.filename().string() + "/tree.zomu");
    fs::remove_all(dir.path / "tree");
    const JobOk back = expect_ok(run({dir / "tree.zomu"}));
    EXPECT_EQ(back.saved, "0 files in " + dir.path.filename().string() + "/tree_files");
    EXPECT_EQ(tree_of(dir.path / "tree_files"),
              (std::vector<std::string>{"tree/", "tree/x/", "tree/x/y/", "tree/z/"}));
}

// Two loose files with the same name in different folders. The archive lands in the first input's
// folder, so swapping the inputs would put it in b instead.
TEST(ArchiveJob, SeveralInputsGoToArchiveZomuBesideTheFirst) {
    ScratchDir dir;
    fs::create_directories(dir.path / "a");
    fs::create_directories(dir.path / "b");
    write_text(dir.path / "a" / "x.txt", "from a");
    write_text(dir.path / "b" / "x.txt", "from b");
    const JobOk ok = expect_ok(run({dir / "a/x.txt", dir / "b/x.txt"}));
    EXPECT_EQ(ok.saved, "2 files in a/archive.zomu");
    EXPECT_EQ(ok.open_dir, (dir.path / "a").string());
    const auto members = zomu_core::unpack(zomu_core::decode(read_all(dir.path / "a" / "archive.zomu")));
    ASSERT_TRUE(members.has_value());
    ASSERT_EQ(members->size(), 2u);
    // Loose inputs are stored under their last path component, so both members are called "x.txt".
    // Duplicates are kept, neither renamed nor merged.
    EXPECT_EQ((*members)[0].path, "x.txt");
    EXPECT_EQ((*members)[1].path, "x.txt");
    // With equal paths, the data is what tells the members apart, and it shows that they follow
    // the order of the inputs.
    EXPECT_EQ((*members)[0].data, bytes_of("from a"));
    EXPECT_EQ((*members)[1].data, bytes_of("from b"));
}

TEST(ArchiveJob, AnOutputThatIsAlsoAnInputIsReplacedAfterAllIsRead) {
    ScratchDir dir;
    write_text(dir / "one", "1");
    write_text(dir / "archive.zomu", "I was here first");
    const JobOk ok = expect_ok(run({dir / "archive.zomu", dir / "one"}));
    const auto members = zomu_core::unpack(zomu_core::decode(read_all(dir / "archive.zomu")));
    ASSERT_TRUE(members.has_value());
    // The first input is also the output path. Had the job opened or truncated the output before
    // reading its inputs, this member would have lost its original text.
    EXPECT_EQ((*members)[0].data, bytes_of("I was here first"));
    EXPECT_EQ(ok.saved, "2 files in " + dir.path.filename().string() + "/archive.zomu");
}

TEST(RestoreJob, MemberPathsLandInsideTheOutputFolder) {
    ScratchDir dir;
    // Paths are split at both kinds of slash; "." and empty pieces drop out, and ".." removes the
    // piece before it but stops at the output folder. So "a/../../b" goes a, nothing, nothing, b
    // and ends as "b", while "d\\e/../f" ends as "d/f". "../.." and "/./\\" come to nothing and
    // are skipped, which leaves four files: b, etc/x, c and d/f.
    const std::vector<zomu_core::BundleEntry> members = {
        {"a/../../b", bytes_of("b"), false},
        {"/etc/x", bytes_of("x"), false},
        {".\\c", bytes_of("c"), false},
        {"../..", bytes_of("skipped"), false},
        {"/./\\", {}, true},
        {"only/folder", {}, true},
        {"d\\e/../f", bytes_of("f"), false},
    };
    write_all(dir / "evil.zomu", zomu_core::encode(zomu_core::pack(members)));
    const JobOk ok = expect_ok(run({dir / "evil.zomu"}));
    EXPECT_EQ(ok.saved, "4 files in " + dir.path.filename().string() + "/evil_files");
    // The whole scratch folder is listed, not just evil_files, so a member that climbed one level
    // would show up beside the archive.
    EXPECT_EQ(tree_of(dir.path),
              (std::vector<std::string>{"evil.zomu", "evil_files/", "evil_files/b", "evil_files/c",
                                        "evil_files/d/", "evil_files/d/f", "evil_files/etc/",
                                        "evil_files/etc/x", "evil_files/only/", "evil_files/only/folder/"}));
    EXPECT_EQ(text_of(dir.path / "evil_files/etc/x"), "x");
}

TEST(RestoreJob, AnEmptyBundleCreatesNothing) {
    ScratchDir dir;
    write_all(dir / "none.zomu", zomu_core::encode(zomu_core::pack({})));
    const JobOk ok = expect_ok(run({dir / "none.zomu"}));
    // The message names none_files although it does not exist: without a member to write, the
    // output folder is not created, as the listing below confirms.
    EXPECT_EQ(ok.saved, "0 files in " + dir.path.filename().string() + "/none_files");
    EXPECT_EQ(tree_of(dir.path), std::vector<std::string>{"none.zomu"});
}

TEST(RestoreJob, ABundleCutShortIsOneFile) {
    ScratchDir dir;
    Bytes bundle = zomu_core::pack(std::vector<zomu_core::BundleEntry>{{"a.txt", bytes_of("hello"), false}});
    // The start of the bundle is still intact, so its opening bytes alone must not be enough to
    // treat it as one. With the last byte gone it does not unpack, and the decoded content is
    // restored under the plain name "cut" instead of into a cut_files folder.
    bundle.pop_back();
    write_all(dir / "cut.zomu", zomu_core::encode(bundle));
    const JobOk ok = expect_ok(run({dir / "cut.zomu"}));
    EXPECT_EQ(read_all(dir / "cut"), bundle);
    EXPECT_EQ(ok.out_bytes, bundle.size());
}

TEST(RestoreJob, ExistingFoldersAreReusedAndFilesReplaced) {
    ScratchDir dir;
    // The output folder exists beforehand, with one folder and one file that clash with members. A
    // folder member leaves what the existing folder holds alone; a file member overwrites.
    fs::create_directories(dir.path / "p_files" / "keep");
    write_text(dir.path / "p_files" / "keep" / "old", "stays");
    write_text(dir.path / "p_files" / "new", "replaced");
    const std::vector<zomu_core::BundleEntry> members = {{"keep", {}, true},
                                                         {"new", bytes_of("fresh"), false}};
    write_all(dir / "p.zomu", zomu_core::encode(zomu_core::pack(members)));
    expect_ok(run({dir / "p.zomu"}));
    EXPECT_EQ(text_of(dir.path / "p_files" / "keep" / "old"), "stays");
    EXPECT_EQ(text_of(dir.path / "p_files" / "new"), "fresh");

    // A member whose folder is a file cannot be written.
    write_text(dir.path / "q_files", "a file in the way");
    write_all(dir / "q.zomu", zomu_core::encode(zomu_core::pack(members)));
    EXPECT_EQ(expect_error(run({dir / "q.zomu"})), std::string("extract error: ") + std::strerror(ENOTDIR));
}

TEST(RestoreJob, AnOutputThatIsALinkIsReplacedWhereItPoints) {
    ScratchDir dir;
    fs::create_directories(dir.path / "real");
    write_text(dir.path / "real" / "target", "old");
    fs::create_symlink("real/target", dir.path / "r");
    write_all(dir / "r.zomu", zomu_core::encode(bytes_of("new")));
    expect_ok(run({dir / "r.zomu"}));
    // Renaming a finished file over "r" itself would have replaced the link with a regular file.
    // The link has to be followed first, so that the replacement happens at real/target.
    EXPECT_TRUE(fs::is_symlink(dir.path / "r"));
    EXPECT_EQ(text_of(dir.path / "real" / "target"), "new");
    // Finding nothing but target here also shows that no temporary file stayed behind in the
    // folder the link leads to.
    EXPECT_EQ(tree_of(dir.path / "real"), std::vector<std::string>{"target"});
}

TEST(ArchiveJob, InputsThatCannotBeReadNameThemselves) {
    ScratchDir dir;
    const std::string missing = dir / "nope";
    // The message has the form "read", the input as it was given, then the system's text for the
    // error.
    EXPECT_EQ(expect_error(run({missing})), "read " + missing + ": " + std::strerror(ENOENT));

    // The link itself exists, but reading goes through it to a target that does not, so the error
    // is the one for a missing file and names the link rather than the target.
    fs::create_symlink(dir.path / "gone", dir.path / "dangling");
    EXPECT_EQ(expect_error(run({dir / "dangling"})),
              "read " + (dir / "dangling") + ": " + std::strerror(ENOENT));

    // Inside a dropped folder, the error names the entry that failed: the input, then its path inside it.
    fs::create_directories(dir.path / "folder");
    fs::create_symlink(dir.path / "gone", dir.path / "folder" / "dangling");
    EXPECT_EQ(expect_error(run({dir / "folder"})),
              "read " + (dir / "folder") + "/dangling: " + std::strerror(ENOENT));
    // The trailing slash is dropped before the inner path is joined on, so the message has a
    // single slash before "dangling".
    EXPECT_EQ(expect_error(run({dir / "folder/"})),
              "read " + (dir / "folder") + "/dangling: " + std::strerror(ENOENT));

    // Opening a pipe for reading normally waits until a writer appears, and this one has none. The
    // job has to refuse it for its type; waiting on it would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(expect_error(run({dir / "pipe"})), "read " + (dir / "pipe") + ": not a regular file");

    // The link leads back to the scratch folder, which contains "folder" again: the walk goes
    // folder, up, folder. Without a check for ancestors it would keep descending.
    fs::create_directory_symlink(dir.path, dir.path / "folder" / "up");
    // Both dangling links must go before the next run. Entries are read in sorted order, so
    // "dangling" would fail before "up" in the folder, and before "folder" once the walk is inside
    // "up". The pipe can stay, since it sorts after "folder".
    fs::remove(dir.path / "folder" / "dangling");
    fs::remove(dir.path / "dangling");
    // A folder that is its own ancestor is named where the walk comes back to it.
    EXPECT_EQ(expect_error(run({dir / "folder"})),
              "read " + (dir / "folder") + "/up/folder: " + std::strerror(ELOOP));

    write_text(dir / "ok", "x");
    // One unreadable input fails the whole job, even after a good one. Nothing is saved for the
    // inputs that could be read, so archive.zomu must not exist.
    EXPECT_EQ(expect_error(run({dir / "ok", missing})), "read " + missing + ": " + std::strerror(ENOENT));
    EXPECT_FALSE(fs::exists(dir.path / "archive.zomu"));
}

// Pseudo-files (those of /proc) report a size of 0 but hold bytes: each is read whole when first opened, and
// its archive holds exactly what `cat` prints, alone, inside a folder, beside another input, and checked.
TEST(ArchiveJob, PseudoFilesAreArchivedWithWhatTheyHold) {
    ScratchDir dir;
    // The expected bytes come from the running system, since they differ between machines. The
    // file must also be non-empty, or an archive of nothing would pass.
    const CommandResult cat = run_command("cat /proc/version");
    ASSERT_EQ(cat.status, 0);
    ASSERT_FALSE(cat.out.empty());
    const Bytes version = bytes_of(cat.out);
    fs::create_directories(dir.path / "folder");
    // Links are used because an archive is written beside its input: beside the link that is the
    // scratch folder, whereas beside the real file it would be /proc.
    fs::create_symlink("/proc/version", dir.path / "version");
    fs::create_symlink("/proc/version", dir.path / "folder" / "version");
    write_text(dir / "other", "beside it");

    const JobOk single = expect_ok(run({dir / "version"}, true));
    EXPECT_TRUE(single.verified);
    // The size counts the bytes that were read. Trusting the size the file system reports would
    // give 0 here.
    EXPECT_EQ(single.in_bytes, version.size());
    EXPECT_EQ(zomu_core::decode(read_all(dir / "version.zomu")), version);

    for (const std::vector<std::string>& inputs :
         {std::vector<std::string>{dir / "folder"},
          std::vector<std::string>{dir / "other", dir / "version"}}) {
        // A single input is the folder case and takes the folder's name; two inputs go to
        // archive.zomu beside the first.
        const std::string output = inputs.size() == 1 ? dir / "folder.zomu" : dir / "archive.zomu";
        expect_ok(run(inputs, true));
        const auto members = zomu_core::unpack(zomu_core::decode(read_all(output)));
        ASSERT_TRUE(members.has_value());
        // The pseudo-file comes last in both bundles: after the folder's own entry in one, after
        // "other" in the other.
        EXPECT_EQ(members->back().data, version) << members->back().path;
    }

    // Beyond 16 MiB for all such files of a job, the job ends: /proc/self/pagemap yields far more.
    fs::create_symlink("/proc/self/pagemap", dir.path / "folder" / "map");
    EXPECT_EQ(expect_error(run({dir / "folder"})),
              "read " + (dir / "folder") + "/map: " + std::strerror(EFBIG));
    EXPECT_EQ(expect_error(run({dir / "folder/map"})),
              "read " + (dir / "folder/map") + ": " + std::strerror(EFBIG));
    // Reaching the limit partway through must not leave a shortened archive behind.
    EXPECT_FALSE(fs::exists(dir.path / "folder" / "map.zomu"));
}

// A name that is not valid UTF-8 is the bytes it is: the file given alone is archived beside itself under
// those bytes and restored under them; only what is shown turns them into text.
TEST(ArchiveJob, ANameThatIsNotUtf8KeepsItsBytes) {
    ScratchDir dir;
    // The byte E9 announces a longer UTF-8 sequence, but a "." follows it, so the name is invalid
    // as text. In saved that one byte is shown as the replacement character U+FFFD.
    const std::string name = "caf\xe9.txt";
    const Bytes content = sample_text(5000);
    write_all(dir / name, content);
    const JobOk shrunk = expect_ok(run({dir / name}));
    EXPECT_EQ(shrunk.saved, dir.path.filename().string() + "/caf\uFFFD.txt.zomu");
    EXPECT_EQ(shrunk.open_dir, dir.path.string());
    ASSERT_TRUE(fs::exists(dir / (name + ".zomu")));
    // With the original gone, the read at the end succeeds only if the restore wrote to the same
    // raw bytes and not to the name with the replacement character.
    fs::remove(dir / name);
    const JobOk restored = expect_ok(run({dir / (name + ".zomu")}));
    EXPECT_EQ(restored.saved, dir.path.filename().string() + "/caf\uFFFD.txt");
    EXPECT_EQ(read_all(dir / name), content);

    // In a folder of that name, the bundle's member paths are text; the archive goes beside the folder.
    fs::create_directories(dir.path / "d\xff");
    write_all(dir / "d\xff/x", content);
    expect_ok(run({dir / "d\xff"}));
    // The archive is opened under the raw byte FF, but the paths inside it have been converted, so
    // restoring this bundle would give a folder with a different name from the original.
    EXPECT_EQ(bundle_paths(dir / "d\xff.zomu"), (std::vector<std::string>{"d\uFFFD/", "d\uFFFD/x"}));
}

// The bytes of a bundle whose member paths are given as they stand, NUL bytes and all: what a hostile
// sender can put in an archive, though pack refuses it.
Bytes raw_bundle(const std::vector<std::pair<std::string, bool>>& members) {
    // The length is given because the marker begins and ends with NUL: 1 + 11 + 1 = 13 bytes.
    // Built from a plain C string, it would stop at the first NUL and be empty.
    Bytes out = bytes_of(std::string_view("\0ZOMUBUNDLE1\0", 13));
    // Appends the lowest `bytes` bytes of the value, least significant first: 258 in two bytes
    // becomes 02 01. Higher bytes are dropped silently, so a path length has to stay below 65536.
    const auto put = [&out](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    put(members.size(), 4);
    // A member is a two-byte path length, the path, a flag byte that is 1 for a folder, an
    // eight-byte data length and the data. The folder "photos" takes 2 + 6 + 1 + 8 = 17 bytes, its
    // data length being 0. Path lengths count embedded NULs, which is how they survive into the
    // bundle.
    for (const auto& [path, is_dir] : members) {
        put(path.size(), 2);
        out.insert(out.end(), path.begin(), path.end());
        out.push_back(is_dir ? 1 : 0);
        const std::string data = is_dir ? "" : "owned";
        put(data.size(), 8);
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

// A member path holding NUL cannot be written to any file system: the system call would see the name end
// at the NUL, and "..\0" would climb as "..". Such a bundle is no bundle: its content is restored as one
// file, no member is written, and the file the climb aimed at is untouched.
TEST(RestoreJob, MemberPathsHoldingNulWriteNoMember) {
    ScratchDir dir;
    write_text(dir / "victim.txt", "precious");
    std::string climb;
    // The explicit length 4 keeps the NUL in the piece. Forty steps are meant to exceed the depth
    // of the scratch folder; extra ".." steps at the root stay at the root, so the exact depth
    // does not matter.
    for (int i = 0; i < 40; ++i) climb += std::string_view("..\0/", 4);
    // The last piece already ends in a slash, so the leading one of the victim's absolute path is
    // left off.
    climb += (dir / "victim.txt").substr(1);
    // The lengths 7, 3 and 5 are the full sizes of the literals with the NUL counted; without them
    // the strings would end at "a" or "x".
    const struct {
        const char* name;
        std::vector<std::pair<std::string, bool>> members;
    } cases[] = {
        {"NUL pieces that climb to the victim", {{"photos", true}, {climb, false}}},
        {"NUL inside a name", {{std::string("a\0b.txt", 7), false}}},
        {"a folder named with NUL", {{std::string("x\0y", 3), true}, {std::string("x\0y/z", 5), false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bundle = raw_bundle(c.members);
        write_all(dir / "photos.zomu", zomu_core::encode(bundle));
        const JobOk ok = expect_ok(run({dir / "photos.zomu"}));
        EXPECT_EQ(ok.saved, dir.path.filename().string() + "/photos");
        // The output is the decoded bundle itself, byte for byte, under the archive's name without
        // ".zomu".
        EXPECT_EQ(read_all(dir / "photos"), bundle);
        EXPECT_EQ(text_of(dir / "victim.txt"), "precious");
        EXPECT_EQ(tree_of(dir.path), (std::vector<std::string>{"photos", "photos.zomu", "victim.txt"}));
        // The next round starts again from the archive and the victim alone, so its "photos"
        // cannot be a leftover from this one.
        fs::remove(dir.path / "photos");
    }
}

// A restore into a folder that already holds a regular file where a member's folder belongs: the job
// stops with "extract error: …" at that member, and what it wrote before stays.
TEST(RestoreJob, ARegularFileWhereAMembersFolderBelongs) {
    // In the first two rows the folder to create is x_files/sub, which is taken by the file, hence
    // EEXIST. In the third it is x_files/sub/deeper, where the file stands in the middle of the
    // path, hence ENOTDIR.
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

        const JobResult r = run({dir / "x.zomu"});
        // An assertion rather than an expectation, because std::get on the next line would throw
        // if the job had succeeded.
        ASSERT_TRUE(std::holds_alternative<zomu_core::Failure>(r)) << c.name;
        EXPECT_EQ(std::get<zomu_core::Failure>(r).message,
                  std::string("extract error: ") + std::strerror(c.err))
            << c.name;
        // "sub" without a trailing slash shows that it is still a regular file. There is no
        // rollback of a.txt, and no temporary file is left.
        EXPECT_EQ(tree_of(dir.path / "x_files"), (std::vector<std::string>{"a.txt", "sub"})) << c.name;
        EXPECT_EQ(text_of(dir.path / "x_files" / "a.txt"), "first") << c.name;
        EXPECT_EQ(text_of(dir.path / "x_files" / "sub"), "a file in the way") << c.name;
    }
}

}  // namespace
}  // namespace zomu_gui
