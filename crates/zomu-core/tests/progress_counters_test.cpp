// The codec's progress counters, sampled from another thread while encode and then decode run on inputs
// of every kind: the chunks' work never goes backwards and ends exactly at its total, and the whole-file
// forms, and the restores of their blocks, count their passes while they run, not only when the call
// returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "meter.h"
#include "test_support.h"
#include "zomu_core.h"

namespace zomu_core {
namespace {

using zomu_test::ScratchDir;

struct Sample {
    std::uint64_t work, fed, total;
    std::uint8_t mode;
};

// `call` run with `progress`, whose counters another thread reads every 100 µs meanwhile.
template <typename Call>
std::vector<Sample> sampled(CodecProgress& progress, const Call& call) {
    std::vector<Sample> samples;
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done.load()) {
            samples.push_back({progress.work.load(), progress.whole_file_fed.load(),
                               progress.whole_file_total.load(), progress.whole_file_mode.load()});
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    call();
    done = true;
    sampler.join();
    return samples;
}

// Checks the whole-file counts of one sampled call: they never go back, never pass their total, and
// show only `form`'s mode; returns how many distinct counts were seen strictly between 0 and the total.
std::size_t check_passes(const std::vector<Sample>& samples, std::uint8_t form, const std::string& name) {
    std::set<std::uint64_t> midway;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        EXPECT_LE(s.fed, s.total) << name;
        if (i > 0) {
            EXPECT_GE(s.fed, samples[i - 1].fed) << name;
        }
        if (s.fed > 0 && s.fed < s.total) midway.insert(s.fed);
        EXPECT_TRUE(s.mode == 0 || s.mode == form) << name << ": mode " << int(s.mode);
    }
    return midway.size();
}

// `size` bytes of zeros with one byte in every 4 KiB changed: quick to compress, but no run.
Bytes sparse(std::size_t size) {
    Bytes bytes(size, 0);
    for (std::size_t at = 0; at < size; at += 4096) bytes[at] = static_cast<std::uint8_t>(at >> 12);
    return bytes;
}

// A 16-bit stereo WAV file that sox synthesises: `seconds` of tones and noise.
Bytes sox_wav(const ScratchDir& dir, int seconds) {
    const auto r =
        zomu_test::run_command("sox -V1 -n -r 44100 -c 2 -b 16 " + zomu_test::quoted(dir / "a.wav") +
                               " synth " + std::to_string(seconds) + " sine 440 pinknoise vol 0.5");
    EXPECT_EQ(r.status, 0) << r.out;
    return zomu_test::read_all(dir / "a.wav");
}

// Real executables laid end to end, /bin/ls first, to at least `size` bytes (or all of them): an input that
// is an executable, whose passes take a while, and for which the executable form beats the chunks (a
// program repeated would not: the chunks find the repeats).
Bytes executable(std::size_t size) {
    Bytes bytes;
    for (const char* program :
         {"/bin/ls", "/bin/tar", "/bin/bash", "/bin/cp", "/bin/grep", "/bin/sed", "/bin/mv"}) {
        if (bytes.size() >= size) break;
        const Bytes one = zomu_test::read_all(program);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

TEST(ProgressCounters, TheWorkNeverGoesBackAndEndsAtItsTotal) {
    const ScratchDir dir;
    const struct {
        const char* name;
        Bytes input;
        std::uint8_t form;  // the whole-file form that runs, 0 for none
    } cases[] = {
        {"text in one chunk", zomu_test::sample_text(1 << 20), 0},
        {"several chunks", sparse(CHUNK_SIZE + (1 << 20)), 0},
        {"a WAV recording", sox_wav(dir, 10), MODE_PCM16},
        {"an executable", executable(2 << 20), MODE_X86},
        {"random bytes", zomu_test::random_bytes(2 << 20), 0},
        {"runs", Bytes(CHUNK_SIZE + 4096, 0), 0},
        {"one byte", Bytes{7}, 0},
    };
    for (const auto& c : cases) {
        CodecProgress progress;
        Bytes archive;
        const std::vector<Sample> samples = sampled(progress, [&] {
            archive = encode(c.input, CodecOptions{2, &progress});
        });
        const std::uint64_t total = WORK_PER_BYTE * c.input.size();
        EXPECT_EQ(progress.work.load(), total) << c.name;
        EXPECT_EQ(progress.bytes.load(), c.input.size()) << c.name;
        EXPECT_EQ(progress.whole_file_mode.load(), 0) << c.name;
        bool form_seen = false;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            ASSERT_LE(samples[i].work, total) << c.name;
            if (i > 0) {
                ASSERT_GE(samples[i].work, samples[i - 1].work) << c.name;
            }
            form_seen = form_seen || (c.form != 0 && samples[i].mode == c.form);
        }
        const std::size_t encoding_midway = check_passes(samples, c.form, c.name);

        // The archive restored: a whole-file block counts its passes as the decoder and the inverse make
        // them, out of what it restores and an eighth more for the inverse.
        CodecProgress restoring;
        Bytes back;
        const std::vector<Sample> restore_samples = sampled(restoring, [&] {
            back = decode(archive, CodecOptions{2, &restoring});
        });
        EXPECT_EQ(back, c.input) << c.name;
        EXPECT_EQ(restoring.bytes.load(), c.input.size()) << c.name;
        EXPECT_EQ(restoring.whole_file_mode.load(), 0) << c.name;
        EXPECT_EQ(restoring.whole_file_fed.load(), restoring.whole_file_total.load()) << c.name;
        const std::size_t restoring_midway =
            check_passes(restore_samples, c.form, c.name + std::string(", restored"));
        if (c.form == 0) {
            EXPECT_EQ(progress.whole_file_total.load(), 0u) << c.name;
            EXPECT_EQ(restoring.whole_file_total.load(), 0u) << c.name;
        } else {
            EXPECT_GT(progress.whole_file_total.load(), c.input.size() / 2) << c.name;
            EXPECT_EQ(progress.whole_file_fed.load(), progress.whole_file_total.load()) << c.name;
            EXPECT_GE(encoding_midway, 1u) << c.name << ": the form's count did not move while it ran";
            EXPECT_TRUE(form_seen) << c.name << ": the form was never seen running";
            // The encoder chose the form's block for these inputs; its restore expects both of its passes.
            // An executable's side stream adds its lists and bitmap to what the code stream restores.
            const std::uint64_t both = c.input.size() + c.input.size() / INVERSE_PASS_BYTES_PER_UNIT;
            EXPECT_GE(restoring.whole_file_total.load(), both * 9 / 10) << c.name;
            EXPECT_LE(restoring.whole_file_total.load(), both + c.input.size() / 8) << c.name;
            EXPECT_GE(restoring_midway, 3u) << c.name << ": the block's restore counted too few steps";
        }
    }
}

// encode_to counts the same work as encode, and nothing of the whole-file forms.
TEST(ProgressCounters, TheStreamCountsTheChunksWork) {
    const Bytes input = sparse(CHUNK_SIZE + 5000);
    CodecProgress progress;
    std::size_t at = 0;
    const ChunkSource source = [&](InputChunk& chunk) {
        if (at == input.size()) return false;
        chunk.bytes = ByteView(input).subspan(at, std::min(CHUNK_SIZE, input.size() - at));
        at += chunk.bytes.size();
        return true;
    };
    encode_to(
        input.size(), source, [](ByteView) {}, CodecOptions{2, &progress});
    EXPECT_EQ(progress.work.load(), WORK_PER_BYTE * input.size());
    EXPECT_EQ(progress.whole_file_total.load(), 0u);
}

}  // namespace
}  // namespace zomu_core
