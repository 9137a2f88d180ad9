// The codec's stream calls against its whole-buffer calls: encode_to gives encode's archive record by
// record whenever may_use_whole_file_form answers false, and refuses a source that does not supply its
// length; decode_from reads an archive a block at a time, holds no more blocks than it may, and lets a
// failing reader's exception through (its bytes and errors against decode's are checked wherever the tests
// decode, through archive_support.h); and the cancel flag stops every stream call.
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "archive_support.h"
#include "container.h"
#include "decode.h"
#include "encode.h"
#include "test_support.h"
#include "xz.h"

namespace zomu_core {
namespace {

using zomu_test::quoted;
using zomu_test::run_command;
using zomu_test::ScratchDir;

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A source that hands out `input` in chunks of `chunk` bytes, alternately owned and borrowed.
ChunkSource chunks_of(ByteView input, std::size_t chunk = CHUNK_SIZE) {
    auto at = std::make_shared<std::size_t>(0);
    return [input, chunk, at](InputChunk& c) {
        if (*at == input.size()) return false;
        const ByteView piece = input.subspan(*at, std::min(chunk, input.size() - *at));
        if ((*at / chunk) % 2 == 0) {
            c.owned.assign(piece.begin(), piece.end());
            c.bytes = c.owned;
        } else {
            c.bytes = piece;
        }
        *at += piece.size();
        return true;
    };
}

struct Streamed {
    Bytes bytes;
    std::vector<std::size_t> pieces;
};

Streamed encode_streamed(ByteView input, unsigned threads) {
    Streamed s;
    const ByteSink sink = [&](ByteView piece) {
        s.bytes.insert(s.bytes.end(), piece.begin(), piece.end());
        s.pieces.push_back(piece.size());
    };
    // A flag that stays false changes nothing.
    static const std::atomic<bool> never{false};
    encode_to(input.size(), chunks_of(input), sink,
              CodecOptions{threads, nullptr, threads > 1 ? &never : nullptr});
    return s;
}

// A 16-bit mono WAV file made by sox: noise and a plucked string, which the audio form shrinks best.
Bytes sox_wav(const ScratchDir& dir) {
    const auto made = run_command("sox -V1 -n -r 8000 -b 16 -c 1 " + quoted(dir / "tone.wav") +
                                  " synth 2 pinknoise vol 0.3 : synth 2 pluck C3 fade 0 2 1");
    EXPECT_EQ(made.status, 0);
    return zomu_test::read_all(dir / "tone.wav");
}

TEST(WholeFileForm, AnsweredFromTheHeadAlone) {
    const ScratchDir dir;
    const Bytes riff_wave = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    const struct {
        const char* name;
        Bytes head;
        bool may;
    } cases[] = {
        {"a WAV file from sox", sox_wav(dir), true},
        {"/bin/bash", zomu_test::read_all("/bin/bash"), true},
        {"RIFF and WAVE only", riff_wave, true},
        {"ELF magic only", {0x7F, 'E', 'L', 'F'}, true},
        {"MZ only", {'M', 'Z'}, true},
        {"empty", {}, false},
        {"one byte", {'M'}, false},
        {"three bytes of the ELF magic", {0x7F, 'E', 'L'}, false},
        {"RIFX", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false},
        {"RIFF without WAVE", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, false},
        {"RIFF and WAV cut short", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, false},
        {"WAVE at offset 0", {'W', 'A', 'V', 'E', 0, 0, 0, 0, 'R', 'I', 'F', 'F'}, false},
        {"text", zomu_test::bytes_of("Permission is hereby granted"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(may_use_whole_file_form(c.head), c.may) << c.name;
        const ByteView head = ByteView(c.head).first(std::min(c.head.size(), WHOLE_FILE_HEAD));
        EXPECT_EQ(may_use_whole_file_form(head), c.may) << c.name << ", first WHOLE_FILE_HEAD bytes";
    }
}

TEST(EncodeTo, GivesEncodesArchiveRecordByRecordWhereNoWholeFileFormMayWin) {
    const Bytes zeros(CHUNK_SIZE, 0);
    const Bytes counter = zomu_test::u32_words(1000, CHUNK_SIZE / 4);
    const Bytes text = zomu_test::sample_text(70000, 5);
    const struct {
        const char* name;
        Bytes input;
    } cases[] = {
        {"empty", {}},
        {"one byte", {0x42}},
        {"text", text},
        {"random", zomu_test::random_bytes(40000)},
        {"a licence text", zomu_test::read_all("/usr/share/common-licenses/GPL-3")},
        {"RIFF that is no WAVE", joined({{'R', 'I', 'F', 'F', 0x10, 0, 0, 0, 'A', 'V', 'I', ' '}, text})},
        {"one chunk exactly", zeros},
        {"two chunks exactly", joined({zeros, counter})},
        {"a chunk and a byte", joined({counter, {7}})},
        {"a chunk and some text", joined({zeros, text})},
        {"a byte short of a chunk", Bytes(CHUNK_SIZE - 1, 0)},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(may_use_whole_file_form(c.input)) << c.name;
        const Bytes reference = encode(c.input);
        const std::vector<zomu_test::Block> blocks = zomu_test::blocks_of(reference);
        // The header, then each record's head and its payload as two pieces.
        std::vector<std::size_t> pieces = {HEADER_SIZE};
        for (const auto& b : blocks) {
            pieces.push_back(BLOCK_HEADER_SIZE);
            pieces.push_back(b.payload.size());
        }
        for (unsigned threads : {1u, 2u}) {
            const Streamed s = encode_streamed(c.input, threads);
            EXPECT_EQ(s.bytes, reference) << c.name << ", " << threads << " threads";
            EXPECT_EQ(s.pieces, pieces) << c.name << ", " << threads << " threads";
        }
    }
}

TEST(EncodeTo, WholeFileFormsAreWhatThePredicateWarnsOf) {
    // Where the predicate answers true, encode may well choose otherwise than the chunked form.
    const ScratchDir dir;
    const Bytes wav = sox_wav(dir);
    ASSERT_TRUE(may_use_whole_file_form(wav));
    const Bytes archive = encode(wav);
    EXPECT_EQ(zomu_test::blocks_of(archive).at(0).mode, MODE_PCM16);
    const Streamed s = encode_streamed(wav, 2);
    EXPECT_NE(s.bytes, archive);
    EXPECT_EQ(decode(s.bytes), wav);
}

TEST(EncodeTo, ASourceThatDoesNotSupplyItsLengthIsRefused) {
    const Bytes text = zomu_test::sample_text(50000, 2);
    const Bytes two_chunks = joined({Bytes(CHUNK_SIZE, 0), text});
    const struct {
        const char* name;
        std::uint64_t length;
        ByteView input;
        std::size_t chunk;
    } cases[] = {
        {"fewer bytes", text.size() + 1, text, CHUNK_SIZE},
        {"more bytes", text.size() - 1, text, CHUNK_SIZE},
        {"nothing for a length", 1, {}, CHUNK_SIZE},
        {"bytes for no length", 0, text, CHUNK_SIZE},
        {"fewer bytes over two chunks", two_chunks.size() + CHUNK_SIZE, two_chunks, CHUNK_SIZE},
        {"more bytes over two chunks", CHUNK_SIZE, two_chunks, CHUNK_SIZE},
        {"a short chunk before the last", text.size(), text, 20000},
    };
    for (const auto& c : cases) {
        for (unsigned threads : {1u, 2u}) {
            std::size_t calls = 0;
            const ByteSink sink = [&](ByteView) { ++calls; };
            EXPECT_THROW(encode_to(c.length, chunks_of(c.input, c.chunk), sink, CodecOptions{threads}),
                         std::logic_error)
                << c.name << ", " << threads << " threads";
            EXPECT_GE(calls, 1u) << c.name << ": the header goes first";
        }
    }
}

// ---- decode_from

// An xz stream of `data` at preset 0: as valid a block payload as any, and quick to make.
Bytes xz_quick(ByteView data) {
    Bytes out(lzma_stream_buffer_bound(data.size()));
    std::size_t written = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(0, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(),
                                      &written, out.size()),
              LZMA_OK);
    out.resize(written);
    return out;
}

const std::string TRUNCATED = "truncated ZOMU archive";
constexpr std::size_t BLOCK_TEXT = 20000;

// An archive of `count` xz blocks of BLOCK_TEXT bytes of text each; `starts` receives each block's offset.
Bytes text_archive(std::size_t count, Bytes& content, std::vector<std::size_t>& starts) {
    content.clear();
    starts.clear();
    Bytes archive = zomu_test::archive_header(2, count * BLOCK_TEXT);
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes text = zomu_test::sample_text(BLOCK_TEXT, static_cast<unsigned>(40 + i));
        content.insert(content.end(), text.begin(), text.end());
        starts.push_back(archive.size());
        zomu_test::add_block(archive, MODE_XZ, zomu_test::xz_cached(text));
    }
    return archive;
}

struct DiskGone : std::runtime_error {
    DiskGone() : std::runtime_error("disk gone") {}
};

TEST(DecodeFrom, AReaderThatThrowsPassesThroughWhenTheDecodeReachesTheBlock) {
    Bytes content;
    std::vector<std::size_t> starts;
    const Bytes archive = text_archive(6, content, starts);
    Bytes damaged = archive;
    damaged[starts[2] + 40] ^= 0x55;
    Bytes shorter = archive;  // a content length that ends within block 1
    write_u64_le(shorter.data() + CONTENT_LENGTH_AT, BLOCK_TEXT + 7);
    const struct {
        const char* name;
        const Bytes& archive;
        std::size_t failing_from;  // reads at or after this offset throw
        std::string outcome;       // "disk gone", a decode error, or "(no error)"
        std::size_t handed_on;     // bytes that reach the sink first
    } cases[] = {
        {"the header", archive, 0, "disk gone", 0},
        {"the first block", archive, starts[0], "disk gone", 0},
        {"a block's payload", archive, starts[3] + 10, "disk gone", 3 * BLOCK_TEXT},
        {"the last block", archive, starts[5], "disk gone", 5 * BLOCK_TEXT},
        {"after a damaged block", damaged, starts[3], zomu_test::decode_error(damaged), 2 * BLOCK_TEXT},
        {"after the content length", shorter, starts[2], "(no error)", BLOCK_TEXT + 7},
    };
    for (const auto& c : cases) {
        for (unsigned threads : {1u, 2u, 4u}) {
            const ReadAt intact = zomu_test::reader_of(c.archive);
            const ReadAt reader = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
                if (offset + out.size() > c.failing_from) throw DiskGone();
                intact(offset, out);
            };
            Bytes out;
            std::string outcome = "(no error)";
            try {
                decode_from(
                    c.archive.size(), reader, [&](ByteView p) { out.insert(out.end(), p.begin(), p.end()); },
                    CodecOptions{threads});
            } catch (const DiskGone& e) {
                outcome = e.what();
            } catch (const DecodeError& e) {
                outcome = e.what();
            }
            EXPECT_EQ(outcome, c.outcome) << c.name << ", " << threads << " threads";
            EXPECT_EQ(out, Bytes(content.begin(), content.begin() + static_cast<long>(c.handed_on)))
                << c.name << ", " << threads << " threads";
        }
    }
}

TEST(DecodeFrom, ReadsAheadNoMoreBlocksThanItsThreadsAndOne) {
    Bytes content;
    std::vector<std::size_t> starts;
    const Bytes archive = text_archive(12, content, starts);
    for (unsigned threads : {1u, 2u, 3u}) {
        const ReadAt intact = zomu_test::reader_of(archive);
        std::size_t furthest_block = 0;  // the last block any read has touched
        const ReadAt reader = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
            const std::size_t last = offset + out.size() - 1;
            for (std::size_t i = 0; i < starts.size(); ++i)
                if (starts[i] <= last) furthest_block = std::max(furthest_block, i);
            intact(offset, out);
        };
        std::size_t restored = 0;
        std::size_t most_ahead = 0;
        std::optional<std::size_t> read_before_first;  // the furthest block read when the first bytes went on
        const ByteSink sink = [&](ByteView piece) {
            if (!read_before_first) read_before_first = furthest_block;
            const std::size_t block = restored / BLOCK_TEXT;
            EXPECT_LE(furthest_block, block + threads) << threads << " threads, block " << block;
            most_ahead = std::max(most_ahead, furthest_block - block);
            restored += piece.size();
        };
        decode_from(archive.size(), reader, sink, CodecOptions{threads});
        EXPECT_EQ(restored, content.size());
        // The window is used: a bound that is never reached would prove nothing about it.
        EXPECT_EQ(most_ahead, threads) << threads << " threads";
        // But the first bytes go on before anything after the first block is read.
        EXPECT_EQ(read_before_first, std::optional<std::size_t>(0)) << threads << " threads";
    }
}

TEST(DecodeFrom, ReadsNothingThatTheFramingHasNotShownToBeInTheFile) {
    struct Read {
        std::uint64_t offset;
        std::size_t size;
    };
    const auto reads_of = [](const Bytes& archive, std::string& outcome) {
        std::vector<Read> reads;
        const ReadAt intact = zomu_test::reader_of(archive);
        const ReadAt reader = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
            reads.push_back({offset, out.size()});
            intact(offset, out);
        };
        outcome = "(no error)";
        try {
            decode_from(
                archive.size(), reader, [](ByteView) {}, CodecOptions{2});
        } catch (const DecodeError& e) {
            outcome = e.what();
        }
        return reads;
    };
    // Payload lengths of 4 GiB in a file of a few bytes: truncated after reading the block's head alone.
    for (const std::uint8_t mode : {MODE_XZ, MODE_X86, MODE_GEN32}) {
        Bytes archive = zomu_test::archive_header(2, 100);
        archive.insert(archive.end(), {mode, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3});
        std::string outcome;
        const std::vector<Read> reads = reads_of(archive, outcome);
        EXPECT_EQ(outcome, TRUNCATED) << int(mode);
        for (const Read& r : reads)
            EXPECT_LE(r.offset + r.size, HEADER_SIZE + BLOCK_HEADER_SIZE) << int(mode);
    }
    // A run block with a long payload: only its fields are read.
    Bytes run = zomu_test::archive_header(2, 16);
    Bytes payload = zomu_test::gen32_payload(1, 1, 4);
    payload.resize(100000, 0xEE);
    zomu_test::add_block(run, MODE_GEN32, payload);
    std::string outcome;
    std::size_t read = 0;
    for (const Read& r : reads_of(run, outcome)) read += r.size;
    EXPECT_EQ(outcome, "(no error)");
    EXPECT_LE(read, 2 * (HEADER_SIZE + BLOCK_HEADER_SIZE + 20));
    EXPECT_EQ(zomu_test::decoded(run), zomu_test::u32_words(1, 4));
    // Archives shorter than a header are refused without a read.
    const Bytes header = zomu_test::archive_header(2, 1);
    for (std::size_t size = 0; size < HEADER_SIZE; ++size) {
        const Bytes cut(header.begin(), header.begin() + static_cast<long>(size));
        EXPECT_TRUE(reads_of(cut, outcome).empty()) << size;
        EXPECT_EQ(outcome, "not a ZOMU archive") << size;
    }
}

// Payload buffers pass from block to block: payloads that shrink, grow past what any buffer held, and
// alternate with run blocks, whose fields alone are read, must each restore their own bytes.
TEST(DecodeFrom, PayloadsOfEverySizeInTurnRestoreTheirOwnBytes) {
    const struct {
        std::uint8_t mode;
        Bytes data;  // an xz block's content; a run block's is made below
    } blocks[] = {
        {MODE_XZ, zomu_test::random_bytes(300000, 1)}, {MODE_GEN32, {}},
        {MODE_XZ, zomu_test::sample_text(3000, 2)},    {MODE_XZ, zomu_test::random_bytes(450000, 3)},
        {MODE_XZ, zomu_test::random_bytes(100000, 4)}, {MODE_GEN32, {}},
        {MODE_XZ, zomu_test::random_bytes(460000, 5)}, {MODE_XZ, zomu_test::sample_text(1000, 6)},
    };
    Bytes content;
    Bytes blocks_area;
    for (const auto& b : blocks) {
        if (b.mode == MODE_GEN32) {
            zomu_test::add_block(blocks_area, MODE_GEN32, zomu_test::gen32_payload(9, 3, 100));
            for (std::uint32_t i = 0; i < 100; ++i) put_u32_le(content, 9 + 3 * i);
        } else {
            zomu_test::add_block(blocks_area, MODE_XZ, xz_quick(b.data));
            content.insert(content.end(), b.data.begin(), b.data.end());
        }
    }
    Bytes archive = zomu_test::archive_header(2, content.size());
    archive.insert(archive.end(), blocks_area.begin(), blocks_area.end());
    for (unsigned threads : {1u, 2u, 3u})
        EXPECT_EQ(zomu_test::decode_from_outcome(archive, threads).bytes, content) << threads << " threads";
}

// ---- cancel

enum class StreamCall { encode_chunks, encode_to, decode_to, decode_from };

const char* name_of(StreamCall call) {
    switch (call) {
        case StreamCall::encode_chunks: return "encode_chunks";
        case StreamCall::encode_to: return "encode_to";
        case StreamCall::decode_to: return "decode_to";
        case StreamCall::decode_from: return "decode_from";
    }
    return "?";
}

// One stream call over `input` (an encoder's) or `archive` (a decoder's), with a cancel flag. `on_piece`
// sees every piece that reaches the sink, in order, with its number.
struct CancelRun {
    bool cancelled = false;
    std::size_t pieces = 0;
    std::size_t pieces_after_cancel = 0;  // sink calls that began with the flag already set
    std::size_t source_calls = 0;         // chunks pulled, or reads
    Bytes received;
};

CancelRun run_with_cancel(StreamCall call, ByteView input, ByteView archive, unsigned threads,
                          std::atomic<bool>& cancel, const std::function<void(std::size_t)>& on_piece) {
    CancelRun run;
    const auto take = [&](ByteView piece) {
        if (cancel.load()) ++run.pieces_after_cancel;
        run.received.insert(run.received.end(), piece.begin(), piece.end());
        on_piece(++run.pieces);
    };
    const CodecOptions options{threads, nullptr, &cancel};
    const ChunkSource chunks = chunks_of(input);
    const ChunkSource source = [&](InputChunk& chunk) {
        ++run.source_calls;
        return chunks(chunk);
    };
    const ReadAt intact = zomu_test::reader_of(archive);
    const ReadAt read_at = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        ++run.source_calls;
        intact(offset, out);
    };
    try {
        switch (call) {
            case StreamCall::encode_chunks:
                encode_chunks(
                    source,
                    [&](std::uint8_t mode, ByteView payload) {
                        Bytes record;
                        put_block(record, mode, payload);
                        take(record);
                    },
                    options);
                break;
            case StreamCall::encode_to: encode_to(input.size(), source, take, options); break;
            case StreamCall::decode_to: decode_to(archive, take, options); break;
            case StreamCall::decode_from: decode_from(archive.size(), read_at, take, options); break;
        }
    } catch (const Cancelled&) {
        run.cancelled = true;
    }
    return run;
}

const StreamCall STREAM_CALLS[] = {StreamCall::encode_chunks, StreamCall::encode_to, StreamCall::decode_to,
                                   StreamCall::decode_from};

bool is_encoder(StreamCall call) {
    return call == StreamCall::encode_chunks || call == StreamCall::encode_to;
}

TEST(Cancel, AFlagSetBeforeTheStartStopsEveryStreamCallBeforeItBegins) {
    const Bytes input = zomu_test::sample_text(50000, 6);
    const Bytes archive = encode(input);
    for (const StreamCall call : STREAM_CALLS) {
        for (unsigned threads : {1u, 2u}) {
            std::atomic<bool> cancel{true};
            const CancelRun run = run_with_cancel(call, input, archive, threads, cancel, [](std::size_t) {});
            EXPECT_TRUE(run.cancelled) << name_of(call) << ", " << threads << " threads";
            EXPECT_EQ(run.pieces, 0u) << name_of(call) << ", " << threads << " threads";
            EXPECT_EQ(run.source_calls, 0u) << name_of(call) << ", " << threads << " threads";
        }
    }
}

TEST(Cancel, AFlagThatStaysFalseChangesNothing) {
    const Bytes input = joined({zomu_test::sample_text(30000, 8), Bytes(4096, 0)});
    const Bytes archive = encode(input);
    for (const StreamCall call : STREAM_CALLS) {
        std::atomic<bool> cancel{false};
        const CancelRun run = run_with_cancel(call, input, archive, 2, cancel, [](std::size_t) {});
        EXPECT_FALSE(run.cancelled) << name_of(call);
        const ByteView records = ByteView(archive).subspan(HEADER_SIZE);
        if (call == StreamCall::encode_chunks)
            EXPECT_TRUE(std::equal(run.received.begin(), run.received.end(), records.begin(), records.end()));
        else
            EXPECT_EQ(run.received, is_encoder(call) ? archive : input) << name_of(call);
    }
}

// Sets the flag from a thread of its own once the `at`-th piece has reached the sink; the sink waits for it
// there, so that the flag turns while the call is under way (its helpers still compressing or restoring the
// chunks and blocks after that piece).
struct Canceller {
    std::atomic<bool> flag{false};
    std::mutex lock;
    std::condition_variable changed;
    bool asked = false;
    std::thread thread;

    explicit Canceller(std::size_t at) : at(at) {
        thread = std::thread([this] {
            std::unique_lock guard(lock);
            changed.wait(guard, [this] { return asked; });
            flag = true;
            changed.notify_all();
        });
    }
    ~Canceller() {
        {
            const std::lock_guard guard(lock);
            asked = true;
            changed.notify_all();
        }
        thread.join();
    }
    // The sink's hook.
    void piece(std::size_t number) {
        if (number != at) return;
        std::unique_lock guard(lock);
        asked = true;
        changed.notify_all();
        changed.wait(guard, [this] { return flag.load(); });
    }

    std::size_t at;
};

TEST(Cancel, AFlagSetFromAnotherThreadMidwayStopsTheCallAndItsSink) {
    // 48 MiB of compressible input: a chunk of zeros, whose run record is ready at once, then 32 MiB of
    // text still being compressed when the flag turns.
    const Bytes input = joined({Bytes(CHUNK_SIZE, 0), zomu_test::sample_text(2 * CHUNK_SIZE, 9)});
    Bytes zeros_archive;
    put_header(zeros_archive, input.size());
    put_block(zeros_archive, MODE_GEN32, zomu_test::gen32_payload(0, 0, CHUNK_SIZE / 4));
    // An archive of four 16 MiB xz blocks and a run: each block is still being restored when the flag turns.
    const Bytes text = zomu_test::sample_text(CHUNK_SIZE, 10);
    const Bytes block = xz_quick(text);
    Bytes archive = zomu_test::archive_header(2, 5 * CHUNK_SIZE);
    for (int i = 0; i < 4; ++i) zomu_test::add_block(archive, MODE_XZ, block);
    zomu_test::add_block(archive, MODE_GEN32, zomu_test::gen32_payload(0, 1, CHUNK_SIZE / 4));

    for (const StreamCall call : STREAM_CALLS) {
        for (unsigned threads : {1u, 2u}) {
            const std::string what = std::string(name_of(call)) + ", " + std::to_string(threads) + " threads";
            // encode_to: the header, the first record's head, then its payload.
            const std::size_t at = call == StreamCall::encode_to ? 3 : 1;
            Canceller canceller(at);
            const CancelRun run = run_with_cancel(call, input, archive, threads, canceller.flag,
                                                  [&](std::size_t n) { canceller.piece(n); });
            EXPECT_TRUE(run.cancelled) << what;
            EXPECT_EQ(run.pieces, at) << what;
            EXPECT_EQ(run.pieces_after_cancel, 0u) << what;
            // What did arrive is what the call hands on uncancelled.
            if (call == StreamCall::encode_chunks)
                EXPECT_TRUE(run.received == Bytes(zeros_archive.begin() + HEADER_SIZE, zeros_archive.end()))
                    << what;
            else if (call == StreamCall::encode_to)
                EXPECT_TRUE(run.received == zeros_archive) << what;
            else
                EXPECT_TRUE(!run.received.empty() && run.received.size() <= text.size() &&
                            std::equal(run.received.begin(), run.received.end(), text.begin()))
                    << what;
        }
    }
}

TEST(Cancel, TheXzReaderStopsBetweenCallsOfTheCoder) {
    const Bytes text = zomu_test::sample_text(3 << 20, 12);
    const Bytes stream = xz_quick(text);
    std::atomic<bool> cancel{false};
    XzReader reader(stream, &cancel);
    Bytes out(std::size_t{1} << 20);
    EXPECT_EQ(xz_read(reader, out), out.size());
    EXPECT_FALSE(reader.ended);
    cancel = true;
    EXPECT_THROW(xz_read(reader, out), Cancelled);
    // The same stream without the flag reads through.
    XzReader plain(stream);
    Bytes all;
    while (!plain.ended) {
        const std::size_t n = xz_read(plain, out);
        all.insert(all.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_EQ(all, text);
}

}  // namespace
}  // namespace zomu_core
