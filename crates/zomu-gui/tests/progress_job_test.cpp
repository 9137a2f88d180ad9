// A job's progress over a table of small inputs of every kind and their restores, both options on: read
// often from another thread, the fraction never goes back, is 1 only once the job has its result, and
// every reading says what the job is doing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "job_support.h"
#include "jobs/job.h"
#include "zomu_core.h"

namespace zomu_gui {
namespace {

using namespace zomu_test;
using zomu_test::write_all;

constexpr const char* PASSWORD = "pw";

struct Watched {
    JobOutcome outcome;
    std::vector<ProgressReading> readings;  // while the job ran
    ProgressReading last;                   // once it had returned
};

// Runs the job with a thread that reads its progress every 200 µs.
Watched watch(JobRequest request) {
    JobControl control;
    Watched w;
    std::atomic<bool> finished{false};
    std::thread reader([&] {
        while (!finished.load()) {
            w.readings.push_back(read_progress(control.progress));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    w.outcome = run_job(std::move(request), control);
    finished = true;
    reader.join();
    w.last = read_progress(control.progress);
    return w;
}

// Checks the readings of one job that should succeed; returns the phases seen.
std::set<JobPhase> expect_honest(const Watched& w, const std::string& name) {
    EXPECT_TRUE(std::holds_alternative<JobOk>(w.outcome)) << name;
    std::set<JobPhase> phases;
    double before = 0;
    bool midway = false;
    for (const ProgressReading& r : w.readings) {
        EXPECT_GE(r.fraction, before) << name << ": the fraction went back";
        EXPECT_LE(r.fraction, 1.0) << name;
        EXPECT_GE(static_cast<int>(r.phase), static_cast<int>(JobPhase::GETTING_READY)) << name;
        EXPECT_LE(static_cast<int>(r.phase), static_cast<int>(JobPhase::EXTRACTING)) << name;
        before = r.fraction;
        midway = midway || (r.fraction > 0 && r.fraction < 1);
        phases.insert(r.phase);
    }
    EXPECT_TRUE(midway) << name << ": no reading between 0 and 1";
    EXPECT_EQ(w.last.fraction, 1.0) << name << ": the job has its result";
    return phases;
}

// `size` bytes of zeros with some text in every MiB: several chunks, quick to encode.
Bytes sparse_text(std::size_t size) {
    Bytes bytes(size, 0);
    const Bytes text = sample_text(4096, 13);
    for (std::size_t at = 0; at + text.size() <= size; at += 1 << 20)
        std::copy(text.begin(), text.end(), bytes.begin() + at);
    return bytes;
}

TEST(ProgressJob, EveryKindOfInputAndItsRestoreProgressesHonestly) {
    ScratchDir dir;
    write_all(dir / "text.txt", sample_text(1 << 20, 5));
    write_all(dir / "chunks.bin", sparse_text(zomu_core::CHUNK_SIZE + (1 << 20)));
    const auto sox = run_command("sox -V1 -n -r 44100 -b 16 -c 2 " + quoted(dir / "tones.wav") +
                                 " synth 4 sine 440 pinknoise vol 0.4");
    ASSERT_EQ(sox.status, 0);
    fs::copy_file("/bin/ls", dir.path / "ls");
    write_all(dir / "random.bin", random_bytes(1 << 20, 3));
    fs::create_directory(dir.path / "many");
    for (int i = 0; i < 300; ++i) write_all(dir / ("many/f" + std::to_string(i)), sample_text(500 + i, i));

    const struct {
        const char* input;
        JobPhase form;  // a phase the archive job must show, besides shrinking
    } cases[] = {
        {"text.txt", JobPhase::SHRINKING},   {"chunks.bin", JobPhase::SHRINKING},
        {"tones.wav", JobPhase::AUDIO_FORM}, {"ls", JobPhase::EXECUTABLE_FORM},
        {"random.bin", JobPhase::SHRINKING}, {"many", JobPhase::SHRINKING},
    };
    const std::set<JobPhase> archive_phases = {
        JobPhase::GETTING_READY, JobPhase::SHRINKING, JobPhase::AUDIO_FORM, JobPhase::EXECUTABLE_FORM,
        JobPhase::CHECKING,      JobPhase::LOCKING,   JobPhase::WRITING};
    const std::set<JobPhase> restore_phases = {JobPhase::GETTING_READY, JobPhase::UNLOCKING,
                                               JobPhase::RESTORING, JobPhase::EXTRACTING, JobPhase::WRITING};
    for (const auto& c : cases) {
        const std::string input = dir / c.input;
        const std::set<JobPhase> shrunk = expect_honest(watch({{input}, true, true, PASSWORD}), c.input);
        for (JobPhase p : shrunk) EXPECT_TRUE(archive_phases.count(p)) << c.input << ": phase " << int(p);
        EXPECT_TRUE(shrunk.count(c.form)) << c.input << ": never showed phase " << int(c.form);
        EXPECT_TRUE(shrunk.count(JobPhase::CHECKING)) << c.input;

        fs::rename(input, input + ".original");
        const std::string archive = input + ".zomu";
        const std::set<JobPhase> restored = expect_honest(watch({{archive}, true, true, PASSWORD}), archive);
        for (JobPhase p : restored) EXPECT_TRUE(restore_phases.count(p)) << archive << ": phase " << int(p);
        EXPECT_TRUE(restored.count(JobPhase::RESTORING)) << archive;
    }
}

// A job that fails never reaches 1, however far it came.
TEST(ProgressJob, AFailedJobNeverReachesTheEnd) {
    ScratchDir dir;
    write_all(dir / "text.txt", sample_text(200000, 5));
    ASSERT_TRUE(std::holds_alternative<JobOk>(run_job({{dir / "text.txt"}, false, true, PASSWORD})));
    const Watched w = watch({{dir / "text.txt.zomu"}, false, true, "not the password"});
    ASSERT_TRUE(std::holds_alternative<zomu_core::Failure>(w.outcome));
    EXPECT_LT(w.last.fraction, 1.0);
    for (const ProgressReading& r : w.readings) EXPECT_LT(r.fraction, 1.0);
}

}  // namespace
}  // namespace zomu_gui
