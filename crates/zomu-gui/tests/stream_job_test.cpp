// The jobs as streams: archives byte for byte those of the whole-buffer codec, inputs that change under the
// job, the check against the inputs read again, the lock's tag checked before anything is decoded, and a
// job asked to stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "job_support.h"
#include "jobs/job.h"
#include "jobs/job_phases.h"
#include "jobs/test_hooks.h"
#include "zomu_core.h"

namespace zomu_gui {
namespace {

using namespace zomu_test;
using zomu_test::write_all;  // beside the jobs' own write_all of a descriptor

const std::string SOURCE = ZOMU_SOURCE_DIR;

JobOk expect_ok(const JobOutcome& r) {
    if (const auto* failure = std::get_if<zomu_core::Failure>(&r))
        ADD_FAILURE() << "job failed: " << failure->message;
    if (std::holds_alternative<JobCancelled>(r)) ADD_FAILURE() << "job cancelled";
    if (const auto* ok = std::get_if<JobOk>(&r)) return *ok;
    return {};
}

std::string expect_error(const JobOutcome& r) {
    if (const auto* failure = std::get_if<zomu_core::Failure>(&r)) return failure->message;
    ADD_FAILURE() << "the job did not fail";
    return {};
}

JobOutcome run(std::vector<std::string> inputs, bool verify = false, std::string password = "") {
    JobControl control;
    const bool lock = !password.empty();
    return run_job({std::move(inputs), verify, lock, std::move(password)}, control);
}

// Sets a hook for the length of a scope.
template <typename Hook>
struct HookFor {
    Hook& hook;
    HookFor(Hook& hook, Hook value) : hook(hook) { hook = value; }
    ~HookFor() { hook = nullptr; }
};

// A real folder (the codec's sources) with a generated file large enough that chunks of the bundle end
// inside members and members span chunks: the archive job's output, plain, checked or locked, is the
// whole-buffer codec's archive of pack() of the same entries.
TEST(StreamJob, ArchivesAreTheWholeBufferCodecsByteForByte) {
    ScratchDir dir;
    const fs::path tree = dir.path / "tree";
    fs::create_directories(tree);
    fs::copy(SOURCE + "/crates/zomu-core/src/lib", tree / "lib", fs::copy_options::recursive);
    Bytes middle(zomu_core::CHUNK_SIZE + 4321, 0);  // cheap to compress, and the first chunk ends inside it
    std::copy_n(sample_text(100000, 3).begin(), 100000, middle.begin() + 5000000);
    write_all(tree / "lib" / "middle.bin", middle);
    fs::create_directories(tree / "empty");
    fs::copy_file("/bin/true", tree / "true");
    std::vector<zomu_core::BundleEntry> entries;
    entries_of(tree, "tree", entries);
    const Bytes expected = zomu_core::encode(zomu_core::pack(entries));

    const struct {
        const char* name;
        bool verify;
        const char* password;
    } cases[] = {{"plain", false, ""}, {"checked", true, ""}, {"locked", false, "pw"}, {"both", true, "pw"}};
    for (const auto& c : cases) {
        fs::remove(dir / "tree.zomu");
        const JobOk ok = expect_ok(run({tree}, c.verify, c.password));
        const Bytes written = read_all(dir / "tree.zomu");
        EXPECT_EQ(ok.out_bytes, written.size()) << c.name;
        EXPECT_EQ(ok.in_bytes, zomu_core::pack(entries).size()) << c.name;
        expect_archive_is(written, expected, c.password, c.name);
        EXPECT_EQ(tree_of(dir.path).size(), tree_of(tree).size() + 2) << c.name;  // tree/, tree.zomu
    }

    // And back: the restored folder holds what the tree held.
    fs::rename(tree, dir.path / "original");
    expect_ok(run({dir / "tree.zomu"}, false, "pw"));
    std::vector<zomu_core::BundleEntry> restored;
    entries_of(dir.path / "tree_files" / "tree", "tree", restored);
    ASSERT_EQ(restored.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(restored[i].path, entries[i].path);
        EXPECT_TRUE(restored[i].data == entries[i].data) << entries[i].path;
    }
}

// A file whose data ends just short of a chunk's end, followed by so many empty members that their fields
// overrun the room kept past the chunk: they go on into the next chunk, byte for byte as encode cuts them.
TEST(StreamJob, FieldsPastAFullChunkGoOnIntoTheNext) {
    ScratchDir dir;
    const fs::path tree = dir.path / "t";
    fs::create_directories(tree / "b");
    const std::uint64_t before_data = zomu_core::bundle_size(
        std::vector<zomu_core::BundleEntryHead>{{"t", true, 0}, {"t/a.bin", false, 0}});
    write_all(tree / "a.bin", Bytes(zomu_core::CHUNK_SIZE - 10 - before_data, 7));
    for (int i = 0; i < 2000; ++i)
        write_all(tree / "b" / (std::to_string(i) + std::string(200, 'e')), Bytes{});
    std::vector<zomu_core::BundleEntry> entries;
    entries_of(tree, "t", entries);
    const Bytes bundle = zomu_core::pack(entries);
    ASSERT_GT(bundle.size(), zomu_core::CHUNK_SIZE + (256 << 10));  // well past the room kept
    for (const bool verify : {false, true}) {
        fs::remove(dir / "t.zomu");
        expect_ok(run({tree}, verify));
        EXPECT_TRUE(read_all(dir / "t.zomu") == zomu_core::encode(bundle)) << (verify ? "checked" : "plain");
    }
}

// Single files: streamed ones, and a WAV and an executable, which are held whole for their whole-file
// forms; each archive is encode's, and each restores.
TEST(StreamJob, SingleFilesAreTheWholeBufferCodecsByteForByte) {
    ScratchDir dir;
    const auto sox = run_command("sox -V1 -n -r 8000 -b 16 -c 1 " + quoted(dir / "tone.wav") +
                                 " synth 3 sine 440 vol 0.5");
    ASSERT_EQ(sox.status, 0);
    fs::copy_file("/bin/true", dir.path / "true");
    write_all(dir / "text", sample_text(300000, 5));
    write_all(dir / "empty", Bytes{});
    write_all(dir / "short", bytes_of("RIFF"));
    for (const char* name : {"tone.wav", "true", "text", "empty", "short"}) {
        const Bytes content = read_all(dir / name);
        for (const bool verify : {false, true}) {
            fs::remove(dir / (std::string(name) + ".zomu"));
            expect_ok(run({dir / name}, verify));
            EXPECT_TRUE(read_all(dir / (std::string(name) + ".zomu")) == zomu_core::encode(content))
                << name << (verify ? ", checked" : "");
        }
        fs::remove(dir / name);
        expect_ok(run({dir / (std::string(name) + ".zomu")}));
        EXPECT_TRUE(read_all(dir / name) == content) << name;
    }
}

// Sets the modification time of `path` far in the past, as for any file not written a moment ago, so
// that a change made by the test moves it even within the file system's timestamp granularity.
void age(const fs::path& path) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The file the change cases below act on, and the one they put in its place.
fs::path victim;
fs::path replacement;

void append_to_victim() {
    std::FILE* f = std::fopen(victim.c_str(), "ab");
    std::fputs(" and more", f);
    std::fclose(f);
}
void shrink_victim() {
    fs::resize_file(victim, 10);
}
void remove_victim() {
    fs::remove(victim);
}
// A new file renamed over the victim's name: another inode, and longer.
void rename_over_victim() {
    fs::rename(replacement, victim);
}
// The same size, other bytes, written into the victim itself: only its times tell.
void rewrite_victim() {
    std::FILE* f = std::fopen(victim.c_str(), "r+b");
    std::fseek(f, static_cast<long>(fs::file_size(victim) - 4096), SEEK_SET);
    const std::string other(4096, '#');
    std::fwrite(other.data(), 1, other.size(), f);
    std::fclose(f);
}
// What `cp` does over an existing file: empties it and writes the new bytes into it.
void copy_over_victim() {
    ASSERT_EQ(std::system(("cp " + quoted(replacement.string()) + " " + quoted(victim.string())).c_str()), 0);
}

struct Change {
    const char* name;
    void (*make)();
};
const Change CHANGES[] = {
    {"grew", append_to_victim},           {"shrank", shrink_victim},     {"vanished", remove_victim},
    {"renamed over", rename_over_victim}, {"rewritten", rewrite_victim}, {"copied over", copy_over_victim},
};

// Any change of a file between the walk and its reading ends the job with "read {path}: file changed
// while it was read", the path being the input or, inside a folder, the entry that changed; nothing is
// written. The same for a single input, a folder's member, and one of several inputs.
TEST(StreamJob, FilesThatChangeAfterTheWalk) {
    static const Change* change = nullptr;
    const std::string changed = "file changed while it was read";
    for (const char* shape : {"single", "folder", "several"}) {
        for (const Change& c : CHANGES) {
            SCOPED_TRACE(std::string(shape) + ", " + c.name);
            ScratchDir dir;
            fs::create_directories(dir.path / "in");
            write_text(dir.path / "in" / "a", "first");
            write_text(dir.path / "in" / "b", std::string(100000, 'x'));
            write_text(dir.path / "longer", std::string(200000, 'y'));
            victim = dir.path / "in" / "b";
            replacement = dir.path / "longer";
            age(victim);
            const std::string shape_name = shape;
            const std::vector<std::string> inputs =
                shape_name == "single"   ? std::vector<std::string>{victim.string()}
                : shape_name == "folder" ? std::vector<std::string>{dir / "in"}
                                         : std::vector<std::string>{dir / "in/a", victim.string()};
            const std::vector<std::string> before = tree_of(dir.path);
            change = &c;
            JobOutcome r;
            {
                HookFor hook(
                    after_temporary_opens, +[](int) { change->make(); });
                r = run(inputs);
            }
            EXPECT_EQ(expect_error(r), "read " + victim.string() + ": " + changed);
            EXPECT_FALSE(fs::exists(shape_name == "single"   ? victim.string() + ".zomu"
                                    : shape_name == "folder" ? dir / "in.zomu"
                                                             : dir / "in/archive.zomu"));
            // Only the change itself shows: nothing of the job is left, not even a hidden temporary.
            std::vector<std::string> expected = before;
            if (c.make == rename_over_victim) std::erase(expected, std::string("longer"));
            if (c.make == remove_victim) std::erase(expected, std::string("in/b"));
            EXPECT_EQ(tree_of(dir.path), expected);
        }
    }
}

// A file that changes in the middle of its reading, its first bytes already on their way into the
// archive: the job ends with the same text when the file's last byte has been read, and writes nothing.
// The changes are real file-system changes, made by the test between two reads of the job.
TEST(StreamJob, FilesThatChangeWhileTheyAreRead) {
    static const Change* change = nullptr;
    static bool done = false;
    const std::string changed = "file changed while it was read";
    const std::uintmax_t size = 3 * zomu_core::CHUNK_SIZE - 12345;  // several reads of the file
    const Change mid_read[] = {{"rewritten", rewrite_victim},
                               {"copied over", copy_over_victim},
                               {"grew", append_to_victim},
                               {"shrank", shrink_victim}};
    for (const bool folder : {false, true}) {
        for (const Change& c : mid_read) {
            SCOPED_TRACE(std::string(folder ? "folder, " : "single, ") + c.name);
            ScratchDir dir;
            fs::create_directories(dir.path / "in");
            write_text(dir.path / "in" / "a", "first");
            victim = dir.path / "in" / "big";
            replacement = dir.path / "other";
            write_text(replacement, std::string(1000, 'z'));
            fs::resize_file(replacement, size);
            {
                std::FILE* f = std::fopen(victim.c_str(), "wb");
                std::fclose(f);
            }
            fs::resize_file(victim, size);
            age(victim);
            const std::string input = folder ? dir / "in" : victim.string();
            change = &c;
            done = false;
            JobOutcome r;
            {
                HookFor hook(
                    after_input_read, +[](const std::string& path) {
                        if (done || path != victim.string()) return;
                        done = true;
                        change->make();
                    });
                r = run({input});
            }
            EXPECT_TRUE(done) << "the job never read the victim";
            EXPECT_EQ(expect_error(r), "read " + victim.string() + ": " + changed);
            EXPECT_EQ(tree_of(dir.path), (std::vector<std::string>{"in/", "in/a", "in/big", "other"}));
        }
    }
}

// "Double-check" compares the written archive with the inputs read again: an input changed in between
// fails the check, and nothing is written.
TEST(StreamJob, TheCheckReadsTheInputsAgain) {
    static fs::path victim;
    ScratchDir dir;
    const Bytes content = sample_text(300000);
    for (const char* password : {"", "pw"}) {
        victim = dir.path / "doc";
        write_all(victim, content);
        JobOutcome r;
        {
            HookFor hook(
                before_check, +[] {
                    std::FILE* f = std::fopen(victim.c_str(), "r+b");
                    std::fputc('#', f);
                    std::fclose(f);
                });
            r = run({victim}, true, password);
        }
        EXPECT_EQ(expect_error(r),
                  "SAFE check FAILED — 300000 bytes in, 300000 bytes back after round-trip; "
                  "output NOT written");
        EXPECT_EQ(tree_of(dir.path), std::vector<std::string>{"doc"});
    }
}

// The lock's tag is checked before any byte is decoded: a locked archive with its last byte flipped writes
// nothing, neither the restored file nor anything left behind.
TEST(StreamJob, ALockedArchiveIsAuthenticatedBeforeItIsDecoded) {
    ScratchDir dir;
    write_all(dir / "doc", sample_text(200000));
    expect_ok(run({dir / "doc"}, false, "pw"));
    fs::remove(dir / "doc");
    Bytes locked = read_all(dir / "doc.zomu");
    locked.back() ^= 1;
    write_all(dir / "doc.zomu", locked);
    EXPECT_EQ(expect_error(run({dir / "doc.zomu"}, false, "pw")), "wrong password or corrupted archive");
    EXPECT_EQ(tree_of(dir.path), std::vector<std::string>{"doc.zomu"});
}

// ---- Cancel

// Runs the job, with a thread of its own that asks it to stop once `when` holds for its progress.
template <typename When>
JobOutcome run_and_cancel(JobRequest request, When when, JobControl& control) {
    std::atomic<bool> finished{false};
    std::thread watcher([&] {
        while (!finished.load()) {
            if (when(control.progress)) {
                control.cancel = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    JobOutcome r = run_job(std::move(request), control);
    finished = true;
    watcher.join();
    return r;
}

template <typename When>
JobOutcome run_and_cancel(JobRequest request, When when) {
    JobControl control;
    return run_and_cancel(std::move(request), when, control);
}

bool cancelled_with_nothing_written(const JobOutcome& r) {
    const auto* cancelled = std::get_if<JobCancelled>(&r);
    return cancelled != nullptr && !cancelled->files_written.has_value();
}

// 40 MiB, mostly zeros: quick to encode, long enough to be stopped in every stage.
Bytes long_input(unsigned seed) {
    Bytes big(40 << 20, 0);
    const Bytes text = sample_text(64 << 10, seed);
    for (std::size_t at = 0; at < big.size(); at += 1 << 20)
        std::copy(text.begin(), text.end(), big.begin() + at);
    return big;
}

TEST(CancelJob, AnArchiveStoppedAtAnyStageWritesNothing) {
    ScratchDir dir;
    write_all(dir / "big", long_input(9));
    const auto in_stage = [](JobStage stage) {
        return [stage](const JobProgress& p) {
            return p.stage.load() == stage && (p.done.load() > 0 || p.codec.work.load() > 0);
        };
    };
    const struct {
        const char* name;
        bool verify;
        const char* password;
        std::function<bool(const JobProgress&)> when;
    } cases[] = {
        {"at once", false, "", [](const JobProgress&) { return true; }},
        {"while shrinking", false, "", in_stage(JobStage::SHRINKING)},
        {"while shrinking and locking", false, "pw", in_stage(JobStage::SHRINKING)},
        {"while checking", true, "", in_stage(JobStage::CHECKING)},
        {"while checking a locked archive", true, "pw", in_stage(JobStage::CHECKING)},
    };
    for (const auto& c : cases) {
        const JobOutcome r =
            run_and_cancel({{dir / "big"}, c.verify, *c.password != '\0', c.password}, c.when);
        EXPECT_TRUE(cancelled_with_nothing_written(r)) << c.name;
        EXPECT_EQ(tree_of(dir.path), std::vector<std::string>{"big"}) << c.name;
    }
}

TEST(CancelJob, ARestoreStoppedWritesNothing) {
    static JobControl* control = nullptr;
    ScratchDir dir;
    const Bytes content = long_input(11);
    write_all(dir / "big", content);
    for (const char* password : {"", "pw"}) {
        fs::remove(dir / "big.zomu");
        expect_ok(run({dir / "big"}, false, password));
        // The request arrives as the restored file's temporary opens, with the first piece decoded (and a
        // locked archive opened into its scratch file).
        JobControl job_control;
        control = &job_control;
        JobOutcome r;
        {
            HookFor hook(
                after_temporary_opens, +[](int) { control->cancel = true; });
            r = run_job({{dir / "big.zomu"}, false, false, password}, job_control);
        }
        EXPECT_TRUE(cancelled_with_nothing_written(r)) << password;
        EXPECT_TRUE(read_all(dir / "big") == content) << password;  // the file there is untouched
        EXPECT_EQ(tree_of(dir.path), (std::vector<std::string>{"big", "big.zomu"})) << password;
    }
}

// A bundle restore stops between members: those written stay, whole, and are counted; the rest are absent.
TEST(CancelJob, ABundleRestoreKeepsTheMembersWritten) {
    static std::atomic<int> opened{0};
    static JobControl* control = nullptr;
    ScratchDir dir;
    std::vector<zomu_core::BundleEntry> members{{"box", {}, true}};
    for (int i = 0; i < 10; ++i)
        members.push_back({"box/f" + std::to_string(i), sample_text(1000, i), false});
    write_all(dir / "box.zomu", zomu_core::encode(zomu_core::pack(members)));

    JobControl job_control;
    control = &job_control;
    opened = 0;
    JobOutcome r;
    {
        // The fourth member's temporary opens: the request arrives while that member is written.
        HookFor hook(
            after_temporary_opens, +[](int) {
                if (++opened == 4) control->cancel = true;
            });
        r = run_job({{dir / "box.zomu"}, false, false, ""}, job_control);
    }
    const auto* cancelled = std::get_if<JobCancelled>(&r);
    ASSERT_NE(cancelled, nullptr);
    ASSERT_TRUE(cancelled->files_written.has_value());
    EXPECT_EQ(*cancelled->files_written, 4u);
    EXPECT_EQ(tree_of(dir.path / "box_files"),
              (std::vector<std::string>{"box/", "box/f0", "box/f1", "box/f2", "box/f3"}));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(read_all(dir.path / "box_files" / "box" / ("f" + std::to_string(i))) ==
                    members[1 + i].data);
}

// A single WAV or executable is read, encoded, checked, locked and written whole, and its archive (one
// whole-file block) is restored whole: each of those steps stops when asked, and nothing is written. The
// request comes from a thread as soon as the job enters the stage, and at the latest as the output's
// temporary opens, so that it always arrives before the output could take its name.
JobOutcome run_and_cancel_in(JobRequest request, JobStage stage) {
    static std::atomic<bool>* cancel = nullptr;
    JobControl control;
    cancel = &control.cancel;
    const HookFor hook(
        after_temporary_opens, +[](int) { *cancel = true; });
    return run_and_cancel(
        std::move(request), [stage](const JobProgress& p) { return p.stage.load() == stage; }, control);
}

TEST(CancelJob, AWholeFileJobStoppedAtAnyStepWritesNothing) {
    ScratchDir dir;
    // 6 s of a tone in noise on two channels: 1 MB of samples, whose audio form wins.
    const auto sox = run_command("sox -V1 -n -r 44100 -b 16 -c 2 " + quoted(dir / "tones.wav") +
                                 " synth 6 sine 440 pinknoise tremolo 3 40 vol 0.4");
    ASSERT_EQ(sox.status, 0);
    fs::copy_file("/bin/bash", dir.path / "bash");
    const struct {
        const char* input;
        std::uint8_t mode;  // of the archive's one block
    } files[] = {{"tones.wav", zomu_core::MODE_PCM16}, {"bash", zomu_core::MODE_X86}};
    for (const auto& f : files) {
        const std::string input = dir / f.input;
        const std::string archive = input + ".zomu";
        const std::string locked = input + ".locked.zomu";
        const Bytes content = read_all(input);
        expect_ok(run({input}, false, "pw"));
        fs::rename(archive, locked);
        expect_ok(run({input}));
        const Bytes archive_bytes = read_all(archive);
        ASSERT_GT(archive_bytes.size(), zomu_core::ARCHIVE_HEADER_LEN);
        EXPECT_EQ(archive_bytes[zomu_core::ARCHIVE_HEADER_LEN], f.mode) << f.input;
        const auto before = tree_of(dir.path);
        const Bytes locked_bytes = read_all(locked);

        const struct {
            const char* name;
            JobRequest request;
            JobStage stage;
        } cases[] = {
            {"archive", {{input}, false, false, ""}, JobStage::WHOLE_FILE},
            {"check", {{input}, true, false, ""}, JobStage::CHECKING},
            {"lock", {{input}, false, true, "pw"}, JobStage::LOCKING},
            {"write", {{input}, false, false, ""}, JobStage::WRITING},
            {"restore", {{archive}, false, false, ""}, JobStage::RESTORING},
            {"restore a locked archive", {{locked}, false, true, "pw"}, JobStage::RESTORING},
        };
        for (const auto& c : cases) {
            const std::string what = std::string(f.input) + ", " + c.name;
            EXPECT_TRUE(cancelled_with_nothing_written(run_and_cancel_in(c.request, c.stage))) << what;
            EXPECT_EQ(tree_of(dir.path), before) << what;
            EXPECT_TRUE(read_all(input) == content) << what;
            EXPECT_TRUE(read_all(archive) == archive_bytes) << what;
            EXPECT_TRUE(read_all(locked) == locked_bytes) << what;
        }
    }
}

// A job told not to publish leaves its progress as it was and gives the same result and the same bytes.
TEST(JobProgress, AnUnpublishedJobLeavesItAsItWasAndDoesTheSame) {
    ScratchDir dir;
    write_all(dir / "text", sample_text(1 << 20, 21));
    for (const auto& [input, output] : {std::pair<std::string, std::string>{dir / "text", dir / "text.zomu"},
                                        {dir / "text.zomu", dir / "text"}}) {
        JobOk results[2];
        Bytes written[2];
        for (const bool publish : {true, false}) {
            JobControl control;
            publish_progress = publish;
            results[publish] = expect_ok(run_job({{input}, true, false, ""}, control));
            publish_progress = true;
            written[publish] = read_all(output);
            if (!publish) {
                EXPECT_EQ(control.progress.stage.load(), JobStage::STARTING) << input;
                EXPECT_EQ(control.progress.done.load(), 0u) << input;
                EXPECT_EQ(control.progress.total.load(), 0u) << input;
            } else {
                EXPECT_EQ(read_progress(control.progress).fraction, 1.0) << input;
            }
        }
        EXPECT_TRUE(written[0] == written[1]) << input;
        EXPECT_EQ(results[0].saved, results[1].saved) << input;
        EXPECT_EQ(results[0].in_bytes, results[1].in_bytes) << input;
        EXPECT_EQ(results[0].out_bytes, results[1].out_bytes) << input;
        EXPECT_EQ(results[0].out_bytes, written[0].size()) << input;
    }
}

// Where a job streams, the reading and writing done on the job's thread inside the codec's calls counts as
// file work, moved out of the codec's time: no phase is counted twice, so none is below 0 and together
// they make at most the whole.
TEST(JobPhases, AStreamingJobsFileWorkIsApartFromTheCodec) {
    ScratchDir dir;
    fs::create_directories(dir.path / "in");
    for (int i = 0; i < 3; ++i) write_all(dir.path / "in" / ("f" + std::to_string(i)), Bytes(12 << 20, 0));
    for (const std::string& input : {dir / "in", dir / "in.zomu"}) {
        JobControl control;
        JobPhases phases;
        expect_ok(run_job_phased({{input}, false, false, ""}, control, phases));
        for (const double part : {phases.gather, phases.pack, phases.codec, phases.write})
            EXPECT_GE(part, 0) << input;
        EXPECT_LE(phases.gather + phases.pack + phases.codec + phases.write, phases.total) << input;
    }
}

}  // namespace
}  // namespace zomu_gui
