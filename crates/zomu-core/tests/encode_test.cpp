// The encoder: the bytes of known archives, the per-chunk choice of a block, chunking, and the xz streams it
// stores checked with the real xz command and an independent reference of the delta transforms.
#include "encode.h"

#include <gtest/gtest.h>

#include <string>

#include "archive_support.h"
#include "container.h"
#include "delta.h"
#include "test_support.h"
#include "xz.h"

namespace zomu_core {
namespace {

using zomu_test::blocks_of;
using zomu_test::quoted;
using zomu_test::run_command;
using zomu_test::ScratchDir;

const std::string REFERENCE = std::string(ZOMU_SOURCE_DIR) + "/crates/zomu-core/tests/delta_reference.py";

Bytes hex(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

TEST(Encode, EmptyInputIsTheBareHeader) {
    EXPECT_EQ(encode({}), hex({'Z', 'O', 'M', 'U', 2, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Encode, SixteenZeroBytesGiveTheThirtyByteArchive) {
    const Bytes expected = hex({'Z', 'O', 'M', 'U', 0x02, 0x10, 0, 0, 0, 0, 0, 0,    0, 0xFF, 0x0C,
                                0,   0,   0,   0,   0,    0,    0, 0, 0, 0, 0, 0x04, 0, 0,    0});
    EXPECT_EQ(encode(Bytes(16, 0)), expected);
}

struct RunCase {
    const char* name;
    Bytes input;
    std::uint8_t mode;
    Bytes payload;
};

TEST(Encode, ArithmeticRunsBecomeThreeNumbers) {
    const RunCase cases[] = {
        {"u32 words 1..1000", zomu_test::u32_words(1, 1000), MODE_GEN32,
         zomu_test::gen32_payload(1, 1, 1000)},
        {"u64 words 1..1000", zomu_test::u64_words(1, 1000), MODE_GEN64,
         zomu_test::gen64_payload(1, 1, 1000)},
        {"u64 words 0..3", zomu_test::u64_words(0, 4), MODE_GEN64, zomu_test::gen64_payload(0, 1, 4)},
        {"u32 wrapping", zomu_test::u32_words(0xFFFFFFFE, 8), MODE_GEN32,
         zomu_test::gen32_payload(0xFFFFFFFE, 1, 8)},
        {"repeated pattern",
         [] {
             Bytes b;
             for (int i = 0; i < 500; ++i) zomu_core::put_u32_le(b, 0xDEADBEEF);
             return b;
         }(),
         MODE_GEN32, zomu_test::gen32_payload(0xDEADBEEF, 0, 500)},
    };
    for (const RunCase& c : cases) {
        const Bytes archive = encode(c.input);
        const auto blocks = blocks_of(archive);
        ASSERT_EQ(blocks.size(), 1u) << c.name;
        EXPECT_EQ(blocks[0].mode, c.mode) << c.name;
        EXPECT_EQ(blocks[0].payload, c.payload) << c.name;
        EXPECT_EQ(decode(archive), c.input) << c.name;
    }
}

// A run broken anywhere, in the first word after the two that set its step, at either side of a block
// boundary of the run check, or in its very last byte, is no run: its bytes come back exactly.
TEST(Encode, ARunBrokenAnywhereIsNoRun) {
    for (const bool constant : {true, false}) {
        for (const std::size_t at :
             {std::size_t{2}, std::size_t{255}, std::size_t{256}, std::size_t{257}, std::size_t{999}}) {
            Bytes input;
            for (std::uint32_t i = 0; i < 1000; ++i) zomu_core::put_u32_le(input, constant ? 7 : 1 + i);
            input[at * 4 + 3] ^= 0x40;  // the word's high byte
            const Bytes archive = encode(input);
            const auto blocks = blocks_of(archive);
            ASSERT_EQ(blocks.size(), 1u);
            EXPECT_NE(blocks[0].mode, MODE_GEN32) << constant << " " << at;
            EXPECT_EQ(decode(archive), input) << constant << " " << at;
        }
    }
}

TEST(Encode, ShortInputsKeepThePlainXzStreamOnTies) {
    // 12 zero bytes: no run test, no word delta; the byte delta of zeros ties and the xz stream stays.
    // 1 byte: every stride leaves it unchanged, so the delta stream ties too. 17 bytes of a run: no run test.
    const Bytes inputs[] = {Bytes(12, 0), Bytes{0x42}, Bytes(17, 0), Bytes(15, 0)};
    for (const Bytes& input : inputs) {
        const auto blocks = blocks_of(encode(input));
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].mode, MODE_XZ) << input.size() << " bytes";
        EXPECT_EQ(blocks[0].payload, xz_c(input)) << input.size() << " bytes";
    }
}

// 64-bit words i * K plus noise below 256: their word differences are K plus a small number.
Bytes stepping_words(std::size_t count) {
    Bytes out;
    std::uint32_t noise = 99;
    for (std::uint64_t i = 0; i < count; ++i) {
        noise = noise * 1103515245u + 12345u;
        put_u64_le(out, i * 0x9E3779B97F4A7C15ull + ((noise >> 16) & 0xFF));
    }
    return out;
}

TEST(Encode, ChunkLengthsNotAMultipleOfEightNeverGetWordModes) {
    // Words that step by a large constant plus a little noise favour the word delta; one byte more takes it
    // and the 64-bit run off the table.
    Bytes words = stepping_words(20000);
    EXPECT_EQ(blocks_of(encode(words))[0].mode, MODE_DELTA64);
    words.push_back(0);
    const std::uint8_t mode = blocks_of(encode(words))[0].mode;
    EXPECT_NE(mode, MODE_DELTA64);
    EXPECT_NE(mode, MODE_GEN64);
}

TEST(Encode, IsExecutableLooksAtTheMagicOnly) {
    const struct {
        Bytes input;
        bool executable;
    } cases[] = {
        {hex({0x7F, 'E', 'L', 'F'}), true},
        {hex({0x7F, 'E', 'L', 'F', 1, 2}), true},
        {hex({0x7F, 'E', 'L'}), false},
        {hex({'M', 'Z'}), true},
        {hex({'M'}), false},
        {hex({'Z', 'M', 0, 0}), false},
        {{}, false},
        {hex({0x7F, 'E', 'L', 'G'}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_executable(c.input), c.executable) << c.input.size();
}

TEST(Encode, ExecutableChunksAlsoTryTheX86FilterUnderModeZero) {
    // 256 KiB from the middle of a real executable, where its machine code is.
    const Bytes shell = zomu_test::read_all("/bin/bash");
    ASSERT_GT(shell.size(), 768u * 1024);
    const Bytes input(shell.begin() + 512 * 1024, shell.begin() + 768 * 1024);
    const Candidate block = best_block(input, true);
    const Bytes plain = xz_c(input);
    const Bytes x86 = xz_x86_c(input);
    ASSERT_LT(x86.size(), plain.size()) << "machine code should favour the x86 filter";
    EXPECT_EQ(block.mode, MODE_XZ);
    EXPECT_EQ(block.payload, x86);
    // The same bytes not taken for an executable never see the filter.
    const Candidate not_exec = best_block(input, false);
    EXPECT_NE(not_exec.payload, x86);
}

TEST(Encode, InputsAreCutIntoSixteenMebibyteChunks) {
    Bytes input(CHUNK_SIZE, 0);
    auto blocks = blocks_of(encode(input));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].mode, MODE_GEN32);
    EXPECT_EQ(blocks[0].payload, zomu_test::gen32_payload(0, 0, CHUNK_SIZE / 4));

    input.push_back(7);
    const Bytes archive = encode(input);
    blocks = blocks_of(archive);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].mode, MODE_GEN32);
    EXPECT_EQ(blocks[1].mode, MODE_XZ);
    EXPECT_EQ(xz_d(blocks[1].payload), Bytes{7});
    EXPECT_EQ(read_u64_le(archive, CONTENT_LENGTH_AT), CHUNK_SIZE + 1);
}

TEST(Encode, IsDeterministic) {
    const Bytes input = zomu_test::sample_text(200 * 1024, 5);
    EXPECT_EQ(encode(input), encode(input));
}

// A 24-bit "image" of gradients: its byte deltas at stride 3 are small, so a delta block wins.
Bytes gradient_pixels(std::size_t pixels) {
    Bytes out;
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < pixels; ++i) {
        noise = noise * 1103515245u + 12345u;
        const auto jitter = static_cast<std::uint8_t>((noise >> 16) % 3);
        out.push_back(static_cast<std::uint8_t>(i / 7 + jitter));
        out.push_back(static_cast<std::uint8_t>(i / 13 + 2 * jitter));
        out.push_back(static_cast<std::uint8_t>(200 - i / 5 + jitter));
    }
    return out;
}

TEST(Encode, StoredStreamsMatchTheXzCommandAndAReferenceDelta) {
    ScratchDir dir;
    struct Case {
        const char* name;
        Bytes input;
    } cases[] = {
        {"gradient pixels", gradient_pixels(60000)},
        {"text", zomu_test::sample_text(100000, 3)},
        {"stepping words", stepping_words(10000)},
    };
    for (const Case& c : cases) {
        zomu_test::write_all(dir / "in", c.input);
        const auto blocks = blocks_of(encode(c.input));
        ASSERT_EQ(blocks.size(), 1u) << c.name;
        const std::uint8_t mode = blocks[0].mode;
        zomu_test::write_all(dir / "payload.xz", blocks[0].payload);
        ASSERT_EQ(run_command("xz -dc " + quoted(dir / "payload.xz") + " > " + quoted(dir / "plain")).status,
                  0);
        const auto reference = run_command("python3 " + quoted(REFERENCE) + " stride " + quoted(dir / "in"));
        ASSERT_EQ(reference.status, 0);
        EXPECT_EQ(static_cast<unsigned>(std::stoi(reference.out)), choose_stride(c.input)) << c.name;
        std::string expected_file = dir / "in";
        if (mode >= MODE_DELTA1 && mode <= MODE_DELTA8) {
            run_command("python3 " + quoted(REFERENCE) + " bytes " + std::to_string(mode) + " " +
                        quoted(dir / "in") + " " + quoted(dir / "ref"));
            expected_file = dir / "ref";
        } else if (mode == MODE_DELTA64) {
            run_command("python3 " + quoted(REFERENCE) + " words " + quoted(dir / "in") + " " +
                        quoted(dir / "ref"));
            expected_file = dir / "ref";
        }
        EXPECT_EQ(zomu_test::read_all(dir / "plain"), zomu_test::read_all(expected_file))
            << c.name << " (mode " << int(mode) << ")";
        EXPECT_EQ(decode(encode(c.input)), c.input) << c.name;
    }
    EXPECT_EQ(blocks_of(encode(cases[0].input))[0].mode, 3) << "the gradient pixels favour stride 3";
    EXPECT_EQ(blocks_of(encode(cases[2].input))[0].mode, MODE_DELTA64);
}

TEST(Encode, ChosenStrideIsTheFirstStrictlyLowestEntropy) {
    // [5 5]: stride 1 gives [5 0] (1 bit); strides 2 to 8 leave it as it is (0 bits) and tie: 2 wins.
    EXPECT_EQ(delta_entropy(hex({5, 5}), 2), delta_entropy(hex({5, 5}), 8));
    EXPECT_EQ(choose_stride(hex({5, 5})), 2u);
    Bytes period2;
    for (int i = 0; i < 4000; ++i) period2.push_back(i % 2 ? 0x11 : 0xEE);
    EXPECT_EQ(choose_stride(period2), 2u);
    // Constant bytes: every stride gives the same distribution shape, so stride 1 stays.
    EXPECT_EQ(choose_stride(Bytes(1000, 9)), 1u);
    // Only the first 64 KiB are sampled: a period-5 prefix decides even if period 7 follows.
    Bytes mixed;
    for (std::size_t i = 0; i < ENTROPY_SAMPLE; ++i)
        mixed.push_back(static_cast<std::uint8_t>((i % 5) * 40 + i / 5000));
    for (std::size_t i = 0; i < 200000; ++i) mixed.push_back(static_cast<std::uint8_t>((i % 7) * 30));
    EXPECT_EQ(choose_stride(mixed), 5u);
    // Known values: [0 1 0 1] unchanged at stride 8 holds two values evenly (1 bit); at stride 1 it is
    // [0 1 255 1] (1.5 bits).
    EXPECT_EQ(delta_entropy(hex({0, 1, 0, 1}), 8), 1.0);
    EXPECT_EQ(delta_entropy(hex({0, 1, 0, 1}), 1), 1.5);
}

TEST(Encode, DeltaTransformsMatchTheirDefinition) {
    const Bytes in = hex({10, 20, 5, 255, 0, 1});
    EXPECT_EQ(delta_bytes(in, 1), hex({10, 10, 241, 250, 1, 1}));
    EXPECT_EQ(delta_bytes(in, 3), hex({10, 20, 5, 245, 236, 252}));
    EXPECT_EQ(delta_bytes(in, 8), in);
    Bytes words;
    put_u64_le(words, 5);
    put_u64_le(words, 3);
    put_u64_le(words, UINT64_MAX);
    Bytes expected;
    put_u64_le(expected, 5);
    put_u64_le(expected, UINT64_MAX - 1);  // 3 - 5
    put_u64_le(expected, UINT64_MAX - 3);  // max - 3
    EXPECT_EQ(delta_words(words), expected);
}

}  // namespace
}  // namespace zomu_core
