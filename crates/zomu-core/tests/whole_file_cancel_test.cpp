// The whole-file forms and their restores stop when asked: every long step passes its checkpoint between
// the pieces of each pass over the data, stops at whichever call throws, and gives the same bytes when none
// does; the encoder's side task is handed a checkpoint that throws once the cancel flag turns or the
// chunks have failed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "cancel.h"
#include "encode.h"
#include "pcm16.h"
#include "test_support.h"
#include "x86.h"

namespace zomu_core {
namespace {

using zomu_test::quoted;
using zomu_test::run_command;
using zomu_test::ScratchDir;

// What sox writes for 6 s of a tone in noise on two channels: 1 MB of samples.
Bytes sox_tones(const ScratchDir& dir) {
    const auto r = run_command("sox -V1 -n -r 44100 -b 16 -c 2 " + quoted(dir / "tones.wav") +
                               " synth 6 sine 440 pinknoise tremolo 3 40 vol 0.4");
    if (r.status != 0) throw std::runtime_error("sox failed");
    return zomu_test::read_all(dir / "tones.wav");
}

// A checkpoint that counts its calls and throws Cancelled at call `stop_at` (never when 0).
struct CountingCheckpoint {
    std::size_t calls = 0;
    std::size_t stop_at = 0;
    Checkpoint checkpoint() {
        return [this] {
            if (++calls == stop_at) throw Cancelled{};
        };
    }
};

TEST(Cancel, EveryWholeFileStepStopsAtAnyOfItsCheckpoints) {
    ScratchDir dir;
    const Bytes wav = sox_tones(dir);
    const Bytes shell = zomu_test::read_all("/bin/bash");
    const std::optional<Bytes> audio = wav_payload(wav);
    const std::optional<Bytes> code = x86_payload(shell);
    ASSERT_TRUE(audio && code);
    const struct {
        const char* name;
        std::size_t work;  // the bytes the step goes over
        std::function<Bytes(const Checkpoint&)> step;
        Bytes uninterrupted;
    } steps[] = {
        {"wav_payload", wav.size(), [&](const Checkpoint& c) { return *wav_payload(wav, c); }, *audio},
        {"restore_pcm16", wav.size(), [&](const Checkpoint& c) { return restore_pcm16(*audio, c); }, wav},
        {"x86_payload", shell.size(), [&](const Checkpoint& c) { return *x86_payload(shell, c); }, *code},
        {"restore_x86", shell.size(), [&](const Checkpoint& c) { return restore_x86(*code, c); }, shell},
    };
    for (const auto& s : steps) {
        CountingCheckpoint counted;
        EXPECT_TRUE(s.step(counted.checkpoint()) == s.uninterrupted) << s.name;
        // Spread over the work, not only at its start: on average at least every 256 KiB.
        const std::size_t calls = counted.calls;
        EXPECT_GE(calls, s.work / (256 << 10)) << s.name;
        ASSERT_GE(calls, 3u) << s.name;
        for (const std::size_t at : {std::size_t{1}, calls / 2, calls}) {
            CountingCheckpoint stopping{0, at};
            EXPECT_THROW(s.step(stopping.checkpoint()), Cancelled) << s.name << " at call " << at;
            EXPECT_EQ(stopping.calls, at) << s.name;
        }
    }
}

// One chunk of text, supplied once `ready` allows.
struct OneChunk {
    Bytes text = zomu_test::sample_text(1 << 16, 3);
    bool given = false;
    std::function<void()> ready = [] {};
    ChunkSource source() {
        return [this](InputChunk& chunk) {
            if (given) return false;
            ready();
            given = true;
            chunk.bytes = text;
            return true;
        };
    }
};

TEST(Cancel, TheSideTaskStopsWithTheFlag) {
    for (const unsigned threads : {1u, 2u}) {
        std::atomic<bool> cancel{false};
        CodecOptions options;
        options.threads = threads;
        options.cancel = &cancel;
        bool checkpoint_threw = false;
        const SideTask side = [&](const Checkpoint& checkpoint) {
            checkpoint();  // not yet asked: passes
            cancel = true;
            try {
                checkpoint();
            } catch (const Cancelled&) {
                checkpoint_threw = true;
                throw;
            }
        };
        OneChunk input;
        EXPECT_THROW(encode_chunks_with(
                         input.source(), [](std::uint8_t, ByteView) {}, options, side, input.text.size()),
                     Cancelled)
            << threads << " threads";
        EXPECT_TRUE(checkpoint_threw) << threads << " threads";
    }
}

// With two threads the side task runs on a helper while the caller hands blocks to the sink: a sink that
// fails must stop the side task too, and its own failure is the one that passes on. The side task's
// checkpoints count the progress meanwhile, which looks at every chunk still held.
TEST(Cancel, TheSideTaskStopsWhenTheChunksFail) {
    std::mutex lock;
    std::condition_variable changed;
    bool side_started = false;
    bool checkpoint_threw = false;
    const SideTask side = [&](const Checkpoint& checkpoint) {
        {
            const std::lock_guard guard(lock);
            side_started = true;
            changed.notify_all();
        }
        // Bounded, so that a checkpoint that never throws fails the test rather than hanging it.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        try {
            while (std::chrono::steady_clock::now() < give_up) {
                checkpoint();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } catch (const Cancelled&) {
            checkpoint_threw = true;
            throw;
        }
    };
    OneChunk input;
    input.ready = [&] {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return side_started; });
    };
    CodecProgress progress;
    CodecOptions options;
    options.threads = 2;
    options.progress = &progress;
    const BlockSink failing = [](std::uint8_t, ByteView) { throw std::runtime_error("sink failed"); };
    try {
        encode_chunks_with(input.source(), failing, options, side, input.text.size());
        ADD_FAILURE() << "the sink's failure did not pass on";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "sink failed");
    }
    EXPECT_TRUE(checkpoint_threw);
}

}  // namespace
}  // namespace zomu_core
