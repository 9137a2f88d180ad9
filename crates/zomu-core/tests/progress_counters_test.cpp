// The codec's progress counters, sampled from another thread while encode runs on inputs of every kind:
// the chunks' work never goes backwards and ends exactly at its total, and the whole-file forms count
// their passes while they run, not only when encode returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "zomu_core.h"

namespace zomu_core {
namespace {

using zomu_test::ScratchDir;

struct Sample {
    std::uint64_t work, fed, total;
    std::uint8_t mode;
};

// encode on two threads, its counters read every 100 µs meanwhile.
std::vector<Sample> sampled_encode(ByteView input, CodecProgress& progress) {
    std::vector<Sample> samples;
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done.load()) {
            samples.push_back({progress.work.load(), progress.whole_file_fed.load(),
                               progress.whole_file_total.load(), progress.whole_file_mode.load()});
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    encode(input, CodecOptions{2, &progress});
    done = true;
    sampler.join();
    return samples;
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

// A real executable, repeated to about `size` bytes so that its passes take a while.
Bytes executable(std::size_t size) {
    const Bytes ls = zomu_test::read_all("/bin/ls");
    Bytes bytes;
    while (bytes.size() < size) bytes.insert(bytes.end(), ls.begin(), ls.end());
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
        const std::vector<Sample> samples = sampled_encode(c.input, progress);
        const std::uint64_t total = WORK_PER_BYTE * c.input.size();
        EXPECT_EQ(progress.work.load(), total) << c.name;
        EXPECT_EQ(progress.bytes.load(), c.input.size()) << c.name;
        EXPECT_EQ(progress.whole_file_mode.load(), 0) << c.name;
        bool midway = false, form_seen = false;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const Sample& s = samples[i];
            ASSERT_LE(s.work, total) << c.name;
            ASSERT_LE(s.fed, s.total) << c.name;
            if (i > 0) {
                ASSERT_GE(s.work, samples[i - 1].work) << c.name;
                ASSERT_GE(s.fed, samples[i - 1].fed) << c.name;
            }
            midway = midway || (s.fed > 0 && s.fed < s.total);
            form_seen = form_seen || (c.form != 0 && s.mode == c.form);
            ASSERT_TRUE(s.mode == 0 || s.mode == c.form) << c.name << ": mode " << int(s.mode);
        }
        if (c.form == 0) {
            EXPECT_EQ(progress.whole_file_total.load(), 0u) << c.name;
        } else {
            EXPECT_GT(progress.whole_file_total.load(), c.input.size() / 2) << c.name;
            EXPECT_EQ(progress.whole_file_fed.load(), progress.whole_file_total.load()) << c.name;
            EXPECT_TRUE(midway) << c.name << ": the form's count did not move while it ran";
            EXPECT_TRUE(form_seen) << c.name << ": the form was never seen running";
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
