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

// How many distinct fractions the readings show while the job is in `phase`.
std::size_t distinct_in(const Watched& w, JobPhase phase) {
    std::set<double> seen;
    for (const ProgressReading& r : w.readings)
        if (r.phase == phase) seen.insert(r.fraction);
    return seen.size();
}

// Real executables laid end to end, /bin/ls first, to at least `size` bytes (or all of them): an input that
// is an executable, whose passes take a while, and for which the executable form beats the chunks (a
// program repeated would not: the chunks find the repeats).
Bytes executable(std::size_t size) {
    Bytes bytes;
    for (const char* program :
         {"/bin/ls", "/bin/tar", "/bin/bash", "/bin/cp", "/bin/grep", "/bin/sed", "/bin/mv"}) {
        if (bytes.size() >= size) break;
        const Bytes one = read_all(program);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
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
                                 " synth 10 sine 440 pinknoise vol 0.4");
    ASSERT_EQ(sox.status, 0);
    // A RIFF WAVE that the audio form does not take.
    const auto sox8 = run_command("sox -V1 -n -r 44100 -b 8 -c 2 " + quoted(dir / "bytes.wav") +
                                  " synth 5 sine 440 pinknoise vol 0.4");
    ASSERT_EQ(sox8.status, 0);
    write_all(dir / "ls", executable(2 << 20));
    write_all(dir / "random.bin", random_bytes(1 << 20, 3));
    fs::create_directory(dir.path / "many");
    for (int i = 0; i < 300; ++i) write_all(dir / ("many/f" + std::to_string(i)), sample_text(500 + i, i));

    const struct {
        const char* input;
        JobPhase form;    // a phase the archive job must show, besides shrinking
        bool whole_file;  // restored from one whole-file block, which must count its passes as it goes
    } cases[] = {
        {"text.txt", JobPhase::SHRINKING, false},   {"chunks.bin", JobPhase::SHRINKING, false},
        {"tones.wav", JobPhase::AUDIO_FORM, true},  {"ls", JobPhase::EXECUTABLE_FORM, true},
        {"random.bin", JobPhase::SHRINKING, false}, {"many", JobPhase::SHRINKING, false},
        {"bytes.wav", JobPhase::SHRINKING, false},
    };
    const std::set<JobPhase> archive_phases = {
        JobPhase::GETTING_READY, JobPhase::SHRINKING, JobPhase::AUDIO_FORM, JobPhase::EXECUTABLE_FORM,
        JobPhase::CHECKING,      JobPhase::LOCKING,   JobPhase::WRITING};
    const std::set<JobPhase> restore_phases = {JobPhase::GETTING_READY, JobPhase::UNLOCKING,
                                               JobPhase::RESTORING, JobPhase::EXTRACTING, JobPhase::WRITING};
    for (const auto& c : cases) {
        const std::string input = dir / c.input;
        const Watched shrinking = watch({{input}, true, true, PASSWORD});
        const std::set<JobPhase> shrunk = expect_honest(shrinking, c.input);
        for (JobPhase p : shrunk) EXPECT_TRUE(archive_phases.count(p)) << c.input << ": phase " << int(p);
        EXPECT_TRUE(shrunk.count(c.form)) << c.input << ": never showed phase " << int(c.form);
        EXPECT_TRUE(shrunk.count(JobPhase::CHECKING)) << c.input;

        fs::rename(input, input + ".original");
        const std::string archive = input + ".zomu";
        const Watched restoring = watch({{archive}, true, true, PASSWORD});
        const std::set<JobPhase> restored = expect_honest(restoring, archive);
        for (JobPhase p : restored) EXPECT_TRUE(restore_phases.count(p)) << archive << ": phase " << int(p);
        EXPECT_TRUE(restored.count(JobPhase::RESTORING)) << archive;
        if (c.whole_file) {
            // The block is restored whole before any of it is handed on: without its passes counted, the
            // fraction would stand still for the whole decode, in the check as in the restore.
            EXPECT_GE(distinct_in(shrinking, JobPhase::CHECKING), 3u) << c.input << ": the check stood still";
            EXPECT_GE(distinct_in(restoring, JobPhase::RESTORING), 3u)
                << archive << ": the restore stood still";
        }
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
