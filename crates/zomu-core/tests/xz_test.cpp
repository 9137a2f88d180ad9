// The xz stage against the real xz command: same bytes, same headers, and every malformed stream refused.
#include "xz.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace zomu_core {
namespace {

using zomu_test::quoted;
using zomu_test::run_command;
using zomu_test::ScratchDir;

// `name` is streamed into failure messages to tell which input broke.
struct Input {
    const char* name;
    Bytes data;
};

// The inputs range from nothing at all through repetitive and incompressible data to machine code,
// which gives the x86 filter something to convert. The last is read from the machine, so its
// content differs between systems.
std::vector<Input> inputs() {
    return {
        {"empty", {}},
        {"one byte", {0x42}},
        {"text 300 KiB", zomu_test::sample_text(300 * 1024)},
        {"random 70 KiB", zomu_test::random_bytes(70 * 1024)},
        {"an ELF program", zomu_test::read_all("/bin/ls")},
    };
}

// What the real xz command makes of `data` with the given options.
Bytes xz_command(const ScratchDir& dir, const Bytes& data, const std::string& options) {
    zomu_test::write_all(dir / "in", data);
    // Feeding stdin and writing to stdout keeps `xz` from deleting its input or deriving an output
    // name.
    const auto r = run_command("xz " + options + " -c < " + quoted(dir / "in") + " > " + quoted(dir / "out"));
    EXPECT_EQ(r.status, 0);
    return zomu_test::read_all(dir / "out");
}

Bytes xz_command_decompress(const ScratchDir& dir, const Bytes& stream) {
    zomu_test::write_all(dir / "stream.xz", stream);
    const auto r = run_command("xz -dc " + quoted(dir / "stream.xz") + " > " + quoted(dir / "plain"));
    EXPECT_EQ(r.status, 0);
    return zomu_test::read_all(dir / "plain");
}

// `--robot` gives stable, untranslated output, and the doubled `-v` adds the filter chain of each
// block. The exit status is not looked at, so callers must check the text.
std::string xz_list(const ScratchDir& dir, const Bytes& stream) {
    zomu_test::write_all(dir / "list.xz", stream);
    return run_command("xz --robot --list -vv " + quoted(dir / "list.xz")).out;
}

TEST(XzStage, PlainStreamMatchesTheXzCommandByteForByte) {
    ScratchDir dir;
    for (const Input& in : inputs()) {
        const Bytes ours = xz_c(in.data);
        // `-T1` matters for equality: the threaded encoder writes sizes into block headers and
        // would give different bytes.
        EXPECT_EQ(ours, xz_command(dir, in.data, "-6 -T1 --check=crc64")) << in.name;
        EXPECT_EQ(xz_command_decompress(dir, ours), in.data) << in.name;
        EXPECT_EQ(xz_d(ours), in.data) << in.name;
        EXPECT_EQ(xz_c(in.data), ours) << in.name << ": not deterministic";
    }
}

TEST(XzStage, X86StreamMatchesTheXzCommandByteForByte) {
    ScratchDir dir;
    for (const Input& in : inputs()) {
        const Bytes ours = xz_x86_c(in.data);
        // The filter chain must be spelled out in this order, x86 first and LZMA2 last, to match
        // the stream under test, which carries no integrity check.
        EXPECT_EQ(ours, xz_command(dir, in.data, "-T1 --x86 --lzma2=preset=6 --check=none")) << in.name;
        EXPECT_EQ(xz_command_decompress(dir, ours), in.data) << in.name;
        // The same `xz_d` reads both kinds of stream without being told which, as an xz stream
        // names its own filters.
        EXPECT_EQ(xz_d(ours), in.data) << in.name;
    }
}

TEST(XzStage, StreamsDeclareTheirCheckAndFilters) {
    ScratchDir dir;
    const Bytes data = zomu_test::sample_text(10000);
    const std::string plain = xz_list(dir, xz_c(data));
    EXPECT_NE(plain.find("CRC64"), std::string::npos) << plain;
    const std::string x86 = xz_list(dir, xz_x86_c(data));
    EXPECT_NE(x86.find("None"), std::string::npos) << x86;
    // The listing writes the chain as command options, so this checks both the presence of the x86
    // filter and its place before LZMA2.
    EXPECT_NE(x86.find("--x86 --lzma2"), std::string::npos) << x86;
}

TEST(XzStage, EmptyInputGivesAValidStream) {
    // Even without data an xz stream has a header, an index and a footer.
    const Bytes stream = xz_c({});
    EXPECT_FALSE(stream.empty());
    EXPECT_TRUE(xz_d(stream).empty());
}

// An empty `text` asks for no more than the common prefix; otherwise the whole message must match.
// An exception of another type is not caught here and fails the test.
void expect_decode_failure(const Bytes& stream, const std::string& text, const char* what) {
    try {
        xz_d(stream);
        ADD_FAILURE() << what << ": decoded without error";
    } catch (const DecodeError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("xz decode", 0), 0u) << what << ": " << e.what();
        if (!text.empty()) {
            EXPECT_EQ(std::string(e.what()), text) << what;
        }
    }
}

TEST(XzStage, MalformedStreamsFailWithAnXzDecodeText) {
    const Bytes good = xz_c(zomu_test::sample_text(50000));
    Bytes extra = good;
    extra.push_back(0);
    const Bytes cut(good.begin(), good.end() - 1);
    // The xz format allows streams to be joined and the command accepts that, but here anything
    // after the first stream is refused.
    Bytes twice = good;
    twice.insert(twice.end(), good.begin(), good.end());
    Bytes flipped = good;
    // One bit in the middle changes. Its message is left open below, since which check notices the
    // damage depends on where it lands.
    flipped[good.size() / 2] ^= 0x10;
    const Bytes not_xz = zomu_test::sample_text(1000);

    expect_decode_failure(extra, "xz decode: corrupt xz stream", "one extra byte");
    expect_decode_failure(cut, "xz decode: premature eof", "last byte removed");
    expect_decode_failure(twice, "xz decode: corrupt xz stream", "two streams");
    expect_decode_failure(flipped, "", "flipped bit");
    expect_decode_failure(not_xz, "", "not xz");
    expect_decode_failure({}, "xz decode: premature eof", "empty");
}

TEST(XzStage, EveryTruncationFails) {
    const Bytes good = xz_c(zomu_test::sample_text(20000));
    // Starts with the empty stream and goes up in steps of 7, so the cuts fall in the header, the
    // compressed data and near the end.
    for (std::size_t len = 0; len < good.size(); len += 7) {
        expect_decode_failure(Bytes(good.begin(), good.begin() + static_cast<long>(len)), "", "truncated");
    }
}

// 1 MiB of random bytes, which the coder stores, then 4 MiB of text, which it compresses.
Bytes stored_then_compressed() {
    Bytes data = zomu_test::random_bytes(1 << 20);
    const Bytes text = zomu_test::sample_text(4 << 20);
    data.insert(data.end(), text.begin(), text.end());
    return data;
}

TEST(XzRestoreCost, FollowsTheCompressedBytesAndCountsStoredChunksAsLittle) {
    ScratchDir dir;
    const Bytes data = stored_then_compressed();
    const Bytes stream = xz_command(dir, data, "-6 -T1 --check=crc64");
    const XzRestoreCost cost(stream);
    ASSERT_TRUE(cost.known());
    EXPECT_EQ(cost.restored(), data.size());
    EXPECT_EQ(cost.share(0), 0);
    EXPECT_EQ(cost.share(stream.size()), 1);
    // The stored megabyte, the first 1 MiB of the stream (its last few KiB go in the first compressed chunk),
    // costs next to nothing against the text's compressed bytes, which cost alike through the rest. By the
    // bytes restored, 900 KiB of the stream would stand at 0.17 and the middle of the rest at 0.6.
    constexpr std::size_t STORED_END = std::size_t{1} << 20;
    EXPECT_LT(cost.share(900 * 1024), 0.02);
    EXPECT_NEAR(cost.share(STORED_END + (stream.size() - STORED_END) / 2), 0.5, 0.05);
    double before = 0;
    for (std::size_t at = 0; at <= stream.size(); at += 4099) {
        EXPECT_GE(cost.share(at), before) << at;
        before = cost.share(at);
    }

    // xz_d's count follows it: 100 calls of the decoder, each taking at most one input piece (800 KiB in
    // all), are still in the stored megabyte, which restores a fifth of the bytes.
    CodecProgress progress;
    FormMeter meter{&progress, MODE_PCM16};
    meter.start(data.size());
    std::vector<std::uint64_t> counts;
    const Checkpoint each_call = [&progress, &counts] { counts.push_back(progress.whole_file_fed.load()); };
    EXPECT_EQ(xz_d(stream, each_call, &meter), data);
    ASSERT_GT(counts.size(), 100u);
    EXPECT_LT(counts[100], data.size() / 50);
    EXPECT_EQ(progress.whole_file_fed.load(), data.size());
}

TEST(XzRestoreCost, IsNotKnownWhereTheChunksDoNotWalkThroughOneBlock) {
    ScratchDir dir;
    const Bytes text = zomu_test::sample_text(300 * 1024);
    const Bytes good = xz_c(text);
    ASSERT_TRUE(XzRestoreCost(good).known());
    EXPECT_TRUE(XzRestoreCost(xz_x86_c(text)).known()) << "no check";
    // The first chunk's control byte, after the block's header, made one of no chunk's range.
    Bytes stray = good;
    stray[LZMA_STREAM_HEADER_SIZE + (good[LZMA_STREAM_HEADER_SIZE] + 1) * 4] = 0x7F;
    const struct {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"two blocks", xz_command(dir, text, "-6 -T1 --block-size=100KiB")},
        {"no block", xz_c({})},
        {"cut in its chunks", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
        {"a control byte of no chunk", stray},
        {"its header alone", Bytes(good.begin(), good.begin() + LZMA_STREAM_HEADER_SIZE)},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(XzRestoreCost(c.stream).known()) << c.name;
        EXPECT_EQ(XzRestoreCost(c.stream).share(c.stream.size() / 2), 0) << c.name;
    }
    // Where it is not known, xz_d counts the bytes restored.
    const Bytes two = cases[0].stream;
    CodecProgress progress;
    FormMeter meter{&progress, MODE_PCM16};
    meter.start(text.size());
    EXPECT_EQ(xz_d(two, Checkpoint{}, &meter), text);
    EXPECT_EQ(progress.whole_file_fed.load(), text.size());
}

TEST(XzRestoreCost, AStreamOfTinyChunksKeepsItsUnevenCost) {
    // 50,000 stored chunks of one byte, then 50,000 compressed chunks of one byte read each, as the walk
    // reads them (their contents, and the headers' own checks, are the decoder's): far more chunks than the
    // walk keeps ends for, and the stored half costs 1/200 of the other.
    const Bytes good = xz_c(zomu_test::sample_text(1000));
    Bytes tiny(good.begin(),
               good.begin() + LZMA_STREAM_HEADER_SIZE + (good[LZMA_STREAM_HEADER_SIZE] + 1) * 4);
    constexpr std::size_t HALF = 50000;
    for (std::size_t i = 0; i < HALF; ++i) tiny.insert(tiny.end(), {0x02, 0x00, 0x00, 0x5A});
    const std::size_t stored_end = tiny.size();
    for (std::size_t i = 0; i < HALF; ++i) tiny.insert(tiny.end(), {0x80, 0x00, 0x07, 0x00, 0x00, 0x5A});
    tiny.push_back(0x00);
    while ((tiny.size() - LZMA_STREAM_HEADER_SIZE) % 4 != 0) tiny.push_back(0x00);
    tiny.insert(tiny.end(), 8, 0x00);  // the CRC64 check
    tiny.push_back(0x00);              // the index begins
    const XzRestoreCost cost(tiny);
    ASSERT_TRUE(cost.known());
    EXPECT_EQ(cost.restored(), HALF + 8 * HALF);
    const double stored_share = 1.0 / 200 / (1.0 / 200 + 1);
    EXPECT_NEAR(cost.share(stored_end), stored_share, 0.001);
    EXPECT_NEAR(cost.share(stored_end + (tiny.size() - stored_end) / 2), 0.5 + stored_share / 2, 0.01);
}

}  // namespace
}  // namespace zomu_core
