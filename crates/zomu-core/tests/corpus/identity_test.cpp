// The archives of the benchmark corpus, real executables and recordings, made on several threads with the
// pruned candidates, against the sequential encoder that makes every candidate in full: byte for byte.
// Slow (the reference compresses every candidate of every chunk), so it runs apart from the unit tests, and
// the references are made once, by the corpus fixture, for every test that compares with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container.h"
#include "corpus_support.h"
#include "decode.h"
#include "encode.h"
#include "test_support.h"

namespace zomu_core {
namespace {

using zomu_test::read_all;
using zomu_test::run_command;
using zomu_test::Sample;
using zomu_test::ScratchDir;

// The archive that encode_to makes of `input`, fed a chunk at a time.
Bytes encode_streamed(ByteView input, unsigned threads) {
    Bytes out;
    std::size_t at = 0;
    const ChunkSource source = [&](InputChunk& chunk) {
        if (at == input.size()) return false;
        chunk.bytes = input.subspan(at, std::min(CHUNK_SIZE, input.size() - at));
        at += chunk.bytes.size();
        return true;
    };
    encode_to(
        input.size(), source, [&](ByteView piece) { out.insert(out.end(), piece.begin(), piece.end()); },
        CodecOptions{threads});
    return out;
}

// One test per sample, against the sequential encoder's archive of it that the fixture made.
class CorpusIdentity : public ::testing::TestWithParam<Sample> {};

TEST_P(CorpusIdentity, EveryArchiveIsTheSequentialEncodersByteForByte) {
    const Sample& s = GetParam();
    const Bytes data = zomu_test::read_fixture(zomu_test::sample_path(s));
    const Bytes reference = zomu_test::read_fixture(zomu_test::reference_path(s));
    for (unsigned threads : {1u, 2u, 3u})
        EXPECT_EQ(encode(data, CodecOptions{threads}), reference) << s.name << ", " << threads << " threads";
    // The stream encoder stands in for encode wherever the predicate rules the whole-file forms out.
    const std::uint8_t first_mode = reference.size() > HEADER_SIZE ? reference[HEADER_SIZE] : MODE_XZ;
    if (first_mode == MODE_PCM16 || first_mode == MODE_X86) {
        EXPECT_TRUE(may_use_whole_file_form(data)) << s.name;
    }
    if (!may_use_whole_file_form(data)) {
        EXPECT_EQ(encode_streamed(data, 2), reference) << s.name << ", encode_to";
    }
    EXPECT_EQ(decode(reference, CodecOptions{2}), data) << s.name;
    EXPECT_EQ(decode_sequential(reference), data) << s.name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusIdentity, ::testing::ValuesIn(zomu_test::corpus_samples()),
                         [](const auto& info) { return zomu_test::test_name_of(info.param.file); });

TEST(CorpusIdentity, TheToolTakesAThreadCount) {
    const ScratchDir dir;
    const Bytes text = zomu_test::sample_text(3 << 20);
    zomu_test::write_all(dir / "in", text);
    const Bytes reference = encode_sequential(text);
    const std::string tool = zomu_test::quoted(ZOMU_TOOL);
    for (const char* threads : {"1", "2"}) {
        const std::string out = dir / (std::string("out") + threads);
        EXPECT_EQ(run_command(tool + " encode --threads " + threads + " " + zomu_test::quoted(dir / "in") +
                              " " + zomu_test::quoted(out))
                      .status,
                  0);
        EXPECT_EQ(read_all(out), reference) << threads;
        EXPECT_EQ(run_command(tool + " decode --threads " + threads + " " + zomu_test::quoted(out) + " " +
                              zomu_test::quoted(dir / "back"))
                      .status,
                  0);
        EXPECT_EQ(read_all(dir / "back"), text) << threads;
    }
    const auto refused = run_command(tool + " encode --threads 0 " + zomu_test::quoted(dir / "in") + " " +
                                     zomu_test::quoted(dir / "zero") + " 2>&1");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "error: --threads needs a number from 1 to 1024, not '0'\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "zero"));
}

}  // namespace
}  // namespace zomu_core
