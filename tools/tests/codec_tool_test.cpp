// zomu-tool's codec commands against the library, and its failure convention.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "archive_support.h"
#include "test_support.h"

namespace zomu_core {
namespace {

using zomu_test::quoted;
using zomu_test::run_command;
using zomu_test::ScratchDir;

// Takes one input through encode, verify, decode and info. The library's own encode gives the
// expected archive, so the tool may not add or change a byte, and verify must write the same
// archive as encode.
TEST(CodecTool, EncodesVerifiesDecodesAndLists) {
    ScratchDir dir;
    const std::string tool = ZOMU_TOOL;
    Bytes input = zomu_test::sample_text(40000, 8);
    // These zeros bring the content to 40000 + 24 = 40024 bytes, the length info must print below.
    input.insert(input.end(), 24, 0);
    zomu_test::write_all(dir / "in", input);
    ASSERT_EQ(run_command(tool + " encode " + quoted(dir / "in") + " " + quoted(dir / "a.zomu")).status, 0);
    ASSERT_EQ(run_command(tool + " verify " + quoted(dir / "in") + " " + quoted(dir / "v.zomu")).status, 0);
    EXPECT_EQ(zomu_test::read_all(dir / "a.zomu"), encode(input));
    EXPECT_EQ(zomu_test::read_all(dir / "v.zomu"), encode(input));
    ASSERT_EQ(run_command(tool + " decode " + quoted(dir / "a.zomu") + " " + quoted(dir / "out")).status, 0);
    EXPECT_EQ(zomu_test::read_all(dir / "out"), input);

    const auto info = run_command(tool + " info " + quoted(dir / "a.zomu"));
    ASSERT_EQ(info.status, 0);
    const auto blocks = zomu_test::blocks_of(encode(input));
    // The content is far shorter than CHUNK_SIZE, so it fits one block; the expected text below
    // has a line for block 0 alone.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(info.out, "version 2\ncontent length 40024\nblock 0: mode " + std::to_string(blocks[0].mode) +
                            ", payload " + std::to_string(blocks[0].payload.size()) + "\n");

    // A header with nothing after it: the name, version 2, and a content length of 1 in eight
    // little-endian bytes. The promised byte has no block to come from.
    zomu_test::write_all(dir / "bad.zomu", Bytes{'Z', 'O', 'M', 'U', 2, 1, 0, 0, 0, 0, 0, 0, 0});
    const auto bad =
        run_command(tool + " decode " + quoted(dir / "bad.zomu") + " " + quoted(dir / "x") + " 2>&1");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "error: truncated ZOMU archive\n");
}

// An archive of `blocks` xz blocks of text, the third one damaged when `damaged`.
Bytes text_blocks(int blocks, bool damaged, Bytes* content = nullptr) {
    Bytes all;
    // The length is 0 for now, because the total is known only after the loop, which then patches
    // it in place.
    Bytes archive = zomu_test::archive_header(2, 0);
    for (int i = 0; i < blocks; ++i) {
        const Bytes text = zomu_test::sample_text(30000, 60 + i);
        all.insert(all.end(), text.begin(), text.end());
        Bytes stream = zomu_test::xz_cached(text);
        // XOR with a nonzero value is sure to change the byte. Index 2 is the third block, so with
        // fewer than three blocks `damaged` has no effect.
        if (damaged && i == 2) stream[stream.size() / 2] ^= 0x5A;
        zomu_test::add_block(archive, MODE_XZ, stream);
    }
    write_u64_le(archive.data() + CONTENT_LENGTH_AT, all.size());
    if (content != nullptr) *content = all;
    return archive;
}

// Each case has one fault or two, and the error printed tells which step met its fault first.
// Whatever fails, an output file from earlier must keep its content and no temporary may stay
// behind.
TEST(CodecTool, DecodeReportsFailuresInTheOrderOfReadDecodeWrite) {
    ScratchDir dir;
    const std::string tool = ZOMU_TOOL;
    const Bytes damaged = text_blocks(4, true);
    zomu_test::write_all(dir / "good.zomu", text_blocks(4, false));
    zomu_test::write_all(dir / "damaged.zomu", damaged);
    std::filesystem::create_directory(dir / "folder.zomu");
    const std::string missing_folder = dir / "no-such-folder/out";
    const struct {
        const char* name;
        std::string archive;
        std::string out;
        std::string error;
    } cases[] = {
        {"no archive", dir / "none.zomu", dir / "out",
         "read " + dir / "none.zomu" + ": No such file or directory"},
        {"a folder", dir / "folder.zomu", dir / "out",
         "read " + dir / "folder.zomu" + ": not a regular file"},
        {"a damaged block after good ones", dir / "damaged.zomu", dir / "out",
         zomu_test::decode_error(damaged)},
        {"no output folder", dir / "good.zomu", missing_folder,
         "write " + missing_folder + ": No such file or directory"},
        // The archive's fault comes before the output's, as when the output was written only at the end.
        {"a damaged block and no output folder", dir / "damaged.zomu", missing_folder,
         zomu_test::decode_error(damaged)},
    };
    for (const auto& c : cases) {
        // Written again for each case, so that damage done by one case cannot carry over into the
        // next.
        zomu_test::write_all(dir / "out", zomu_test::bytes_of("earlier"));
        const auto r = run_command(tool + " decode " + quoted(c.archive) + " " + quoted(c.out) + " 2>&1");
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "error: " + c.error + "\n") << c.name;
        EXPECT_EQ(zomu_test::read_all(dir / "out"), zomu_test::bytes_of("earlier")) << c.name;
        // The four entries are good.zomu, damaged.zomu, folder.zomu and out. A temporary left in
        // the folder would make five.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 4)
            << c.name << ": a leftover";
    }
}

// Input and output are the same path. If the output were emptied before the last of the three
// blocks had been read, the archive would be lost and the decode would fail.
TEST(CodecTool, DecodeMayReplaceItsOwnArchive) {
    ScratchDir dir;
    Bytes content;
    zomu_test::write_all(dir / "a", text_blocks(3, false, &content));
    const auto r =
        run_command(std::string(ZOMU_TOOL) + " decode " + quoted(dir / "a") + " " + quoted(dir / "a"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(zomu_test::read_all(dir / "a"), content);
}

// The restored content is twice the address space allowed, so a decode that gathered it all before
// writing could not succeed.
TEST(CodecTool, DecodeStreamsAnArchiveLargerThanTheMemoryItMayUse) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves far more address space than the limit leaves";
#endif
    // 768 MiB of 32-bit words counting up, in run records of a chunk each, restored under a 384 MiB
    // limit on the tool's address space.
    ScratchDir dir;
    // 768 MiB in 48 blocks makes a chunk 16 MiB, or 4194304 words. All blocks together hold
    // 201326592 words, so the counter stays within 32 bits.
    constexpr std::uint32_t WORDS = CHUNK_SIZE / 4;
    constexpr std::uint32_t BLOCKS = 48;
    Bytes archive = zomu_test::archive_header(2, std::uint64_t{BLOCKS} * CHUNK_SIZE);
    // Each block starts where the one before it ended: block 1 at 4194304, block 2 at 8388608. A
    // block restored out of its place would therefore break the count.
    for (std::uint32_t i = 0; i < BLOCKS; ++i)
        zomu_test::add_block(archive, MODE_GEN32, zomu_test::gen32_payload(i * WORDS, 1, WORDS));
    zomu_test::write_all(dir / "a.zomu", archive);
    const auto r =
        run_command("prlimit --as=" + std::to_string(384 << 20) + " " + quoted(ZOMU_TOOL) +
                    " decode --threads 2 " + quoted(dir / "a.zomu") + " " + quoted(dir / "out") + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream out(dir / "out", std::ios::binary);
    Bytes piece(CHUNK_SIZE);
    std::uint64_t words = 0;
    bool same = true;
    // The read succeeds only for a full piece, so a shorter tail ends the loop without being
    // compared. The word count and the file size checked afterwards cover that case.
    while (out.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()))) {
        // On a mismatch the increments still run once, so `words` stops one past the first wrong
        // word. Later pieces are read but no longer compared, which keeps that position for the
        // message.
        for (std::size_t at = 0; at < piece.size() && same; at += 4, ++words)
            same = read_u32_le(piece, at) == static_cast<std::uint32_t>(words);
    }
    EXPECT_TRUE(same) << "word " << words;
    EXPECT_EQ(words, std::uint64_t{BLOCKS} * WORDS);
    EXPECT_EQ(std::filesystem::file_size(dir / "out"), std::uint64_t{BLOCKS} * CHUNK_SIZE);
}

// The developer tool's failure convention: exit status 1, one "error: " line, and no output file.
TEST(ZomuTool, FailureIsOneErrorLineAndNothingWritten) {
    ScratchDir dir;
    // Plain text, which the xz decoder refuses at its start. The xz-d command decodes before it
    // calls write_file, so the output is never created.
    zomu_test::write_all(dir / "bad.xz", zomu_test::sample_text(100));
    const auto r = run_command(std::string(ZOMU_TOOL) + " xz-d " + quoted(dir / "bad.xz") + " " +
                               quoted(dir / "out") + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "error: xz decode: file format not recognized\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));

    const auto unknown = run_command(std::string(ZOMU_TOOL) + " no-such-command 2>&1");
    EXPECT_EQ(unknown.status, 1);
    // Only the start is compared, because the list of registered commands follows it and changes
    // whenever one is added.
    EXPECT_EQ(unknown.out.rfind("error: unknown command 'no-such-command'", 0), 0u) << unknown.out;
}

// A command given the wrong arguments names the arguments it takes, as registered.
TEST(ZomuTool, UsageErrorsShowTheRegisteredArguments) {
    // The cases cover missing arguments, too many, and unknown flags. The files named need not
    // exist: the usage error must come before a command tries to read them.
    const struct {
        const char* command;
        const char* text;
    } cases[] = {
        {"encode", "error: usage: [--threads N] IN OUT\n"},
        {"decode a b c", "error: usage: [--threads N] IN OUT\n"},
        {"info", "error: usage: ARCHIVE\n"},
        {"xz-c a", "error: usage: IN OUT\n"},
        {"lock a", "error: usage: IN OUT  (password on standard input)\n"},
        {"encode-whole", "error: usage: IN OUT\n"},
        {"job --no-such-flag a",
         "error: usage: [--verify] [--lock] [--password-stdin] [--progress [--progress-every SECONDS]] "
         "PATH...\n"},
        {"job-phases --no-such-flag",
         "error: usage: [--verify] [--lock] [--password-stdin] [--unpublished | --read-progress] PATH...\n"},
        {"bench", "error: usage: [--runs N] FILE...\n"},
        {"bench-transforms --warm", "error: usage: [--warm] FILE...\n"},
        {"bench-wav-memory", "error: usage: WAV\n"},
        {"bench-lock 1 2", "error: usage: [MIB]\n"},
    };
    for (const auto& c : cases) {
        // Standard input is empty, so a command that went on to read a password would get an end
        // of input instead of waiting at a terminal.
        const auto r = run_command(std::string(ZOMU_TOOL) + " " + c.command + " 2>&1 </dev/null");
        EXPECT_EQ(r.status, 1) << c.command;
        // The whole output is compared, so anything printed besides the usage line fails the case.
        EXPECT_EQ(r.out, c.text) << c.command;
    }
}

}  // namespace
}  // namespace zomu_core
