// The executable whole-file payload: the side stream byte for byte on crafted code with every kind of
// candidate site, exact restoration of real ELF programs and libraries and of a PE file built by MinGW, and
// damaged payloads refused.
#include "x86.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archive_support.h"
#include "container.h"
#include "encode.h"
#include "le.h"
#include "test_support.h"
#include "xz.h"

namespace zomu_core {
namespace {

using zomu_test::quoted;
using zomu_test::run_command;
using zomu_test::ScratchDir;

struct Streams {
    Bytes code, side;
};

// The two streams of a payload, read by its layout alone.
Streams open_payload(const Bytes& payload) {
    const std::size_t z = read_u32_le(payload, 0);
    return {xz_d(ByteView(payload).subspan(4, z)), xz_d(ByteView(payload).subspan(4 + z))};
}

using zomu_test::x86_block;
using zomu_test::x86_side_stream;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes nops(std::size_t n) {
    return Bytes(n, 0x90);
}

TEST(X86Payload, SideStreamsOfCraftedCodeHoldToTheByte) {
    struct Case {
        std::string name;
        Bytes input, code, calls, jumps, bitmap;
    };
    const std::vector<Case> cases = {
        {"call of 16 at 0: target 21", {0xE8, 0x10, 0, 0, 0}, {0xE8}, {0, 0, 0, 0x15}, {}, {0x01}},
        {"call of -1 at 100: target 104",
         nops(100) + Bytes{0xE8, 0xFF, 0xFF, 0xFF, 0xFF},
         nops(100) + Bytes{0xE8},
         {0, 0, 0, 0x68},
         {},
         {0x01}},
        {"call of -16 at 10: the target wraps to FFFFFFFF",
         nops(10) + Bytes{0xE8, 0xF0, 0xFF, 0xFF, 0xFF},
         nops(10) + Bytes{0xE8},
         {0xFF, 0xFF, 0xFF, 0xFF},
         {},
         {0x01}},
        {"high byte 12 leaves the call; the jump inside its displacement is taken",
         {0xE8, 0xE9, 0x05, 0x00, 0x12, 0x00},
         {0xE8, 0xE9},
         {},
         {0x00, 0x12, 0x00, 0x0B},  // 1 + 0x120005 + 5
         {0x02}},
        {"jump in the last four bytes: a site, not converted",
         nops(2) + Bytes{0xE9, 0, 0},
         nops(2) + Bytes{0xE9, 0, 0},
         {},
         {},
         {0x00}},
        {"0F 85 goes to the jump list with +6",
         {0x90, 0x0F, 0x85, 0x10, 0, 0, 0},
         {0x90, 0x0F, 0x85},
         {},
         {0, 0, 0, 0x17},
         {0x01}},
        {"0F 85 with the file ending after 5 bytes",
         {0x0F, 0x85, 1, 2, 3},
         {0x0F, 0x85, 1, 2, 3},
         {},
         {},
         {0x00}},
        {"0F 8F at the very end", {0x90, 0x0F, 0x8F}, {0x90, 0x0F, 0x8F}, {}, {}, {0x00}},
        {"0F as the last byte: no site", {0x90, 0x0F}, {0x90, 0x0F}, {}, {}, {}},
        {"0F 90: no site", {0x0F, 0x90, 0, 0, 0, 0}, {0x0F, 0x90, 0, 0, 0, 0}, {}, {}, {}},
        {"no candidates", {'p', 'l', 'a', 'i', 'n'}, {'p', 'l', 'a', 'i', 'n'}, {}, {}, {}},
        {"empty", {}, {}, {}, {}, {}},
        {"nine sites flagged 1,0,1,1,0,0,0,0,1",
         Bytes{0xE8, 0, 0, 0, 0} +                        // 1: call at 0, target 5
             Bytes{0xE8, 0x01, 0x02, 0x03, 0x12} +        // 0
             Bytes{0xE9, 0x00, 0x01, 0x00, 0x00} +        // 1: jump at 10, target 10 + 256 + 5
             Bytes{0x0F, 0x84, 0x00, 0x00, 0x00, 0x00} +  // 1: at 15, target 21
             Bytes{0xE9, 0x11, 0x22, 0x33, 0x44} +        // 0
             Bytes{0x0F, 0x80, 0x55, 0x66, 0x77, 0x88} +  // 0
             Bytes{0xE8, 0xAA, 0xBB, 0xCC, 0x7F} +        // 0
             Bytes{0xE8, 0xAA, 0xBB, 0xCC, 0x7F} +        // 0
             Bytes{0xE8, 0xFF, 0xFF, 0xFF, 0xFF},         // 1: call at 42, target 46
         Bytes{0xE8} + Bytes{0xE8, 0x01, 0x02, 0x03, 0x12} + Bytes{0xE9} + Bytes{0x0F, 0x84} +
             Bytes{0xE9, 0x11, 0x22, 0x33, 0x44} + Bytes{0x0F, 0x80, 0x55, 0x66, 0x77, 0x88} +
             Bytes{0xE8, 0xAA, 0xBB, 0xCC, 0x7F, 0xE8, 0xAA, 0xBB, 0xCC, 0x7F} + Bytes{0xE8},
         {0, 0, 0, 5, 0, 0, 0, 46},
         {0, 0, 0x01, 0x0F, 0, 0, 0, 21},
         {0x0D, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<X86Split> split = x86_split(c.input);
        ASSERT_TRUE(split);
        EXPECT_EQ(split->code, c.code);
        EXPECT_EQ(split->side, x86_side_stream(c.calls, c.jumps, c.bitmap));
        EXPECT_EQ(x86_join(split->code, split->side), c.input);
    }
    // The first worked example as a whole payload: the code stream E8, and the side stream with the
    // lengths 4, 0, 1, the target 00 00 00 15 and the bitmap 01, each behind its xz stream.
    const Bytes input{0xE8, 0x10, 0, 0, 0};
    const std::optional<Bytes> payload = x86_payload(input);
    ASSERT_TRUE(payload);
    const Streams first = open_payload(*payload);
    EXPECT_EQ(first.code, Bytes{0xE8});
    EXPECT_EQ(first.side, (Bytes{4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x15, 0x01}));
    EXPECT_EQ(restore_x86(*payload), input);
}

TEST(X86Payload, DenseMixturesOfSitesRestoreExactly) {
    // Inputs drawn from opcode, condition and displacement bytes, so that converted and unconverted sites,
    // sites inside displacements and sites at the very end all occur.
    const std::uint8_t alphabet[] = {0xE8, 0xE9, 0x0F, 0x80, 0x85, 0x8F, 0x90, 0x00, 0xFF, 0x12};
    std::mt19937 rng(11);
    for (int round = 0; round < 2000; ++round) {
        Bytes input(rng() % 200);
        for (auto& b : input) b = alphabet[rng() % sizeof alphabet];
        const std::optional<X86Split> split = x86_split(input);
        ASSERT_TRUE(split);
        ASSERT_EQ(x86_join(split->code, split->side), input) << "round " << round;
    }
}

// Real programs of the machine, one built by this build, and a PE file built by MinGW.
TEST(X86Payload, RealExecutablesRestoreExactly) {
    ScratchDir dir;
    const std::string source = R"(#include <stdio.h>
#include <stdlib.h>
static int cmp(const void* a, const void* b) { return *(const int*)a - *(const int*)b; }
int main(int argc, char** argv) {
    int v[64];
    for (int i = 0; i < 64; ++i) v[i] = (i * 37 + argc) % 64;
    qsort(v, 64, sizeof v[0], cmp);
    for (int i = 1; i < argc; ++i) printf("%s %d\n", argv[i], v[i % 64]);
    return v[0];
}
)";
    zomu_test::write_all(dir / "hello.c",
                         ByteView(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()));
    ASSERT_EQ(run_command("x86_64-w64-mingw32-gcc -O2 -o " + quoted(dir / "hello.exe") + " " +
                          quoted(dir / "hello.c"))
                  .status,
              0);
    struct Case {
        std::string path;
        bool whole_payload;  // through xz as well; the large ones only through the split, to stay fast
    };
    const std::vector<Case> cases = {
        {dir / "hello.exe", true},
        {"/usr/bin/true", false},
        {"/usr/bin/ls", true},
        {"/usr/lib/x86_64-linux-gnu/libc.so.6", false},
        {"/usr/lib/x86_64-linux-gnu/libstdc++.so.6", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (!std::filesystem::exists(c.path)) {
            ADD_FAILURE() << "missing";
            continue;
        }
        const Bytes input = zomu_test::read_all(c.path);
        const std::optional<X86Split> split = x86_split(input);
        ASSERT_TRUE(split);
        EXPECT_GT(read_u32_le(split->side, 0), 0u) << "no call converted";
        EXPECT_LT(split->code.size(), input.size());
        EXPECT_EQ(x86_join(split->code, split->side), input);
        if (!c.whole_payload) continue;
        const std::optional<Bytes> payload = x86_payload(input);
        ASSERT_TRUE(payload);
        EXPECT_EQ(restore_x86(*payload), input);
        // Both streams are standard xz streams: the xz command unpacks them to the split's streams.
        const std::size_t z = read_u32_le(*payload, 0);
        zomu_test::write_all(dir / "code.xz", ByteView(*payload).subspan(4, z));
        zomu_test::write_all(dir / "side.xz", ByteView(*payload).subspan(4 + z));
        ASSERT_EQ(run_command("xz -d -f " + quoted(dir / "code.xz") + " " + quoted(dir / "side.xz")).status,
                  0);
        EXPECT_EQ(zomu_test::read_all(dir / "code"), split->code);
        EXPECT_EQ(zomu_test::read_all(dir / "side"), split->side);
    }
}

// ELF-tagged synthetic code: short runs of a few opcode bytes, each followed by a call or jump to one of 40
// popular targets, as compiled code calls the same functions from many places.
Bytes synthetic_code(std::size_t size) {
    std::mt19937 rng(4);
    std::vector<std::uint32_t> targets(40);
    for (auto& t : targets) t = rng() % 200000;
    const std::uint8_t filler[] = {0x48, 0x89, 0xC7, 0x8B, 0x45, 0x31, 0xC0};
    Bytes out = {0x7F, 'E', 'L', 'F'};
    out.resize(64);
    while (out.size() < size) {
        for (std::size_t n = 3 + rng() % 6; n > 0; --n) out.push_back(filler[rng() % sizeof filler]);
        out.push_back(rng() % 3 == 0 ? 0xE9 : 0xE8);
        const auto here = static_cast<std::uint32_t>(out.size() + 4);
        put_u32_le(out, targets[rng() % targets.size()] - here);
    }
    return out;
}

TEST(EncodeX86, TheSplitBlockIsChosenExactlyWhenStrictlyShorter) {
    ScratchDir dir;
    const std::string source = "int twice(int x) { return 2 * x; }\nint main(void) { return twice(21); }\n";
    zomu_test::write_all(dir / "tiny.c",
                         ByteView(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()));
    ASSERT_EQ(run_command("x86_64-w64-mingw32-gcc -O2 -o " + quoted(dir / "tiny.exe") + " " +
                          quoted(dir / "tiny.c"))
                  .status,
              0);
    Bytes elf_text = {0x7F, 'E', 'L', 'F'};
    for (int i = 0; i < 300; ++i) elf_text.push_back(static_cast<std::uint8_t>('a' + i % 26));
    struct Case {
        std::string name;
        Bytes input;
        std::optional<bool> split_block;  // where the margin is wide, which way it goes
    };
    // The real files are close calls (within a few per cent either way), so only the rule is checked.
    const std::vector<Case> cases = {
        {"/usr/bin/ls", zomu_test::read_all("/usr/bin/ls"), std::nullopt},
        {"MinGW PE", zomu_test::read_all(dir / "tiny.exe"), std::nullopt},
        {"synthetic code with popular targets", synthetic_code(30000), true},
        {"ELF magic then text: two streams cost more than one", elf_text, false},
        {"MZ alone", {'M', 'Z'}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The split block exactly when its archive is strictly shorter than the chunked one.
        const Bytes archive = encode(c.input);
        const Bytes chunked = encode_chunked(c.input, true);
        const std::optional<Bytes> payload = x86_payload(c.input);
        const bool shorter = payload && HEADER_SIZE + BLOCK_HEADER_SIZE + payload->size() < chunked.size();
        EXPECT_TRUE(archive == (shorter ? wrap_whole(MODE_X86, *payload, c.input.size()) : chunked));
        EXPECT_LE(archive.size(), chunked.size());
        if (c.split_block) {
            EXPECT_EQ(archive[HEADER_SIZE] == MODE_X86, *c.split_block);
        }
        EXPECT_TRUE(zomu_test::decoded(archive) == c.input);
    }
}

TEST(RestoreX86, SitesAtTheEndOfTheCodeStream) {
    // A call as the last code byte: with its bit clear it stays one byte; with it set, the displacement
    // toward target 0x105 from position 1 follows.
    EXPECT_EQ(x86_join(Bytes{0x90, 0xE8}, x86_side_stream({}, {}, {0x00})), (Bytes{0x90, 0xE8}));
    EXPECT_EQ(x86_join(Bytes{0x90, 0xE8}, x86_side_stream({0, 0, 1, 5}, {}, {0x01})),
              (Bytes{0x90, 0xE8, 0xFF, 0x00, 0x00, 0x00}));
    // Bitmap bits and targets left over are ignored.
    EXPECT_EQ(x86_join(Bytes{0x0F, 0x85}, x86_side_stream({1, 2, 3, 4}, {0, 0, 0, 6}, {0x01, 0xFF})),
              (Bytes{0x0F, 0x85, 0, 0, 0, 0}));
}

TEST(RestoreX86, DamagedPayloadsFailWithADecodeError) {
    const Bytes payload = x86_block({0xE8, 0x90}, x86_side_stream({0, 0, 0, 9}, {}, {0x01}));
    ASSERT_EQ(restore_x86(payload), (Bytes{0xE8, 0x04, 0, 0, 0, 0x90}));
    const std::size_t z = read_u32_le(payload, 0);
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{4}, z, z + 4, payload.size() - 1}) {
        EXPECT_THROW(restore_x86(ByteView(payload).first(cut)), DecodeError) << cut;
    }
    Bytes long_code = payload;
    long_code[0] =
        static_cast<std::uint8_t>(long_code[0] + 1);  // the code stream swallows the side's first byte
    EXPECT_THROW(restore_x86(long_code), DecodeError);

    struct Case {
        std::string name;
        Bytes code, side;
    };
    const std::vector<Case> cases = {
        {"nine sites, eight bits, all clear", Bytes(9, 0xE8), x86_side_stream({}, {}, {0x00})},
        {"no bitmap at all", {0x0F, 0x80}, x86_side_stream({}, {}, {})},
        {"call list exhausted", {0xE8}, x86_side_stream({}, {0, 0, 0, 0}, {0x01})},
        {"jump list exhausted", {0x0F, 0x81}, x86_side_stream({0, 0, 0, 0}, {0, 0, 0}, {0x01})},
        {"side stream shorter than its header", {0x90}, Bytes{0, 0, 0, 0, 0, 0, 0, 0}},
        {"lists longer than the side stream", {0x90}, Bytes{8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}},
        {"bitmap longer than the side stream", {0x90}, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) EXPECT_THROW(x86_join(c.code, c.side), DecodeError) << c.name;
}

}  // namespace
}  // namespace zomu_core
