// zomu-tool's codec commands against the library, and its failure convention.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archive_support.h"
#include "test_support.h"

namespace zomu_core {
namespace {

using zomu_test::quoted;
using zomu_test::run_command;
using zomu_test::ScratchDir;

TEST(CodecTool, EncodesVerifiesDecodesAndLists) {
    ScratchDir dir;
    const std::string tool = ZOMU_TOOL;
    Bytes input = zomu_test::sample_text(40000, 8);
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
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(info.out, "version 2\ncontent length 40024\nblock 0: mode " + std::to_string(blocks[0].mode) +
                            ", payload " + std::to_string(blocks[0].payload.size()) + "\n");

    zomu_test::write_all(dir / "bad.zomu", Bytes{'Z', 'O', 'M', 'U', 2, 1, 0, 0, 0, 0, 0, 0, 0});
    const auto bad =
        run_command(tool + " decode " + quoted(dir / "bad.zomu") + " " + quoted(dir / "x") + " 2>&1");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "error: truncated ZOMU archive\n");
}

// The developer tool's failure convention: exit status 1, one "error: " line, and no output file.
TEST(ZomuTool, FailureIsOneErrorLineAndNothingWritten) {
    ScratchDir dir;
    zomu_test::write_all(dir / "bad.xz", zomu_test::sample_text(100));
    const auto r = run_command(std::string(ZOMU_TOOL) + " xz-d " + quoted(dir / "bad.xz") + " " +
                               quoted(dir / "out") + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "error: xz decode: file format not recognized\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));

    const auto unknown = run_command(std::string(ZOMU_TOOL) + " no-such-command 2>&1");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out.rfind("error: unknown command 'no-such-command'", 0), 0u) << unknown.out;
}

// A command given the wrong arguments names the arguments it takes, as registered.
TEST(ZomuTool, UsageErrorsShowTheRegisteredArguments) {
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
         "error: usage: [--verify] [--lock] [--password-stdin] [--progress] PATH...\n"},
        {"job-phases --no-such-flag", "error: usage: [--verify] [--lock] [--password-stdin] PATH...\n"},
        {"bench", "error: usage: [--runs N] FILE...\n"},
        {"bench-transforms --warm", "error: usage: [--warm] FILE...\n"},
        {"bench-wav-memory", "error: usage: WAV\n"},
        {"bench-lock 1 2", "error: usage: [MIB]\n"},
    };
    for (const auto& c : cases) {
        const auto r = run_command(std::string(ZOMU_TOOL) + " " + c.command + " 2>&1 </dev/null");
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_EQ(r.out, c.text) << c.command;
    }
}

}  // namespace
}  // namespace zomu_core
