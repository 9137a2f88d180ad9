// The decoder on hand-built archives: header and framing checks in their order, every mode of both versions,
// and hostile sizes that must fail (or succeed) without huge allocations or work; each archive is decoded in
// memory and read by offset alike (decoded and decode_error check that both agree).
#include <gtest/gtest.h>

#include <string>

#include "archive_support.h"
#include "delta.h"
#include "gen.h"
#include "test_support.h"
#include "xz.h"

namespace zomu_core {
namespace {

using zomu_test::add_block;
using zomu_test::archive_header;
using zomu_test::decode_error;
using zomu_test::decoded;
using zomu_test::gen32_payload;
using zomu_test::gen64_payload;

// Both messages are compared in full, so any change to the decoder's wording breaks these tests.
// This one stands for three situations: a block header cut short, a payload length reaching past
// the end, and no block left while content is still owed.
const std::string TRUNCATED = "truncated ZOMU archive";
// Reported for a run payload shorter than its fixed fields, which take 12 bytes in the 32-bit form
// (start, step, count of 4 bytes) and 20 in the 64-bit form (8, 8 and 4).
const std::string DAMAGED_RUN = "damaged run block: payload too short for its fields";

// Takes the archive by value, so a caller's header is left as it was and can be reused. The
// content length stays whatever the header was built with, which lets a test declare a size that
// its block does not deliver.
Bytes with_block(Bytes archive, std::uint8_t mode, ByteView payload) {
    add_block(archive, mode, payload);
    return archive;
}

// Five bytes are enough for an answer, and the version need not be one the decoder supports: 7 is
// returned as it stands. A wrong fourth letter or a missing version byte gives nullopt.
TEST(ArchiveVersion, LooksAtMagicAndVersionByteOnly) {
    EXPECT_EQ(archive_version(Bytes{'Z', 'O', 'M', 'U', 7}), 7);
    EXPECT_EQ(archive_version(Bytes{'Z', 'O', 'M', 'U'}), std::nullopt);
    EXPECT_EQ(archive_version(Bytes{'Z', 'O', 'M', 'Z', 2, 0, 0}), std::nullopt);
    EXPECT_EQ(archive_version(archive_header(2, 99)), 2);
    EXPECT_EQ(archive_version(Bytes{}), std::nullopt);
}

TEST(Decode, HeaderChecks) {
    // A complete header, valid but for the last letter of its magic, so the magic alone must be
    // what gets it refused.
    Bytes zomz = archive_header(2, 0);
    zomz[3] = 'Z';
    // The rows follow the order of the checks. Twelve bytes with good magic and version are one
    // short of the 13-byte header and are no archive at all. Version 0 is refused even though its
    // content length of 0 would need no block, so the version is checked before the length is
    // acted on. A supported version then reaches the block loop and fails there.
    const struct {
        const char* name;
        Bytes archive;
        std::string error;
    } cases[] = {
        {"empty", {}, "not a ZOMU archive"},
        {"12 bytes", Bytes{'Z', 'O', 'M', 'U', 2, 0, 0, 0, 0, 0, 0, 0}, "not a ZOMU archive"},
        {"locked archive", zomz, "not a ZOMU archive"},
        {"version 0", archive_header(0, 0), "unsupported ZOMU format version 0 — please update ZOMU"},
        {"version 3", archive_header(3, 5), "unsupported ZOMU format version 3 — please update ZOMU"},
        {"version 255", archive_header(255, 5), "unsupported ZOMU format version 255 — please update ZOMU"},
        {"no block for 5 bytes", archive_header(2, 5), TRUNCATED},
        {"version 1, no block", archive_header(1, 1), TRUNCATED},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error(c.archive), c.error) << c.name;
}

// With nothing to restore, the decoder must stop before it looks for a block. The three garbage
// bytes would otherwise fail as truncated, being shorter than the five-byte block header.
TEST(Decode, ZeroContentLengthReadsNoBlock) {
    EXPECT_TRUE(decoded(archive_header(2, 0)).empty());
    EXPECT_TRUE(decoded(archive_header(1, 0)).empty());
    Bytes garbage = archive_header(2, 0);
    garbage.insert(garbage.end(), {0x99, 1, 2});  // a bad mode, cut short
    EXPECT_TRUE(decoded(garbage).empty());
}

TEST(Decode, FramingIsCheckedBeforeTheMode) {
    // The content length is above zero so that a block has to be read; with 0 the tails below
    // would never be looked at.
    const Bytes header = archive_header(2, 16);
    // A block is one mode byte, a four-byte little-endian payload length, then the payload. The
    // order shown is frame, mode, payload: mode 77 is named only once its frame fits, and before
    // its two-byte payload is judged. In the row with length 13 just 12 bytes follow, and they
    // would form a valid run of four zero words, so the decoder must trust the declared length and
    // not what the mode needs.
    const struct {
        const char* name;
        Bytes tail;
        std::string error;
    } cases[] = {
        {"block header of 4 bytes", {0xFF, 12, 0, 0}, TRUNCATED},
        {"bad mode, header cut", {77, 12, 0}, TRUNCATED},
        {"bad mode, payload cut", {77, 12, 0, 0, 0, 1, 2, 3}, TRUNCATED},
        {"payload length past the end", {0xFF, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0}, TRUNCATED},
        {"bad mode, framed", {77, 0, 0, 0, 0}, "bad mode 77"},
        {"bad mode 9", {9, 0, 0, 0, 0}, "bad mode 9"},
        {"bad mode 101", {101, 0, 0, 0, 0}, "bad mode 101"},
        {"bad mode, run payload short", {77, 2, 0, 0, 0, 1, 2}, "bad mode 77"},
        {"run payload short", {0xFF, 2, 0, 0, 0, 1, 2}, DAMAGED_RUN},
    };
    for (const auto& c : cases) {
        Bytes archive = header;
        archive.insert(archive.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(decode_error(archive), c.error) << c.name;
    }
}

// Each payload is decoded under both versions, so a refusal in version 1 can be due to the mode
// alone and not to a broken payload. Distances 1 and 4 pass in version 1, while 5 and 8 do not.
TEST(Decode, VersionOneAcceptsFewerModes) {
    // These words count up in 64-bit steps. Read as 32-bit words they go 5, 0, 6, 0, which has no
    // constant step, so the 32-bit run below needs other content.
    const Bytes words = zomu_test::u64_words(5, 4);  // 32 bytes
    const Bytes xz_words = zomu_test::xz_cached(words);
    const struct {
        std::uint8_t mode;
        Bytes payload;
        bool in_v1;
    } cases[] = {
        {0, xz_words, true},
        {1, zomu_test::xz_cached(delta_bytes(words, 1)), true},
        {4, zomu_test::xz_cached(delta_bytes(words, 4)), true},
        {5, zomu_test::xz_cached(delta_bytes(words, 5)), false},
        {8, zomu_test::xz_cached(delta_bytes(words, 8)), false},
        {MODE_DELTA64, zomu_test::xz_cached(delta_words(words)), false},
        {MODE_GEN64, gen64_payload(5, 1, 4), false},
        {MODE_GEN32, gen32_payload(0, 0, 8), true},  // 32 zero bytes
    };
    for (const auto& c : cases) {
        // The 32-bit run restores eight zero words, which is also 32 bytes, so one content length
        // serves all the rows.
        const Bytes expected = c.mode == MODE_GEN32 ? Bytes(32, 0) : words;
        EXPECT_EQ(decoded(with_block(archive_header(2, 32), c.mode, c.payload)), expected) << int(c.mode);
        const Bytes v1 = with_block(archive_header(1, 32), c.mode, c.payload);
        if (c.in_v1)
            EXPECT_EQ(decoded(v1), expected) << int(c.mode);
        else
            EXPECT_EQ(decode_error(v1), "bad mode " + std::to_string(c.mode));
    }
    // The whole-file modes too, whatever their payload.
    for (const std::uint8_t mode : {MODE_PCM16, MODE_X86}) {
        // The content length of 4 forces the block to be read. The empty payload must not matter,
        // because the mode is refused first.
        EXPECT_EQ(decode_error(with_block(archive_header(1, 4), mode, Bytes{})),
                  "bad mode " + std::to_string(mode));
    }
}

// The content length decides how many blocks are read and how much of the last one is used. What
// follows that point may be anything.
TEST(Decode, BlocksAreReadOnlyUntilTheContentLengthIsReached) {
    // Two 16-byte run blocks and then garbage: a content length of 20 cuts the second block and never
    // looks at the garbage.
    Bytes archive = archive_header(2, 20);
    add_block(archive, MODE_GEN32, gen32_payload(1, 1, 4));
    // The first run gives 16 bytes, so 4 of this block's 16 are still wanted: its first word, 100.
    add_block(archive, MODE_GEN32, gen32_payload(100, 0, 4));
    archive.insert(archive.end(), {0x77, 0xFF, 0xFF});
    Bytes expected = zomu_test::u32_words(1, 4);
    expected.insert(expected.end(), {100, 0, 0, 0});
    EXPECT_EQ(decoded(archive), expected);

    // Exactly reached after the first block: the second block is not read either.
    Bytes exact = archive_header(2, 16);
    // Four words of 4 bytes meet the length of 16 exactly, which leaves no reason to open another
    // block.
    add_block(exact, MODE_GEN32, gen32_payload(1, 1, 4));
    add_block(exact, 0x77, Bytes{});
    EXPECT_EQ(decoded(exact), zomu_test::u32_words(1, 4));

    // Falling short with no block left fails.
    Bytes short_of = archive_header(2, 33);
    add_block(short_of, MODE_GEN32, gen32_payload(1, 1, 4));
    // Two 64-bit words bring the total to 16 + 16 = 32, one byte short of the 33 declared, so the
    // decoder goes looking for a third block and finds the end.
    add_block(short_of, MODE_GEN64, gen64_payload(1, 1, 2));
    EXPECT_EQ(decode_error(short_of), TRUNCATED);
}

// Words step modulo their own width: 0xFFFFFFFF plus 1 goes on with 0 and then 1, and the 64-bit
// maximum plus 2 gives 1. A negative step is its two's complement, so 2 with step 0xFFFFFFFF runs
// 2, 1, 0.
TEST(Decode, RunBlocks) {
    const struct {
        const char* name;
        std::uint8_t mode;
        Bytes payload;
        Bytes expected;  // empty: a damaged block
    } cases[] = {
        {"zeros", MODE_GEN32, gen32_payload(0, 0, 4), Bytes(16, 0)},
        {"wrap-around",
         MODE_GEN32,
         gen32_payload(0xFFFFFFFF, 1, 3),
         {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"64-bit wrap-around",
         MODE_GEN64,
         gen64_payload(UINT64_MAX, 2, 2),
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"negative step", MODE_GEN32, gen32_payload(2, 0xFFFFFFFF, 3), {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"longer payload",
         MODE_GEN32,
         [] {
             // Bytes after the three fields are ignored: a run payload has a minimum size, not an
             // exact one.
             Bytes p = gen32_payload(7, 0, 1);
             p.push_back(0xAB);
             return p;
         }(),
         {7, 0, 0, 0}},
        {"longer 64-bit payload",
         MODE_GEN64,
         [] {
             // The same rule at the 64-bit size, where the byte added is the 21st.
             Bytes p = gen64_payload(7, 0, 1);
             p.push_back(0xAB);
             return p;
         }(),
         {7, 0, 0, 0, 0, 0, 0, 0}},
        {"11 bytes", MODE_GEN32, Bytes(11, 1), {}},
        {"19 bytes", MODE_GEN64, Bytes(19, 1), {}},
        {"7 bytes of 64-bit", MODE_GEN64, Bytes(7, 1), {}},
        {"empty payload", MODE_GEN32, Bytes{}, {}},
    };
    for (const auto& c : cases) {
        // Damaged rows have no expected bytes to take a length from. They ask for 4, since a
        // length of 0 would end decoding before the block was read.
        const std::size_t n = c.expected.empty() ? 4 : c.expected.size();
        const Bytes archive = with_block(archive_header(2, n), c.mode, c.payload);
        if (c.expected.empty())
            EXPECT_EQ(decode_error(archive), DAMAGED_RUN) << c.name;
        else
            EXPECT_EQ(decoded(archive), c.expected) << c.name;
    }
    // A count of 0 contributes nothing; the next block supplies the bytes.
    Bytes archive = archive_header(2, 4);
    // The start value 9 must not appear in the output. An empty block also must not be taken for
    // the end of the content, as 4 bytes are still owed.
    add_block(archive, MODE_GEN32, gen32_payload(9, 9, 0));
    add_block(archive, MODE_GEN32, gen32_payload(3, 0, 1));
    EXPECT_EQ(decoded(archive), Bytes({3, 0, 0, 0}));
}

// Here no content length limits the run, so the payload's own count sets the size: 2 words give 8
// bytes and 0 words give none. A payload one byte short throws DecodeError.
TEST(Decode, GenDecodeExpandsAThirtyTwoBitPayload) {
    EXPECT_EQ(gen_decode(gen32_payload(0xFFFFFFFF, 1, 2)), Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    EXPECT_TRUE(gen_decode(gen32_payload(5, 5, 0)).empty());
    EXPECT_THROW(gen_decode(Bytes(11, 0)), DecodeError);
}

TEST(Decode, HugeRunsExpandOnlyAsFarAsNeeded) {
    // 2^32 - 1 words declared, 16 bytes wanted: restored at once, without 16 GiB.
    for (const std::uint8_t mode : {MODE_GEN32, MODE_GEN64}) {
        // The count field is 32 bits wide in both forms, so this is the longest run a payload can
        // declare.
        const Bytes payload =
            mode == MODE_GEN32 ? gen32_payload(1, 1, UINT32_MAX) : gen64_payload(1, 1, UINT32_MAX);
        const Bytes out = decoded(with_block(archive_header(2, 16), mode, payload));
        EXPECT_EQ(out, mode == MODE_GEN32 ? zomu_test::u32_words(1, 4) : zomu_test::u64_words(1, 2));
        // A length that is not a multiple of the word: the last word is cut.
        const Bytes odd = decoded(with_block(archive_header(2, 7), mode, payload));
        // Seven bytes are one whole 32-bit word and three bytes of the next, or a 64-bit word
        // without its last byte. Either way they must equal the start of the longer output.
        EXPECT_EQ(odd, Bytes(out.begin(), out.begin() + 7));
    }
}

TEST(Decode, LongRunsComeOutWholeAcrossPieces) {
    // Runs of several MiB, restored a piece at a time, cut inside a word: the values go on stepping from
    // piece to piece (or stay, for a constant run), in both widths.
    const std::uint64_t length = (std::uint64_t{3} << 20) + 4007;
    // The length leaves a remainder of 3 bytes for 4-byte words and of 7 for 8-byte words, so the
    // last word is cut in both widths.
    for (const std::uint8_t mode : {MODE_GEN32, MODE_GEN64}) {
        for (const std::uint64_t step : {std::uint64_t{0}, std::uint64_t{3}}) {
            const Bytes payload = mode == MODE_GEN32
                                      ? gen32_payload(5, static_cast<std::uint32_t>(step), UINT32_MAX)
                                      : gen64_payload(5, step, UINT32_MAX);
            const std::size_t width = mode == MODE_GEN32 ? 4 : 8;
            Bytes expected;
            // A plain model of the run, built without the decoder's helpers. Byte i of a word is
            // its value shifted right by 8 * i, lowest byte first, and stopping at 4 bytes keeps
            // the low half for the 32-bit form.
            for (std::uint64_t word = 0; expected.size() < length; ++word)
                for (std::size_t i = 0; i < width; ++i)
                    expected.push_back(static_cast<std::uint8_t>((5 + word * step) >> (8 * i)));
            // The loop above adds whole words and so overshoots; the surplus byte of the last word
            // is dropped here.
            expected.resize(length);
            EXPECT_EQ(decoded(with_block(archive_header(2, length), mode, payload)), expected)
                << "mode " << int(mode) << ", step " << step;
        }
    }
}

// The declared sizes are far beyond what could be restored, so a decoder that allocated or
// expanded first would run out of memory or time before reaching the expected error.
TEST(Decode, HostileSizesFailWithoutHugeWork) {
    const std::uint64_t huge = std::uint64_t{1} << 60;
    // Runs declaring 32 GiB each, then the end of the file: truncated, found before anything is expanded.
    Bytes runs = archive_header(2, huge);
    // Two of these runs declare about 64 GiB, still far below 2^60, so a further block is
    // required. That is what brings the decoder to the end of the file, or to the bad block added
    // below.
    add_block(runs, MODE_GEN64, gen64_payload(0, 0, UINT32_MAX));
    add_block(runs, MODE_GEN64, gen64_payload(0, 0, UINT32_MAX));
    EXPECT_EQ(decode_error(runs), TRUNCATED);
    // The same runs followed by a bad mode or a damaged run.
    Bytes bad_mode = runs;
    // The empty payload is framed correctly, so the mode is the first thing wrong after the runs.
    add_block(bad_mode, 42, Bytes{});
    EXPECT_EQ(decode_error(bad_mode), "bad mode 42");
    Bytes damaged = runs;
    // Three bytes cannot hold even the start value of a run.
    add_block(damaged, MODE_GEN32, Bytes(3, 0));
    EXPECT_EQ(decode_error(damaged), DAMAGED_RUN);
    // After a small xz block, the same again.
    Bytes mixed = with_block(archive_header(2, huge), MODE_XZ, zomu_test::xz_cached(Bytes(100, 1)));
    // The xz block yields 100 real bytes first; the run after it must still not be expanded on the
    // way to the missing block.
    add_block(mixed, MODE_GEN64, gen64_payload(0, 0, UINT32_MAX));
    EXPECT_EQ(decode_error(mixed), TRUNCATED);
    // Declared lengths beyond any memory, with one real block.
    for (const std::uint64_t length : {UINT64_MAX, huge, std::uint64_t{1} << 40}) {
        // The block restores 10 bytes and the archive ends. The declared length must not be used
        // as an allocation size, or UINT64_MAX would fail in another way than as truncated.
        EXPECT_EQ(
            decode_error(with_block(archive_header(2, length), MODE_XZ, zomu_test::xz_cached(Bytes(10, 1)))),
            TRUNCATED);
        // Version 1 takes the same path with a run of three words, 12 bytes.
        EXPECT_EQ(decode_error(with_block(archive_header(1, length), MODE_GEN32, gen32_payload(0, 0, 3))),
                  TRUNCATED);
    }
}

// The content length equals what the intact stream restores, so the errors come from the stream
// itself. Modes 0, 3 and the word delta are tried because all of them store an xz field that must
// pass the same checks.
TEST(Decode, XzFieldsMustHoldExactlyOneGoodStream) {
    const Bytes data = zomu_test::sample_text(5000);
    const Bytes good = zomu_test::xz_cached(data);
    Bytes trailing = good;
    // One extra byte after a complete stream is an error even though all the wanted bytes have
    // been restored by then.
    trailing.push_back(0);
    Bytes flipped = good;
    // Flips a single bit halfway through the stream.
    flipped[good.size() / 2] ^= 0x40;
    for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{3}, MODE_DELTA64}) {
        const std::uint64_t n = data.size();
        EXPECT_EQ(decode_error(with_block(archive_header(2, n), mode, trailing)),
                  "xz decode: corrupt xz stream");
        EXPECT_EQ(decode_error(with_block(archive_header(2, n), mode, Bytes(good.begin(), good.end() - 1))),
                  "xz decode: premature eof");
        // What the xz library reports depends on where the damage is noticed, so just the start of
        // the message is compared; rfind with position 0 matches nowhere but at the front.
        EXPECT_EQ(decode_error(with_block(archive_header(2, n), mode, flipped)).rfind("xz decode: ", 0), 0u);
        // The uncompressed text itself as the payload, which is no xz stream from its first byte
        // on.
        EXPECT_EQ(decode_error(with_block(archive_header(2, n), mode, data)).rfind("xz decode: ", 0), 0u);
    }
    // The x86 filter's streams are plain xz fields too.
    EXPECT_EQ(decoded(with_block(archive_header(2, data.size()), MODE_XZ, xz_x86_c(data))), data);
}

TEST(Decode, DeltaBlocks) {
    // Distance 3 over 2 bytes: unchanged.
    EXPECT_EQ(decoded(with_block(archive_header(2, 2), 3, zomu_test::xz_cached(Bytes{200, 100}))),
              Bytes({200, 100}));
    // Differences summed back at every distance, wrapping modulo 256.
    const Bytes diffs = {250, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
    // For the byte deltas the mode number is the distance, so d is passed as the mode.
    for (std::uint8_t d = 1; d <= 8; ++d) {
        Bytes expected = diffs;
        // The first d bytes have no predecessor and stay as stored. Later ones add to the byte
        // already restored, not to the stored one: at distance 1, 250 + 10 wraps to 4, and then 4
        // + 20 gives 24.
        for (std::size_t j = d; j < expected.size(); ++j)
            expected[j] = static_cast<std::uint8_t>(expected[j - d] + diffs[j]);
        EXPECT_EQ(decoded(with_block(archive_header(2, diffs.size()), d, zomu_test::xz_cached(diffs))),
                  expected)
            << int(d);
    }
}

TEST(Decode, WordDeltaBlocks) {
    // The sums run over whole 64-bit words and wrap: the maximum plus 2 is 1, and 1 + 5 is 6.
    // Byte-wise sums would lose the carries.
    Bytes diffs;
    put_u64_le(diffs, UINT64_MAX);
    put_u64_le(diffs, 2);
    put_u64_le(diffs, 5);
    Bytes expected;
    put_u64_le(expected, UINT64_MAX);
    put_u64_le(expected, 1);
    put_u64_le(expected, 6);
    EXPECT_EQ(decoded(with_block(archive_header(2, 24), MODE_DELTA64, zomu_test::xz_cached(diffs))),
              expected);
    // A trailing partial word (never written by the encoder) is restored as stored.
    Bytes partial = diffs;
    // Three bytes after three whole words make 27. They have no full word to be added to and must
    // come through unchanged.
    partial.insert(partial.end(), {9, 8, 7});
    expected.insert(expected.end(), {9, 8, 7});
    EXPECT_EQ(decoded(with_block(archive_header(2, 27), MODE_DELTA64, zomu_test::xz_cached(partial))),
              expected);
    // Fewer than 8 bytes: no whole word, all stored bytes as they are.
    EXPECT_EQ(decoded(with_block(archive_header(2, 3), MODE_DELTA64, zomu_test::xz_cached(Bytes{1, 2, 3}))),
              Bytes({1, 2, 3}));
}

TEST(Decode, RestoresEveryBlockOneAfterTheOther) {
    const Bytes text = zomu_test::sample_text(3000);
    // Three copies of the text and the 16 zero bytes of the run, so the last block is needed in
    // full.
    Bytes archive = archive_header(2, text.size() * 3 + 16);
    add_block(archive, MODE_XZ, zomu_test::xz_cached(text));
    add_block(archive, MODE_GEN32, gen32_payload(0, 0, 4));
    add_block(archive, 2, zomu_test::xz_cached(delta_bytes(text, 2)));
    // This block follows the delta block directly. Its first word is stored as it is, so a sum
    // carried over from the bytes restored before would spoil the whole copy.
    add_block(archive, MODE_DELTA64,
              zomu_test::xz_cached(delta_words(Bytes(text.begin(), text.begin() + 3000))));
    Bytes expected = text;
    expected.insert(expected.end(), 16, 0);
    expected.insert(expected.end(), text.begin(), text.end());
    expected.insert(expected.end(), text.begin(), text.begin() + 3000);
    EXPECT_EQ(decoded(archive), expected);
}

TEST(Decode, ArchivesOfTheEncoderRoundTrip) {
    // Inputs of different nature, so that the encoder has different blocks to choose from: nothing
    // at all, a single byte, text, random bytes that hardly compress, and a 32-bit run.
    const Bytes inputs[] = {
        {},
        Bytes{1},
        zomu_test::sample_text(70000, 9),
        zomu_test::random_bytes(40000),
        zomu_test::u32_words(7, 3000),
    };
    for (const Bytes& input : inputs) EXPECT_EQ(decoded(encode(input)), input) << input.size();
}

}  // namespace
}  // namespace zomu_core
