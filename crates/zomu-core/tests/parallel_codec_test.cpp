// The codec on several threads against its one-thread reference paths: the same block for every chunk
// (pruned candidates, runs taken at once, blocks handed on in order), the same archive for whole inputs, and
// the same restored bytes or the same error text from the decoder, in memory or reading by offset, on intact
// and damaged archives.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "archive_support.h"
#include "container.h"
#include "decode.h"
#include "encode.h"
#include "pool.h"
#include "test_hooks.h"
#include "test_support.h"
#include "xz.h"

namespace zomu_core {
namespace {

using zomu_test::run_command;
using zomu_test::ScratchDir;

const unsigned THREAD_COUNTS[] = {1, 2, 5};

// 64-bit words i * K plus noise below 256: their word differences are K plus a small number.
Bytes stepping_words(std::size_t count, std::uint32_t noise = 99) {
    Bytes out;
    for (std::uint64_t i = 0; i < count; ++i) {
        noise = noise * 1103515245u + 12345u;
        put_u64_le(out, i * 0x9E3779B97F4A7C15ull + ((noise >> 16) & 0xFF));
    }
    return out;
}

// A slowly varying 16-bit signal: the byte delta at stride 2 (or 4) takes it.
Bytes ramp_samples(std::size_t count, unsigned channels) {
    Bytes out;
    std::uint32_t noise = 5;
    for (std::size_t i = 0; i < count; ++i)
        for (unsigned c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            put_u16_le(out, static_cast<std::uint16_t>(i * (3 + c) + ((noise >> 24) & 3)));
        }
    return out;
}

Bytes slice_of(const Bytes& data, std::size_t from, std::size_t size) {
    return Bytes(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + size));
}

// Chunks that each make a different candidate win, ties included. The engine takes any chunk size.
std::vector<Bytes> mixed_chunks() {
    const Bytes shell = zomu_test::read_all("/bin/bash");
    std::vector<Bytes> chunks = {
        zomu_test::sample_text(70000, 3),     // xz
        stepping_words(9000),                 // word delta
        ramp_samples(20001, 2),               // byte delta (not a whole number of words)
        Bytes(4096, 0),                       // 32-bit run
        zomu_test::u64_words(7, 3000),        // 64-bit run, not a 32-bit one
        zomu_test::random_bytes(50000, 11),   // xz, every other candidate longer
        Bytes(12, 0),                         // no run test; byte delta ties with xz
        Bytes{0x42},                          // one byte: every candidate ties
        slice_of(shell, 512 * 1024, 100000),  // machine code
        Bytes(17, 0),                         // too odd for the runs
        zomu_test::sample_text(5000, 4),
    };
    return chunks;
}

struct EngineRun {
    std::vector<Candidate> blocks;
    std::uint64_t progress = 0;
};

EngineRun run_engine(const std::vector<Bytes>& chunks, unsigned threads) {
    EngineRun run;
    CodecProgress progress;
    std::size_t next = 0;
    const ChunkSource source = [&](InputChunk& chunk) {
        if (next == chunks.size()) return false;
        chunk.owned = chunks[next++];
        chunk.bytes = chunk.owned;
        return true;
    };
    const BlockSink sink = [&](std::uint8_t mode, ByteView payload) {
        run.blocks.push_back({mode, Bytes(payload.begin(), payload.end())});
    };
    encode_chunks(source, sink, CodecOptions{threads, &progress});
    run.progress = progress.bytes;
    return run;
}

void expect_same_blocks(const std::vector<Bytes>& chunks, bool executable, unsigned threads) {
    const EngineRun run = run_engine(chunks, threads);
    ASSERT_EQ(run.blocks.size(), chunks.size()) << threads << " threads";
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const Candidate reference = best_block(chunks[i], executable);
        EXPECT_EQ(run.blocks[i].mode, reference.mode) << "chunk " << i << ", " << threads << " threads";
        EXPECT_EQ(run.blocks[i].payload, reference.payload) << "chunk " << i << ", " << threads << " threads";
        total += chunks[i].size();
    }
    EXPECT_EQ(run.progress, total);
}

TEST(ParallelEncode, EveryChunkGetsTheBlockOfTheSequentialChoice) {
    const std::vector<Bytes> chunks = mixed_chunks();
    // The winners differ from chunk to chunk, so the likeliest-winner guess is often wrong: the pruning
    // must still keep the reference's choice.
    std::vector<std::uint8_t> modes;
    for (const Bytes& c : chunks) modes.push_back(best_block(c, false).mode);
    EXPECT_EQ(modes[0], MODE_XZ);
    EXPECT_EQ(modes[1], MODE_DELTA64);
    EXPECT_GE(modes[2], MODE_DELTA1);
    EXPECT_LE(modes[2], MODE_DELTA8);
    EXPECT_EQ(modes[3], MODE_GEN32);
    EXPECT_EQ(modes[4], MODE_GEN64);
    for (unsigned threads : THREAD_COUNTS) expect_same_blocks(chunks, false, threads);
}

TEST(ParallelEncode, ExecutableInputsAlsoTryTheX86FilterInEveryChunk) {
    std::vector<Bytes> chunks = mixed_chunks();
    // The first chunk decides, as the start of the input does.
    chunks.insert(chunks.begin(), Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1, 0});
    for (unsigned threads : {1u, 3u}) expect_same_blocks(chunks, true, threads);
}

TEST(ParallelEncode, RepeatedWinnersAreGuessedFirstAndStillMatch) {
    // Runs of chunks with the same winner let the engine start that candidate first.
    std::vector<Bytes> chunks;
    for (unsigned i = 0; i < 4; ++i) chunks.push_back(stepping_words(6000, 100 + i));
    for (unsigned i = 0; i < 4; ++i) chunks.push_back(ramp_samples(12001, 2));
    for (unsigned i = 0; i < 3; ++i) chunks.push_back(zomu_test::sample_text(30000, 20 + i));
    for (unsigned threads : {1u, 2u, 4u}) expect_same_blocks(chunks, false, threads);
}

// A WAV file written by Python's wave module around a ramp: the whole-file audio candidate applies.
Bytes python_wav(const ScratchDir& dir) {
    zomu_test::write_all(dir / "raw", ramp_samples(40000, 2));
    const std::string script = std::string(ZOMU_SOURCE_DIR) + "/crates/zomu-core/tests/make_wav.py";
    const auto r =
        run_command("/usr/bin/python3 " + zomu_test::quoted(script) + " " + zomu_test::quoted(dir / "raw") +
                    " " + zomu_test::quoted(dir / "a.wav") + " --channels 2");
    EXPECT_EQ(r.status, 0);
    return zomu_test::read_all(dir / "a.wav");
}

TEST(ParallelEncode, WholeInputsGiveTheSequentialArchive) {
    const ScratchDir dir;
    const Bytes shell = zomu_test::read_all("/bin/bash");
    const struct {
        const char* name;
        Bytes input;
    } cases[] = {
        {"empty", {}},
        {"text", zomu_test::sample_text(300000)},
        {"WAV file", python_wav(dir)},
        {"executable (whole-file split)", slice_of(shell, 0, 400000)},
        {"random", zomu_test::random_bytes(100000)},
        {"zeros", Bytes(100000, 0)},
    };
    for (const auto& c : cases) {
        const Bytes reference = encode_sequential(c.input);
        for (unsigned threads : {1u, 2u, 4u})
            EXPECT_EQ(encode(c.input, CodecOptions{threads}), reference) << c.name << ", " << threads;
        EXPECT_EQ(encode(c.input), reference) << c.name << ", all cores";
    }
}

TEST(ParallelEncode, ThreadsThatCannotStartLeaveTheirWorkToTheCaller) {
    const std::vector<Bytes> chunks = mixed_chunks();
    for (unsigned refused : {1u, 3u, 100u}) {
        refused_worker_starts = refused;
        expect_same_blocks(chunks, false, 3);
        refused_worker_starts = 0;
    }
    const ScratchDir dir;
    const Bytes wav = python_wav(dir);
    refused_worker_starts = 100;
    const Bytes archive = encode(wav, CodecOptions{4});
    EXPECT_EQ(decode(archive, CodecOptions{4}), wav);
    refused_worker_starts = 0;
    EXPECT_EQ(archive, encode_sequential(wav));
}

TEST(ParallelEncode, AFailingSinkStopsEveryThreadAndPassesOn) {
    const std::vector<Bytes> chunks = mixed_chunks();
    for (unsigned threads : {1u, 3u}) {
        std::size_t next = 0;
        int handed = 0;
        const ChunkSource source = [&](InputChunk& chunk) {
            if (next == chunks.size()) return false;
            chunk.bytes = chunks[next++];
            return true;
        };
        const BlockSink sink = [&](std::uint8_t, ByteView) {
            if (++handed == 2) throw std::runtime_error("disk full");
        };
        EXPECT_THROW(encode_chunks(source, sink, CodecOptions{threads}), std::runtime_error);
        EXPECT_EQ(handed, 2);
    }
}

TEST(XzBounded, GivesUpOnceTheOutputPassesTheLimitAndOnlyThen) {
    const Bytes data = zomu_test::random_bytes(400000, 21);
    const Bytes full = xz_c(data);
    struct Run {
        std::optional<Bytes> stream;
        std::size_t pieces = 0;
    };
    const auto bounded = [&](std::size_t limit) {
        Run run;
        const XzInput input = [&](std::size_t at, std::size_t) {
            ++run.pieces;
            return data.data() + at;
        };
        run.stream =
            xz_c_bounded(XzFilters::lzma2, data.size(), input, [limit](std::size_t) { return limit; });
        return run;
    };
    const std::size_t all_pieces = (data.size() + XZ_INPUT_PIECE - 1) / XZ_INPUT_PIECE;
    const Run exact = bounded(full.size());
    ASSERT_TRUE(exact.stream.has_value());
    EXPECT_EQ(*exact.stream, full);
    EXPECT_EQ(exact.pieces, all_pieces);
    EXPECT_FALSE(bounded(full.size() - 1).stream.has_value());
    // Random bytes come out about as long as they go in: a limit of a tenth is passed early on.
    const Run early = bounded(full.size() / 10);
    EXPECT_FALSE(early.stream.has_value());
    EXPECT_LT(early.pieces, all_pieces / 2);
    EXPECT_EQ(xz_c_bounded(
                  XzFilters::x86_lzma2, data.size(),
                  [&](std::size_t at, std::size_t) { return data.data() + at; }, nullptr),
              xz_x86_c(data));
}

using Outcome = zomu_test::DecodeOutcome;
using zomu_test::outcome_of;

void expect_same_outcome(ByteView archive, const std::string& what) {
    const Outcome reference = outcome_of([&] { return decode_sequential(archive); });
    for (unsigned threads : THREAD_COUNTS) {
        EXPECT_EQ(outcome_of([&] { return decode(archive, CodecOptions{threads}); }), reference)
            << what << ", " << threads << " threads: " << reference.error;
    }
    // The stream hands on the same bytes in order, never more than a chunk at a time; on a failure the
    // error is the same.
    const Outcome streamed = outcome_of([&] {
        Bytes out;
        decode_to(
            archive,
            [&](ByteView piece) {
                EXPECT_LE(piece.size(), CHUNK_SIZE);
                out.insert(out.end(), piece.begin(), piece.end());
            },
            CodecOptions{3});
        return out;
    });
    EXPECT_EQ(streamed.ok, reference.ok) << what;
    EXPECT_EQ(streamed.error, reference.error) << what;
    if (reference.ok) {
        EXPECT_EQ(streamed.bytes, reference.bytes) << what;
    }
    // And read by offset, a block at a time.
    for (unsigned threads : THREAD_COUNTS) {
        EXPECT_EQ(zomu_test::decode_from_outcome(archive, threads), reference)
            << what << ", decode_from on " << threads << " threads: " << reference.error;
    }
}

// An archive of the mixed chunks: blocks of modes 0, 1 to 8, 100, 254 and 255.
Bytes mixed_archive(std::uint64_t* length) {
    const std::vector<Bytes> chunks = mixed_chunks();
    const EngineRun run = run_engine(chunks, 2);
    *length = 0;
    for (const Bytes& c : chunks) *length += c.size();
    Bytes archive;
    put_header(archive, *length);
    for (const Candidate& b : run.blocks) put_block(archive, b.mode, b.payload);
    return archive;
}

TEST(ParallelDecode, DamagedArchivesFailWithTheSequentialErrorOfTheFirstFailingBlock) {
    std::uint64_t length = 0;
    const Bytes archive = mixed_archive(&length);
    expect_same_outcome(archive, "intact");
    // Every block's framing, mode byte and payload, damaged one at a time.
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < archive.size() - HEADER_SIZE;) {
        starts.push_back(HEADER_SIZE + at);
        at = frame_block(ByteView(archive).subspan(HEADER_SIZE), at)->next;
    }
    for (std::size_t start : starts) {
        for (std::size_t offset : {0, 1, 4, 5, 6, 20, 40}) {
            if (start + offset >= archive.size()) continue;
            Bytes damaged = archive;
            damaged[start + offset] ^= offset == 0 ? 0x20 : 0x81;
            expect_same_outcome(damaged, "byte " + std::to_string(start + offset) + " flipped");
        }
        expect_same_outcome(ByteView(archive).first(start + 3), "cut at " + std::to_string(start + 3));
        expect_same_outcome(ByteView(archive).first(start + 30), "cut at " + std::to_string(start + 30));
    }
    // Two damaged blocks: the earlier one's error wins, whichever thread finds its fault first.
    Bytes twice = archive;
    twice[starts[1] + 40] ^= 0x55;
    twice[starts[5] + 40] ^= 0x55;
    expect_same_outcome(twice, "two damaged blocks");
}

TEST(ParallelDecode, NothingAfterTheContentLengthCanFail) {
    std::uint64_t length = 0;
    const Bytes archive = mixed_archive(&length);
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < archive.size() - HEADER_SIZE;) {
        starts.push_back(HEADER_SIZE + at);
        at = frame_block(ByteView(archive).subspan(HEADER_SIZE), at)->next;
    }
    // A content length that ends inside the third block, then every later block damaged or cut off.
    Bytes shorter = archive;
    const std::uint64_t reached = 70000 + 9000 * 8 + 100;
    for (int i = 0; i < 8; ++i)
        shorter[CONTENT_LENGTH_AT + i] = static_cast<std::uint8_t>(reached >> (8 * i));
    for (std::size_t k = 3; k < starts.size(); ++k) shorter[starts[k] + 20] ^= 0xFF;
    shorter[starts[3]] = 77;  // a bad mode
    expect_same_outcome(shorter, "damage after the content length");
    const Outcome ok = outcome_of([&] { return decode(shorter, CodecOptions{4}); });
    EXPECT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.bytes.size(), reached);
    expect_same_outcome(ByteView(shorter).first(starts[3] + 2), "cut after the content length");
}

TEST(ParallelDecode, LargeBlocksComeInPiecesWithTheirDeltasCarriedOver) {
    // Blocks that restore more than a chunk (no writer of ours makes them, but they are well-formed): their
    // byte and word deltas continue across the 16 MiB pieces.
    const Bytes pattern = zomu_test::random_bytes(4096, 3);
    Bytes big;
    big.reserve(CHUNK_SIZE + 3 * 4096);
    while (big.size() < CHUNK_SIZE + 3 * 4096) big.insert(big.end(), pattern.begin(), pattern.end());
    const Bytes stream = xz_c(big);
    for (std::uint8_t mode : {MODE_XZ, std::uint8_t{3}, MODE_DELTA8, MODE_DELTA64}) {
        Bytes archive = zomu_test::archive_header(2, 2 * big.size() - 5);
        zomu_test::add_block(archive, mode, stream);
        zomu_test::add_block(archive, mode, stream);
        expect_same_outcome(archive, "mode " + std::to_string(mode));
    }
}

TEST(ParallelDecode, ThreadsThatCannotStartLeaveTheirWorkToTheCaller) {
    std::uint64_t length = 0;
    const Bytes archive = mixed_archive(&length);
    refused_worker_starts = 100;
    const Outcome outcome = outcome_of([&] { return decode(archive, CodecOptions{4}); });
    refused_worker_starts = 0;
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome, outcome_of([&] { return decode_sequential(archive); }));
}

}  // namespace
}  // namespace zomu_core
