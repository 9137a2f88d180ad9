// The audio whole-file payload on WAV files written by sox, espeak-ng and Python's wave module: which files
// qualify, the payload's fields byte for byte, the predictor choice against a plain reading of the
// transform, and exact restoration that sox still reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archive_support.h"
#include "container.h"
#include "encode.h"
#include "le.h"
#include "pcm16.h"
#include "test_support.h"
#include "xz.h"

namespace zomu_core {
namespace {

using zomu_test::quoted;
using zomu_test::run_command;
using zomu_test::ScratchDir;

// ---- making WAV files with real tools ----

Bytes sample_bytes(const std::vector<std::int16_t>& interleaved) {
    // The cast keeps the bit pattern, so -32768 becomes 0x8000 and is stored as 00 80.
    Bytes out;
    for (std::int16_t s : interleaved) put_u16_le(out, static_cast<std::uint16_t>(s));
    return out;
}

// A WAV file written by Python's wave module around `samples`; `options` reshape its chunks (make_wav.py).
Bytes python_wav(const ScratchDir& dir, ByteView samples, int channels, const std::string& options = "",
                 int width = 2) {
    // The scratch names are fixed, so the next call overwrites both files. Callers keep the
    // returned bytes, not the path.
    zomu_test::write_all(dir / "raw", samples);
    const std::string script = std::string(ZOMU_SOURCE_DIR) + "/crates/zomu-core/tests/make_wav.py";
    // The samples go in as raw bytes, so `channels` and `width` alone decide how many frames they
    // make: 400 bytes are 100 frames of 16-bit stereo.
    const auto r = run_command("/usr/bin/python3 " + quoted(script) + " " + quoted(dir / "raw") + " " +
                               quoted(dir / "py.wav") + " --channels " + std::to_string(channels) +
                               " --width " + std::to_string(width) + " " + options);
    EXPECT_EQ(r.status, 0) << options;
    return zomu_test::read_all(dir / "py.wav");
}

// What sox writes for `arguments` (format options, then the synthesis effect after the file name).
Bytes sox_wav(const ScratchDir& dir, const std::string& format, const std::string& effect) {
    // The -n stands in for an input file, so the effect must synthesise the signal and set its
    // length.
    const auto r = run_command("sox -V1 -n " + format + " " + quoted(dir / "sox.wav") + " " + effect);
    EXPECT_EQ(r.status, 0) << format << " " << effect;
    return zomu_test::read_all(dir / "sox.wav");
}

// Raw 16-bit samples that sox synthesises, for wrapping by Python's wave module.
Bytes sox_raw(const ScratchDir& dir, int channels, const std::string& effect) {
    // The rate is fixed at 8000 Hz, so the duration in `effect` gives the frame count: 0.05 s is
    // 400 frames.
    const auto r = run_command("sox -V1 -n -t raw -e signed -b 16 -r 8000 -c " + std::to_string(channels) +
                               " " + quoted(dir / "sox.raw") + " " + effect);
    EXPECT_EQ(r.status, 0) << effect;
    return zomu_test::read_all(dir / "sox.raw");
}

// `sox --i` on a file: its exit status and what it prints (always under the same file name).
std::string sox_info(const ScratchDir& dir, ByteView wav) {
    // sox prints the file name, so two reports can be compared as text only because both files are
    // written under this one name.
    zomu_test::write_all(dir / "info.wav", wav);
    const auto r = run_command("sox --i " + quoted(dir / "info.wav") + " 2>&1");
    // The status leads the text, so a readable file gives a string starting with "0:". Error
    // output is captured as well, through 2>&1.
    return std::to_string(r.status) + ":" + r.out;
}

// ---- reading a payload back field by field, without the decoder ----

struct ParsedPayload {
    // One byte in the payload, so 255 is the largest count it can carry.
    std::size_t channels = 0;
    std::size_t frames = 0;
    // The orders hold one byte per channel. The planes are kept here after decompression, while
    // the head and tail lie verbatim in the payload.
    Bytes orders, head, tail, planes;
};

// Walks the fields in order: channel count (1 byte), frame count (4), one order per channel, head
// length (4) and head, tail length (4) and tail, then an xz stream up to the end. There is no
// length for the stream, so whatever remains after the tail belongs to it. The lengths are not
// checked here, so the payload must be well formed.
ParsedPayload parse(const Bytes& p) {
    ParsedPayload out;
    out.channels = p.at(0);
    out.frames = read_u32_le(p, 1);
    std::size_t at = 5;
    out.orders.assign(p.begin() + 5, p.begin() + static_cast<std::ptrdiff_t>(5 + out.channels));
    at += out.channels;
    const std::size_t head_len = read_u32_le(p, at);
    at += 4;
    out.head.assign(p.begin() + static_cast<std::ptrdiff_t>(at),
                    p.begin() + static_cast<std::ptrdiff_t>(at + head_len));
    at += head_len;
    const std::size_t tail_len = read_u32_le(p, at);
    at += 4;
    out.tail.assign(p.begin() + static_cast<std::ptrdiff_t>(at),
                    p.begin() + static_cast<std::ptrdiff_t>(at + tail_len));
    at += tail_len;
    // xz_d gets everything from here on, so `at` must already stand just past the tail.
    out.planes = xz_d(ByteView(p).subspan(at));
    return out;
}

// ---- the transform read plainly: copy, k passes of first difference, sum of magnitudes ----

struct Choice {
    // How many difference passes were applied; 0 leaves the samples as they are.
    unsigned order = 0;
    std::vector<std::uint16_t> residual;
};

// Tries orders 0 to 4 and keeps the one whose residual has the smallest sum of magnitudes. The
// channel must not be empty, because size() - 1 is unsigned and would wrap around.
Choice reference_choice(const std::vector<std::uint16_t>& channel) {
    Choice best;
    std::uint64_t best_cost = 0;
    for (unsigned k = 0; k <= 4; ++k) {
        // Each order starts again from the untouched samples and then makes its k passes.
        std::vector<std::uint16_t> r = channel;
        for (unsigned pass = 0; pass < k; ++pass) {
            // Runs from the end so that r[i - 1] still holds its value from before this pass: 1,
            // 4, 9 becomes 1, 3, 5. The first sample stays as it is, which is what lets the sums
            // be undone. Differences wrap modulo 65536.
            for (std::size_t i = r.size() - 1; i >= 1; --i)
                r[i] = static_cast<std::uint16_t>(r[i] - r[i - 1]);
        }
        std::uint64_t cost = 0;
        for (std::uint16_t v : r) {
            // Widening to int before negating matters for -32768, whose magnitude 32768 does not
            // fit in 16 bits.
            const int s = static_cast<std::int16_t>(v);
            cost += static_cast<std::uint64_t>(s < 0 ? -s : s);
        }
        // The strict comparison keeps the lowest order on a tie, and order 0 sets the starting
        // cost.
        if (k == 0 || cost < best_cost) {
            best_cost = cost;
            best = {k, r};
        }
    }
    return best;
}

// Picks one channel out of interleaved samples. With two channels, channel 1 starts at byte 2 and
// steps by 4.
std::vector<std::uint16_t> channel_of(ByteView samples, std::size_t channels, std::size_t c) {
    std::vector<std::uint16_t> out;
    for (std::size_t at = 2 * c; at + 1 < samples.size(); at += 2 * channels)
        out.push_back(read_u16_le(samples, at));
    return out;
}

// The planes that a plain reading of the transform gives, and its orders.
Pcm16Planes reference_planes(ByteView samples, std::size_t channels, std::size_t frames) {
    // Low bytes of every channel come first, then all high bytes, channel after channel within
    // each half. With 2 channels of 3 frames there are 12 bytes, and channel 1, frame 2 has its
    // low byte at 3 + 2 = 5 and its high byte at 6 + 5 = 11.
    Pcm16Planes out;
    out.planes.resize(2 * channels * frames);
    for (std::size_t c = 0; c < channels; ++c) {
        const Choice choice = reference_choice(channel_of(samples, channels, c));
        out.orders.push_back(static_cast<std::uint8_t>(choice.order));
        for (std::size_t f = 0; f < frames; ++f) {
            out.planes[c * frames + f] = static_cast<std::uint8_t>(choice.residual[f]);
            out.planes[channels * frames + c * frames + f] =
                static_cast<std::uint8_t>(choice.residual[f] >> 8);
        }
    }
    return out;
}

// ---- tests ----

TEST(WavPayload, ChoosesTheWorkedOutPredictorOrdersAndLaysOutEveryField) {
    // Channels: silence, a constant, the ramp 1, 2, 3, …, the squares 0, 1, 4, 9, …, and one whose choice
    // turns on -32768 having the magnitude 32768: orders 0, 1 and 2 all cost 81920 there, and were -32768
    // counted as 32767, order 2 (two of them in its residual) would undercut order 0 (one).
    constexpr std::size_t F = 64;
    const std::int16_t edge[] = {0, -16384, 0, 16384, -32768, 16384};
    std::vector<std::int16_t> interleaved;
    for (std::size_t f = 0; f < F; ++f) {
        // The six edge values fill the last six frames: frame 58 takes edge[0] and frame 63 takes
        // edge[5]. The frames before them are zero and add nothing to any order's cost.
        const std::int16_t last = f + 6 >= F ? edge[f + 6 - F] : 0;
        // The largest square, 63 * 63 = 3969, fits in 16 bits, so no value here wraps.
        interleaved.insert(interleaved.end(), {0, 1000, static_cast<std::int16_t>(f + 1),
                                               static_cast<std::int16_t>(f * f), last});
    }
    ScratchDir dir;
    const Bytes wav = python_wav(dir, sample_bytes(interleaved), 5);
    const std::optional<Bytes> payload = wav_payload(wav);
    ASSERT_TRUE(payload);
    const ParsedPayload p = parse(*payload);
    EXPECT_EQ(p.channels, 5u);
    EXPECT_EQ(p.frames, F);
    // Silence costs 0 at every order, so the tie keeps 0. The constant costs 64000 at order 0 and
    // 1000 at order 1, where just its first sample remains, but 2000 at order 2. The ramp costs
    // 2080, 64 and 1 at orders 0, 1 and 2, then 2 at order 3.
    EXPECT_EQ(p.orders, (Bytes{0, 1, 2, 3, 0}));  // squares: order 4 costs 2 as well, and the tie keeps 3
    // The 44 bytes are the RIFF header (12), the fmt chunk (8 + 16) and the data chunk's own
    // header (8).
    EXPECT_EQ(p.head, Bytes(wav.begin(), wav.begin() + 44));
    EXPECT_TRUE(p.tail.empty());
    ASSERT_EQ(p.planes.size(), 2 * 5 * F);

    // Joins the two planes of one channel again: the high byte lies 5 * F bytes after the low one.
    // The cast to int16_t brings back the sign.
    auto residuals = [&](std::size_t c) {
        std::vector<int> out;
        for (std::size_t f = 0; f < F; ++f) {
            out.push_back(
                static_cast<std::int16_t>(p.planes[c * F + f] | (p.planes[5 * F + c * F + f] << 8)));
        }
        return out;
    };
    std::vector<int> silence(F, 0), constant(F, 0), ramp(F, 0), squares(F, 0), samples(F, 0);
    constant[0] = 1000;
    ramp[0] = 1;
    // The squares shrink pass by pass from 0, 1, 4, 9 to 0, 1, 3, 5, then 0, 1, 2, 2, then 0, 1,
    // 1, 0, so order 3 leaves ones at frames 1 and 2.
    squares[1] = squares[2] = 1;
    // Order 0 stores the samples unchanged, so the residual is the channel itself.
    std::copy(std::begin(edge), std::end(edge), samples.end() - 6);
    EXPECT_EQ(residuals(0), silence);
    EXPECT_EQ(residuals(1), constant);
    EXPECT_EQ(residuals(2), ramp);
    EXPECT_EQ(residuals(3), squares);
    EXPECT_EQ(residuals(4), samples);
    EXPECT_EQ(restore_pcm16(*payload), wav);
}

TEST(WavPayload, SplitAgreesWithAPlainReadingOfTheTransform) {
    // Full-range noise that often hits -32768, smooth tones from sox, and frame counts around the points
    // where the transform changes its stride (8 frames, 4096-frame blocks).
    ScratchDir dir;
    std::mt19937 rng(5);
    // `count` is in samples, not frames, so callers pass channels times frames.
    auto noise = [&](std::size_t count) {
        Bytes b(2 * count);
        for (std::size_t i = 0; i < count; ++i) {
            // About one sample in four is forced to 0x8000, which is -32768; plain random values
            // would hit it about once in 65536.
            const std::uint16_t v = (rng() % 4 == 0) ? 0x8000 : static_cast<std::uint16_t>(rng());
            write_u16_le(b.data() + 2 * i, v);
        }
        return b;
    };
    struct Case {
        std::size_t channels, frames;
        Bytes samples;
    };
    std::vector<Case> cases = {{1, 32, noise(32)},           {2, 33, noise(66)},
                               {3, 4095, noise(3 * 4095)},   {1, 4097, noise(4097)},
                               {6, 10007, noise(6 * 10007)}, {255, 40, noise(255 * 40)}};
    const Bytes tones = sox_raw(dir, 2, "synth 1.3 sine 300 square 50 vol 0.9");
    // A stereo frame of 16-bit samples is 4 bytes; the five-channel frames below are 10.
    cases.push_back({2, tones.size() / 4, tones});
    const Bytes ramps = sox_raw(dir, 5, "synth 0.7 sawtooth 20 triangle 40 sine 3000 pinknoise whitenoise");
    cases.push_back({5, ramps.size() / 10, ramps});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.frames) + " frames");
        // The orders are compared as well as the planes, since the same samples can be split
        // validly under another order.
        const Pcm16Planes ours = split_pcm16(c.samples, c.channels, c.frames);
        const Pcm16Planes expected = reference_planes(c.samples, c.channels, c.frames);
        EXPECT_EQ(ours.orders, expected.orders);
        EXPECT_TRUE(ours.planes == expected.planes);
        // join_pcm16 writes through a bare pointer, so the buffer must already have the full size
        // of the samples.
        Bytes joined(c.samples.size());
        join_pcm16(ours.planes, ours.orders, c.frames, joined.data());
        EXPECT_TRUE(joined == c.samples);
    }
}

TEST(WavPayload, RealRecordingsRestoreExactlyAndSoxStillReadsThem) {
    ScratchDir dir;
    struct Case {
        std::string name;
        Bytes wav;
        std::size_t channels;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"sox stereo tones", sox_wav(dir, "-r 44100 -c 2 -b 16", "synth 1 sine 440 sine 660"), 2});
    cases.push_back({"sox mono pink noise", sox_wav(dir, "-r 22050 -c 1 -b 16", "synth 0.5 pinknoise"), 1});
    ASSERT_EQ(run_command("espeak-ng -w " + quoted(dir / "speech.wav") +
                          " 'Every archive restores to exactly the bytes it was made from.'")
                  .status,
              0);
    cases.push_back({"espeak-ng speech", zomu_test::read_all(dir / "speech.wav"), 1});
    cases.push_back({"python 6 channels",
                     python_wav(dir,
                                sox_raw(dir, 6,
                                        "synth 0.5 sine 100 sine 200 sine 300 "
                                        "pinknoise brownnoise square 60"),
                                6),
                     6});
    // Full-scale square wave: every other sample is -32768.
    std::vector<std::int16_t> square;
    // The first channel flips between the two extremes every 20 frames, a step of 65535 that wraps
    // to -1 or 1 in 16-bit differences. The second stays at -32768 throughout.
    for (int f = 0; f < 2000; ++f) {
        square.push_back(static_cast<std::int16_t>(f % 40 < 20 ? -32768 : 32767));
        square.push_back(-32768);
    }
    cases.push_back({"python -32768 square", python_wav(dir, sample_bytes(square), 2), 2});
    // A real recording that Debian ships with alsa-utils.
    const std::filesystem::path alsa = "/usr/share/sounds/alsa/Front_Center.wav";
    // This file depends on the system, so the case is left out where it is not installed.
    if (std::filesystem::exists(alsa)) cases.push_back({"alsa Front_Center", zomu_test::read_all(alsa), 1});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Bytes> payload = wav_payload(c.wav);
        ASSERT_TRUE(payload);
        EXPECT_EQ(parse(*payload).channels, c.channels);
        const Bytes restored = restore_pcm16(*payload);
        EXPECT_TRUE(restored == c.wav);
        const std::string info = sox_info(dir, restored);
        // Comparing the two reports is not enough, as two identical errors would match; the status
        // has to be 0 too.
        EXPECT_EQ(info.substr(0, 2), "0:") << info;
        EXPECT_EQ(info, sox_info(dir, c.wav));
    }
}

TEST(WavPayload, ChunkLayoutsPutEveryByteInHeadSamplesOrTail) {
    ScratchDir dir;
    std::vector<std::int16_t> stereo100;
    // The values climb from -30000 to 29700, within the 16-bit range. The 200 samples make 100
    // stereo frames, or 400 bytes.
    for (int i = 0; i < 200; ++i) stereo100.push_back(static_cast<std::int16_t>(i * 300 - 30000));
    const Bytes s100 = sample_bytes(stereo100);
    // The first 80 bytes are 40 samples, read here as 40 mono frames.
    const Bytes mono40(s100.begin(), s100.begin() + 80);
    struct Case {
        std::string name;
        Bytes wav;
        std::size_t channels, frames, head, tail;
    };
    const std::size_t list_a = 8 + 4 + 8 + 6;  // LIST header, "INFO", ICMT header, "early\0" or "late\0\0"
    // The columns after the file are channels, frames, head length and tail length. Three extra
    // data bytes make the data size odd at 403, so a pad byte follows and the tail is 4. A
    // declared size beyond the end of the file counts as the bytes that are there, with nothing
    // left for the tail.
    const std::vector<Case> cases = {
        {"canonical stereo, 100 frames", python_wav(dir, s100, 2), 2, 100, 44, 0},
        {"32 frames", python_wav(dir, ByteView(s100).first(128), 2), 2, 32, 44, 0},
        {"odd data size: the extra byte and its pad are tail",
         python_wav(dir, mono40, 1, "--extra-data-bytes 1"), 1, 40, 44, 2},
        {"partial last frame", python_wav(dir, s100, 2, "--extra-data-bytes 3"), 2, 100, 44, 4},
        {"data size larger than the file", python_wav(dir, s100, 2, "--declare-data-size 4294967295"), 2, 100,
         44, 0},
        {"LIST before the data", python_wav(dir, s100, 2, "--list-before early"), 2, 100, 44 + list_a, 0},
        {"LIST after the data", python_wav(dir, s100, 2, "--list-after late"), 2, 100, 44, list_a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Checks the generated file itself first: head, samples and tail must add up to its size.
        // For the odd mono case that is 44 + 80 + 2 = 126.
        ASSERT_EQ(c.wav.size(), c.head + 2 * c.channels * c.frames + c.tail);
        const std::optional<Bytes> payload = wav_payload(c.wav);
        ASSERT_TRUE(payload);
        const ParsedPayload p = parse(*payload);
        EXPECT_EQ(p.channels, c.channels);
        EXPECT_EQ(p.frames, c.frames);
        EXPECT_EQ(p.head, Bytes(c.wav.begin(), c.wav.begin() + static_cast<std::ptrdiff_t>(c.head)));
        EXPECT_EQ(p.tail, Bytes(c.wav.end() - static_cast<std::ptrdiff_t>(c.tail), c.wav.end()));
        const Bytes restored = restore_pcm16(*payload);
        EXPECT_TRUE(restored == c.wav);
        EXPECT_EQ(sox_info(dir, restored), sox_info(dir, c.wav));
    }
    // 124 bytes are 31 stereo frames, one below the 32 frames accepted above, which fixes the
    // minimum from both sides.
    EXPECT_FALSE(wav_payload(python_wav(dir, ByteView(s100).first(124), 2))) << "31 frames";
}

TEST(WavPayload, DeclinesEverythingButRecordableSixteenBitPcm) {
    ScratchDir dir;
    const Bytes tone32 = sox_raw(dir, 1, "synth 0.05 sine 440");
    Bytes sixteen = python_wav(dir, tone32, 1);
    // The unmodified file must qualify, or the altered copies below would prove nothing when they
    // are declined.
    ASSERT_TRUE(wav_payload(sixteen));

    // fmt after data: a 16-bit file that the scan cannot qualify.
    Bytes fmt_after(sixteen.begin(), sixteen.begin() + 12);
    // In the canonical file the data chunk starts at offset 36, and the fmt chunk fills bytes 12
    // to 35. The data size is even, so fmt lands on a chunk boundary without a pad byte.
    fmt_after.insert(fmt_after.end(), sixteen.begin() + 36, sixteen.end());
    fmt_after.insert(fmt_after.end(), sixteen.begin() + 12, sixteen.begin() + 36);
    // A "fmt " chunk cut short by the end of the file is skipped without reading it.
    Bytes cut_fmt(sixteen.begin(), sixteen.begin() + 12);
    // The length 10 is passed because the literal contains zero bytes that would otherwise end the
    // string. The chunk declares 16 bytes but just 2 follow.
    for (char ch : std::string("fmt \x10\0\0\0\x01\0", 10)) cut_fmt.push_back(static_cast<std::uint8_t>(ch));
    Bytes not_wave = sixteen;
    // Offset 8 is where "WAVE" begins, so only the form type changes.
    not_wave[8] = 'A';

    struct Case {
        std::string name;
        Bytes wav;
    };
    // The 256-channel file has 40 frames, so it is not too short; its channel count does not fit
    // in the payload's single byte. The 19-byte file ends one byte before the first chunk header
    // is complete, at 12 + 8 = 20.
    const std::vector<Case> cases = {
        {"sox 8-bit", sox_wav(dir, "-r 8000 -c 1 -b 8", "synth 0.1 sine 440")},
        {"sox 24-bit (extensible)", sox_wav(dir, "-r 8000 -c 1 -b 24", "synth 0.1 sine 440")},
        {"python 24-bit PCM", python_wav(dir, Bytes(3 * 100, 7), 1, "", 3)},
        {"sox float", sox_wav(dir, "-r 8000 -c 1 -e floating-point -b 32", "synth 0.1 sine 440")},
        {"sox 6-channel 16-bit (extensible)", sox_wav(dir, "-r 8000 -c 6 -b 16", "synth 0.1 sine 440")},
        {"python 256 channels", python_wav(dir, Bytes(2 * 256 * 40, 1), 256)},
        {"fmt after data", fmt_after},
        {"fmt cut short", cut_fmt},
        {"RIFF but not WAVE", not_wave},
        {"19 bytes", Bytes(sixteen.begin(), sixteen.begin() + 19)},
        {"empty", {}},
    };
    for (const Case& c : cases) EXPECT_FALSE(wav_payload(c.wav)) << c.name;
}

TEST(WavPayload, ChunkSizesNearFourGibibytesEndTheScan) {
    ScratchDir dir;
    const Bytes canonical = python_wav(dir, sox_raw(dir, 1, "synth 0.05 sine 440"), 1);
    ASSERT_TRUE(wav_payload(canonical));
    // A chunk at offset 12 whose size would bring a 32-bit scan back to 12 (an endless scan) or to 20,
    // where a valid "fmt " and "data" follow (a payload for a file whose chunks do not say so).
    for (const std::uint32_t size : {0xFFFFFFF8u, 0xFFFFFFFFu}) {
        Bytes wav(canonical.begin(), canonical.begin() + 12);
        for (char ch : std::string("JUNK")) wav.push_back(static_cast<std::uint8_t>(ch));
        put_u32_le(wav, size);
        // The inserted header takes 8 bytes, which puts the intact fmt chunk exactly at offset 20.
        wav.insert(wav.end(), canonical.begin() + 12, canonical.end());
        EXPECT_FALSE(wav_payload(wav)) << std::hex << size;
    }
}

// Builds both candidate archives and expects encode to return the shorter one, byte for byte.
TEST(EncodeWav, TheAudioBlockIsChosenExactlyWhenStrictlyShorter) {
    ScratchDir dir;
    ASSERT_EQ(
        run_command("espeak-ng -w " + quoted(dir / "speech.wav") + " 'Shrink this, then restore it.'").status,
        0);
    std::vector<std::int16_t> short_tone;
    // 80 samples are 40 stereo frames, enough to qualify, so the long comment case is decided by
    // size and not by being declined.
    for (int i = 0; i < 2 * 40; ++i) short_tone.push_back(static_cast<std::int16_t>(i * 100));
    // One repeated letter compresses to almost nothing in the chunked form, but costs its full
    // 20000 bytes in the payload's uncompressed tail.
    const std::string long_comment(20000, 'z');
    struct Case {
        std::string name;
        Bytes wav;
        // With nullopt either outcome is accepted, and the comparison with both archives is the
        // whole check.
        std::optional<bool> audio_block;  // where the margin is wide, which way it goes
    };
    const std::vector<Case> cases = {
        {"espeak-ng speech", zomu_test::read_all(dir / "speech.wav"), true},
        {"alsa Front_Center", zomu_test::read_all("/usr/share/sounds/alsa/Front_Center.wav"), std::nullopt},
        {"python 6 channels",
         python_wav(dir,
                    sox_raw(dir, 6,
                            "synth 0.3 sine 100 sine 200 sine 300 "
                            "pinknoise brownnoise square 60"),
                    6),
         std::nullopt},
        {"pure stereo tones", sox_wav(dir, "-r 44100 -c 2 -b 16", "synth 0.25 sine 440 sine 660"),
         std::nullopt},
        {"20 KB comment after 40 frames (stored verbatim in the audio block)",
         python_wav(dir, sample_bytes(short_tone), 2, "--list-after " + long_comment), false},
        {"31 frames: no audio block", python_wav(dir, ByteView(sample_bytes(short_tone)).first(124), 2),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The audio block exactly when its archive is strictly shorter than the chunked one.
        const Bytes archive = encode(c.wav);
        const Bytes chunked = encode_chunked(c.wav, false);
        const std::optional<Bytes> payload = wav_payload(c.wav);
        // The audio archive is one header, one block header and the payload. On equal lengths the
        // chunked form wins, and without a payload it is the sole candidate.
        const bool shorter = payload && HEADER_SIZE + BLOCK_HEADER_SIZE + payload->size() < chunked.size();
        EXPECT_TRUE(archive == (shorter ? wrap_whole(MODE_PCM16, *payload, c.wav.size()) : chunked));
        EXPECT_LE(archive.size(), chunked.size());
        if (c.audio_block) {
            // The byte right after the archive header is the first block's mode.
            EXPECT_EQ(archive[HEADER_SIZE] == MODE_PCM16, *c.audio_block);
        }
        EXPECT_TRUE(zomu_test::decoded(archive) == c.wav);
    }
}

TEST(RestorePcm16, DamagedPayloadsFailWithADecodeError) {
    ScratchDir dir;
    const Bytes wav = python_wav(dir, sox_raw(dir, 2, "synth 0.02 sine 440 sine 550"), 2);
    const std::optional<Bytes> payload = wav_payload(wav);
    ASSERT_TRUE(payload);
    // Every cut through the fields, then cuts through the xz stream.
    const std::size_t stream_at = 13 + 2 + 44;
    // Steps one byte at a time through the fields and the first 16 bytes of the stream, then by 97
    // to keep the number of restores small.
    for (std::size_t cut = 0; cut < payload->size(); cut += cut < stream_at + 16 ? 1 : 97) {
        EXPECT_THROW(restore_pcm16(ByteView(*payload).first(cut)), DecodeError) << cut;
    }
    // The steps of 97 can pass over the cut that loses just the final byte, so it is tried by
    // itself.
    EXPECT_THROW(restore_pcm16(ByteView(*payload).first(payload->size() - 1)), DecodeError);
    // More frames than the planes hold.
    Bytes too_many = *payload;
    // Byte 1 is the low byte of the frame count. At 8000 Hz, 0.02 s is 160 frames, so it becomes
    // 161 without wrapping, and the planes would need 644 bytes where 640 exist.
    too_many[1] = static_cast<std::uint8_t>(too_many[1] + 1);
    EXPECT_THROW(restore_pcm16(too_many), DecodeError);
}

TEST(RestorePcm16, RestoresPayloadsTheEncoderNeverWrites) {
    // Assembles a payload by hand in the same field order that parse reads, with the head "hed"
    // and the tail "tl", so any orders, counts and planes can be tried.
    auto payload = [](std::uint8_t channels, std::uint32_t frames, Bytes orders, const Bytes& planes) {
        Bytes p{channels};
        put_u32_le(p, frames);
        p.insert(p.end(), orders.begin(), orders.end());
        put_u32_le(p, 3);
        p.insert(p.end(), {'h', 'e', 'd'});
        put_u32_le(p, 2);
        p.insert(p.end(), {'t', 'l'});
        const Bytes stream = xz_c(planes);
        p.insert(p.end(), stream.begin(), stream.end());
        return p;
    };
    // No channels or no frames: head then tail, whatever the planes hold.
    EXPECT_EQ(restore_pcm16(payload(0, 1000, {}, {})), (Bytes{'h', 'e', 'd', 't', 'l'}));
    // With no frames the two orders are still present and have to be stepped over to find the
    // head.
    EXPECT_EQ(restore_pcm16(payload(2, 0, {3, 3}, {})), (Bytes{'h', 'e', 'd', 't', 'l'}));

    // Orders above 4 are integrated pass after pass; planes longer than needed are ignored.
    constexpr std::uint32_t F = 5000;
    std::mt19937 rng(3);
    // Two channels of 5000 frames need 20000 plane bytes; the other 17 are surplus.
    Bytes planes(2 * 2 * F + 17);
    for (auto& b : planes) b = static_cast<std::uint8_t>(rng() % 3);
    // The first channel needs seven summing passes, while the second is stored as it is.
    const Bytes restored = restore_pcm16(payload(2, F, {7, 0}, planes));
    // Three head bytes, four bytes per stereo frame and two tail bytes make 20005.
    ASSERT_EQ(restored.size(), 3 + 4 * F + 2);
    std::vector<std::uint16_t> v(F);
    // Rebuilds the first channel's residual: its low bytes start at 0 and its high bytes at 2 * F,
    // after the low bytes of both channels.
    for (std::size_t f = 0; f < F; ++f)
        v[f] = static_cast<std::uint16_t>(planes[f] | (planes[2 * F + f] << 8));
    for (int pass = 0; pass < 7; ++pass) {
        // Summing has to run forwards, because each value adds the neighbour already restored in
        // this pass: 1, 3, 5 becomes 1, 4, 9. This undoes the backward loop in reference_choice,
        // again modulo 65536.
        for (std::size_t f = 1; f < F; ++f) v[f] = static_cast<std::uint16_t>(v[f] + v[f - 1]);
    }
    for (std::size_t f = 0; f < F; ++f) {
        // Samples begin after the 3-byte head and interleave, so the first channel of frame f is
        // at 3 + 4 * f and the second 2 bytes later.
        ASSERT_EQ(read_u16_le(restored, 3 + 4 * f), v[f]) << f;
        // Order 0 means no summing, so the second channel must equal its plane bytes, low ones
        // from F and high ones from 3 * F.
        ASSERT_EQ(read_u16_le(restored, 3 + 4 * f + 2), planes[F + f] | (planes[3 * F + f] << 8)) << f;
    }
}

}  // namespace
}  // namespace zomu_core
