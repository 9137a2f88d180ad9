// Decoding the whole-file modes (16-bit PCM audio, x86 branch split) from hand-built payloads: known
// answers for the inverse transforms and every damaged field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_support.h"
#include "le.h"
#include "test_support.h"
#include "xz.h"

namespace zomu_core {
namespace {

using zomu_test::add_block;
using zomu_test::archive_header;
using zomu_test::decode_error;
using zomu_test::decoded;

// Puts the payload as the sole block into an archive whose header declares `length` decoded bytes.
// Callers pass the size of the output they expect, because the header states the total separately
// from the block.
Bytes decode_one(std::uint8_t mode, const Bytes& payload, std::uint64_t length) {
    Bytes archive = archive_header(2, length);
    add_block(archive, mode, payload);
    return decoded(archive);
}

// The decode error of a single-block archive.
std::string error_of(std::uint8_t mode, const Bytes& payload) {
    // One decoded byte is declared whatever the payload holds. Callers compare the start of the
    // message, which tells a refusal by the block's own checks from one by the xz stage.
    Bytes archive = archive_header(2, 1);
    add_block(archive, mode, payload);
    return decode_error(archive);
}

// --- MODE_X86 ---------------------------------------------------------------------------------------------

struct Side {
    // Absolute targets for E8 sites, in the order the sites use them; displacements are computed
    // from them while decoding.
    std::vector<std::uint32_t> calls = {};
    // Absolute targets shared by E9 and 0F 80 to 0F 8F sites, again in order of use.
    std::vector<std::uint32_t> jumps = {};
    // One bit per candidate site, lowest bit of each byte first. A set bit means a displacement
    // has to be rebuilt after that opcode.
    Bytes bitmap = {};
    Bytes after = {};  // bytes after the bitmap
};

// Targets are stored high byte first, unlike the little-endian length fields in front of them:
// 0x1000 becomes 00 00 10 00.
Bytes big_endian(const std::vector<std::uint32_t>& targets) {
    Bytes out;
    for (auto t : targets) put_u32_be(out, t);
    return out;
}

// The three lengths at the front cover the calls, jumps and bitmap but not `after`, so those bytes
// lie beyond everything the lengths account for.
Bytes side_stream(const Side& s) {
    Bytes out = zomu_test::x86_side_stream(big_endian(s.calls), big_endian(s.jumps), s.bitmap);
    out.insert(out.end(), s.after.begin(), s.after.end());
    return out;
}

using zomu_test::x86_block;

// 0x90 is not a candidate opcode, so the padding uses no bits and simply moves `rest` to output
// position `count`.
Bytes nops_then(std::size_t count, Bytes rest) {
    Bytes out(count, 0x90);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

struct X86Case {
    const char* name;
    Bytes code;
    Side side;
    Bytes expected;
};

TEST(DecodeX86, RestoresBranchDisplacements) {
    // A displacement is the target minus the opcode's output position minus the instruction
    // length. With target 0x1000 and E8 at 1, 0x1000 - 1 - 5 = 0xFFA, stored as FA 0F 00 00. In
    // the shared-list case the 0F 80 sits at output position 5, after the four bytes restored for
    // E9, so 0x30 - 5 - 6 = 0x25.
    const X86Case cases[] = {
        {"E8 last, bit clear", {0x90, 0xE8}, {{}, {}, {0x00}}, {0x90, 0xE8}},
        {"E8 last, bit set", {0x90, 0xE8}, {{0x1000}, {}, {0x01}}, {0x90, 0xE8, 0xFA, 0x0F, 0, 0}},
        {"0F last uses no bit", {0x90, 0x0F}, {}, {0x90, 0x0F}},
        {"0F 90 uses no bit", {0x0F, 0x90}, {}, {0x0F, 0x90}},
        {"0F 85 clear takes a bit",
         {0x0F, 0x85, 0xE8},
         {{0x20}, {}, {0x02}},
         {0x0F, 0x85, 0xE8, 0x19, 0, 0, 0}},
        {"0F 85 set", {0x0F, 0x85}, {{}, {0x100}, {0x01}}, {0x0F, 0x85, 0xFA, 0, 0, 0}},
        {"jumps share one list",
         {0xE9, 0x0F, 0x80, 0xE8},
         {{0x50}, {0x10, 0x30}, {0x07}},
         {0xE9, 0x0B, 0, 0, 0, 0x0F, 0x80, 0x25, 0, 0, 0, 0xE8, 0x40, 0, 0, 0}},
        {"negative displacement",
         nops_then(100, {0xE8}),
         {{104}, {}, {0x01}},
         nops_then(100, {0xE8, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"target below the position wraps",
         {0x90, 0x90, 0xE8},
         {{0}, {}, {0x01}},
         {0x90, 0x90, 0xE8, 0xF9, 0xFF, 0xFF, 0xFF}},
        {"all bits clear: code unchanged",
         {0xE8, 1, 2, 3, 4, 0xE9, 0x0F, 0x85},
         {{}, {}, {0x00}},
         {0xE8, 1, 2, 3, 4, 0xE9, 0x0F, 0x85}},
        {"bytes after a clear E8 are candidates",
         {0xE8, 0xE8},
         {{7}, {}, {0x02}},
         {0xE8, 0xE8, 0x01, 0, 0, 0}},
        {"leftover targets and bits ignored",
         {0x90, 0xE8},
         {{1, 2}, {3}, {0xFE, 0xFF}, {9, 9, 9}},
         {0x90, 0xE8}},
        {"no code", {}, {}, {}},
    };
    for (const X86Case& c : cases) {
        const Bytes payload = x86_block(c.code, side_stream(c.side));
        if (c.expected.empty()) {
            // Nothing restored: the block is fine but an empty archive cannot hold it; decode a following
            // run.
            Bytes archive = archive_header(2, 4);
            add_block(archive, MODE_X86, payload);
            // This run supplies the four bytes the header declares, a single little-endian 1, and
            // shows that decoding carries on after a block that yields nothing.
            add_block(archive, MODE_GEN32, zomu_test::gen32_payload(1, 0, 1));
            EXPECT_EQ(decoded(archive), Bytes({1, 0, 0, 0})) << c.name;
            continue;
        }
        EXPECT_EQ(decode_one(MODE_X86, payload, c.expected.size()), c.expected) << c.name;
    }
}

// The decoder's walk written plainly, byte by byte, to check the decoder on long mixed code streams.
Bytes plain_walk(const Bytes& code, const Side& side) {
    Bytes out;
    // Three independent cursors: every candidate moves `bit`, but `call` and `jump` move only when
    // the bit taken is set.
    std::size_t bit = 0, call = 0, jump = 0;
    // There is no bounds check here, so the caller must supply at least one bitmap bit for each
    // candidate in the code.
    const auto take = [&] {
        const bool set = (side.bitmap[bit / 8] >> (bit % 8)) & 1;
        ++bit;
        return set;
    };
    const auto put = [&](std::uint32_t v) { put_u32_le(out, v); };
    for (std::size_t j = 0; j < code.size();) {
        const std::uint8_t w = code[j];
        // Taken before the opcode is written, so it is the opcode's position in the output. It
        // runs ahead of `j` by four for every displacement already restored.
        const auto p = static_cast<std::uint32_t>(out.size());
        if (w == 0xE8 || w == 0xE9) {
            const bool set = take();
            out.push_back(w);
            ++j;
            // Displacements count from the end of the instruction: one opcode byte and four
            // displacement bytes make 5. Unsigned subtraction wraps, so a target of 0 at position
            // 2 gives 0xFFFFFFF9, that is -7.
            if (set) put((w == 0xE8 ? side.calls[call++] : side.jumps[jump++]) - p - 5);
        } else if (w == 0x0F && j + 1 < code.size() && (code[j + 1] & 0xF0) == 0x80) {
            // The second opcode byte must be present and in 80 to 8F before a bit is used. An 0F
            // at the very end, or one before any other byte, falls to the plain copy below.
            const bool set = take();
            out.push_back(w);
            out.push_back(code[j + 1]);
            j += 2;
            // The opcode is two bytes long here, so the instruction ends 6 bytes after `p`.
            if (set) put(side.jumps[jump++] - p - 6);
        } else {
            // Just one byte is consumed, so the byte after a lone 0F is examined as a possible
            // opcode in its own right.
            out.push_back(w);
            ++j;
        }
    }
    return out;
}

TEST(DecodeX86, LongMixedCodeStreams) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        // Random bytes rich in E8, E9 and 0F 8x, with runs of other bytes of varying length.
        std::uint32_t state = seed;
        // A linear congruential generator with a fixed seed, so failures can be repeated. The
        // upper 16 bits are returned because the low bits of such a generator have short periods.
        const auto next = [&] { return state = state * 1103515245u + 12345u, state >> 16; };
        Bytes code;
        while (code.size() < 5000) {
            const unsigned r = next() % 10;
            if (r == 0)
                code.push_back(0xE8);
            else if (r == 1)
                code.push_back(0xE9);
            else if (r == 2)
                code.insert(code.end(), {0x0F, static_cast<std::uint8_t>(0x80 + next() % 16)});
            else if (r == 3)
                code.push_back(0x0F);
            else
                code.insert(code.end(), next() % 20, static_cast<std::uint8_t>(next() % 0xE0));
        }
        Side side;
        for (int i = 0; i < 2000; ++i) {
            // Multiplying by 65537 repeats the 16-bit value in both halves, which spreads call
            // targets over the whole 32-bit range and makes many displacements wrap. The factor
            // 257 below keeps jump targets to about 24 bits.
            side.calls.push_back(next() * 65537u);
            side.jumps.push_back(next() * 257u);
        }
        // 700 bytes give 5600 bits. The code ends below 5020 bytes and each candidate takes at
        // least one of them, so `plain_walk` cannot run off the bitmap.
        for (int i = 0; i < 700; ++i) side.bitmap.push_back(static_cast<std::uint8_t>(next()));
        const Bytes expected = plain_walk(code, side);
        EXPECT_EQ(decode_one(MODE_X86, x86_block(code, side_stream(side)), expected.size()), expected)
            << seed;
    }
}

TEST(DecodeX86, PositionsCountFromTheBlockNotTheArchive) {
    // 22 is the 16 zero bytes of the first block plus the 6 restored by the second.
    Bytes archive = archive_header(2, 22);
    add_block(archive, MODE_GEN32, zomu_test::gen32_payload(0, 0, 4));
    add_block(archive, MODE_X86, x86_block({0x90, 0xE8}, side_stream({{0x1000}, {}, {0x01}})));
    Bytes expected(16, 0);
    // E8 is at position 1 of its own block, giving 0x1000 - 1 - 5 = 0xFFA. Counted from the start
    // of the archive it would be at 17 and the displacement would be 0xFEA.
    expected.insert(expected.end(), {0x90, 0xE8, 0xFA, 0x0F, 0, 0});
    EXPECT_EQ(decoded(archive), expected);
}

TEST(DecodeX86, DamagedPayloadsFail) {
    const std::string damaged = "damaged executable block: ";
    Bytes z_past = x86_block({0x90}, side_stream({}));
    // The leading field is the length of the code stream. The whole payload's size is 4 more than
    // the bytes that follow the field, so the stream would end past the payload.
    write_u32_le(z_past.data(), static_cast<std::uint32_t>(z_past.size()));
    Bytes side_cut_code = x86_block({0x90}, side_stream({}));
    const auto side_with_lengths = [](std::uint32_t lc, std::uint32_t lj, std::uint32_t lb,
                                      std::size_t body) {
        Bytes s;
        put_u32_le(s, lc);
        put_u32_le(s, lj);
        put_u32_le(s, lb);
        // The body is zero bytes whose number need not agree with the three lengths, which lets a
        // case claim more than is there.
        s.resize(s.size() + body, 0);
        return s;
    };
    Bytes bad_code = x86_block({0x90}, side_stream({}));
    // Skipping the 4-byte length, offset 8 of an xz stream is the first byte of the header's
    // CRC32, after six magic bytes and two flag bytes.
    bad_code[4 + 8] ^= 0xFF;  // inside the code stream's header
    Bytes bad_side = x86_block({0x90}, side_stream({}));
    // The payload ends with the side stream, so this breaks the last magic byte of that stream's
    // footer.
    bad_side.back() ^= 0xFF;
    // In the wrapping case 0xFFFFFFFC + 8 + 0 comes to 4 in 32 bits, exactly the body's size, so a
    // 32-bit sum would accept it. The exhausted-list cases put a target in the other list, so that
    // taking from the wrong list would show up as a missing error.
    const struct {
        const char* name;
        Bytes payload;
        std::string prefix;
    } cases[] = {
        {"empty", {}, damaged},
        {"3 bytes", {0, 0, 0}, damaged},
        {"code length past the payload", z_past, damaged},
        {"side of 3 bytes", x86_block({0x90}, Bytes(3, 0)), damaged},
        {"side of 7 bytes", x86_block({0x90}, Bytes(7, 0)), damaged},
        {"side of 11 bytes", x86_block({0x90}, Bytes(11, 0)), damaged},
        {"call list past the side", x86_block({0x90}, side_with_lengths(4, 0, 0, 3)), damaged},
        {"jump list past the side", x86_block({0x90}, side_with_lengths(4, 4, 0, 7)), damaged},
        {"bitmap past the side", x86_block({0x90}, side_with_lengths(0, 0, 2, 1)), damaged},
        {"lengths that wrap", x86_block({0x90}, side_with_lengths(0xFFFFFFFC, 8, 0, 4)), damaged},
        {"more candidates than bits", x86_block(Bytes(9, 0xE8), side_stream({{}, {}, {0x00}})), damaged},
        {"no bitmap at all", x86_block({0xE9}, side_stream({})), damaged},
        {"call list exhausted", x86_block({0xE8}, side_stream({{}, {5}, {0x01}})), damaged},
        {"jump list exhausted", x86_block({0xE9}, side_stream({{5}, {}, {0x01}})), damaged},
        {"0F 8x jump list exhausted", x86_block({0x0F, 0x8F}, side_stream({{5}, {}, {0x01}})), damaged},
        {"code stream damaged", bad_code, "xz decode: "},
        {"side stream damaged", bad_side, "xz decode: "},
        {"code stream with a trailing byte",
         [] {
             Bytes code = zomu_test::xz_cached(Bytes{0x90});
             code.push_back(0);
             Bytes p;
             // The length counts the added byte, so the side stream is still found at its right
             // place and the trailing byte alone causes the failure.
             put_u32_le(p, static_cast<std::uint32_t>(code.size()));
             p.insert(p.end(), code.begin(), code.end());
             const Bytes side = zomu_test::xz_cached(side_stream({}));
             p.insert(p.end(), side.begin(), side.end());
             return p;
         }(),
         "xz decode: corrupt xz stream"},
    };
    for (const auto& c : cases) {
        const std::string error = error_of(MODE_X86, c.payload);
        // `rfind` with position 0 matches only at the start of the string, so the wording after
        // the prefix is left free.
        EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << c.name << ": " << error;
    }
}

// --- MODE_PCM16 -------------------------------------------------------------------------------------------

struct Pcm {
    // `channels` and `frames` are written as given and not derived from `residuals`, so a case can
    // state counts that differ from its data.
    std::uint8_t channels;
    std::uint32_t frames;
    // One byte per channel: how many times that channel's residuals are summed.
    Bytes orders;
    // Bytes that come out unchanged before the samples; `tail` comes out unchanged after them.
    Bytes head;
    Bytes tail;
    std::vector<std::vector<std::int16_t>> residuals;  // per channel
    Bytes extra;                                       // decompressed bytes after the planes
};

Bytes pcm_payload(const Pcm& p) {
    Bytes planes;
    // All low bytes come first, channel after channel, and then all high bytes in the same order.
    // A residual of 300, 0x012C, puts 2C into the first plane and 01 into the second.
    for (const auto& ch : p.residuals) {
        for (auto v : ch) planes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v)));
    }
    for (const auto& ch : p.residuals) {
        // The cast to unsigned comes before the shift, so the high byte is taken from the plain
        // 16-bit pattern: -1 gives FF.
        for (auto v : ch) planes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    }
    planes.insert(planes.end(), p.extra.begin(), p.extra.end());
    // Field order is channels, frames, orders, head length and head, tail length and tail, then
    // the xz stream, which has no length of its own and runs to the payload's end.
    Bytes out = {p.channels};
    put_u32_le(out, p.frames);
    out.insert(out.end(), p.orders.begin(), p.orders.end());
    put_u32_le(out, static_cast<std::uint32_t>(p.head.size()));
    out.insert(out.end(), p.head.begin(), p.head.end());
    put_u32_le(out, static_cast<std::uint32_t>(p.tail.size()));
    out.insert(out.end(), p.tail.begin(), p.tail.end());
    const Bytes stream = zomu_test::xz_cached(planes);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

Bytes samples_le(std::initializer_list<int> values) {
    Bytes out;
    // The cast keeps the low 16 bits, so -32768 is written as 00 80.
    for (int v : values) put_u16_le(out, static_cast<std::uint16_t>(v));
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(DecodePcm16, IntegratesAndInterleavesChannels) {
    // Order n means n running sums over a channel. For the squares, 0 1 1 0 0 becomes 0 1 2 2 2,
    // then 0 1 3 5 7, then 0 1 4 9 16. In the stereo case the second channel's 1 1 becomes 1 3
    // after two sums, and the frames interleave as 10 1 20 3 between head and tail.
    const struct {
        const char* name;
        Pcm pcm;
        Bytes expected;
    } cases[] = {
        {"no channels", {0, 100, {}, {1, 2, 3}, {4, 5}, {}, {}}, {1, 2, 3, 4, 5}},
        {"no frames", {2, 0, {1, 1}, {1, 2, 3}, {4, 5}, {{}, {}}, {}}, {1, 2, 3, 4, 5}},
        {"order 0 keeps residuals",
         {1, 4, {0}, {}, {}, {{1, -1, 300, -32768}}, {}},
         samples_le({1, -1, 300, -32768})},
        {"order 1", {1, 4, {1}, {}, {}, {{1, 1, 1, 1}}, {}}, samples_le({1, 2, 3, 4})},
        {"order 2", {1, 4, {2}, {}, {}, {{1, 1, 1, 1}}, {}}, samples_le({1, 3, 6, 10})},
        {"order 4", {1, 5, {4}, {}, {}, {{1, 0, 0, 0, 0}}, {}}, samples_le({1, 4, 10, 20, 35})},
        {"order 3 on squares' residual",
         {1, 5, {3}, {}, {}, {{0, 1, 1, 0, 0}}, {}},
         samples_le({0, 1, 4, 9, 16})},
        {"16-bit wrap-around", {1, 2, {1}, {}, {}, {{0x7FFF, 1}}, {}}, samples_le({0x7FFF, -32768})},
        {"one frame ignores the order", {1, 1, {3}, {}, {}, {{-5}}, {}}, samples_le({-5})},
        {"stereo, mixed orders",
         {2, 2, {0, 2}, {0xAA}, {0xBB, 0xCC}, {{10, 20}, {1, 1}}, {}},
         concat({{0xAA}, samples_le({10, 1, 20, 3}), {0xBB, 0xCC}})},
        {"bytes after the planes ignored", {1, 2, {0}, {}, {}, {{7, 8}}, {1, 2, 3}}, samples_le({7, 8})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_one(MODE_PCM16, pcm_payload(c.pcm), c.expected.size()), c.expected) << c.name;
    }
}

TEST(DecodePcm16, DamagedPayloadsFail) {
    const std::string damaged = "damaged audio block: ";
    const Bytes good = pcm_payload({1, 2, {0}, {9}, {8}, {{7, 8}}, {}});
    // Offsets in `good`: C at 0, F at 1, order at 5, H at 6, head at 10, T at 11, tail at 15, stream at 16.
    const auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + static_cast<long>(n)); };
    const auto with_u32 = [&](std::size_t at, std::uint32_t v) {
        Bytes b = good;
        // The field is replaced in place and nothing moves, so the remaining bytes keep the
        // offsets listed above.
        write_u32_le(b.data() + at, v);
        return b;
    };
    Bytes bad_stream = good;
    bad_stream.back() ^= 0xFF;
    // With the frame count raised to 3, one channel needs 6 plane bytes, but the stream unpacks to
    // 4.
    const struct {
        const char* name;
        Bytes payload;
        std::string prefix;
    } cases[] = {
        {"empty", {}, damaged},
        {"4 bytes", cut(4), damaged},
        {"orders cut", Bytes{3, 1, 0, 0, 0, 0, 0}, damaged},
        {"head length cut", cut(9), damaged},
        {"head past the payload", with_u32(6, 1000), damaged},
        {"tail length cut", cut(14), damaged},
        {"tail past the payload", with_u32(11, 1000), damaged},
        {"head length wrapping", with_u32(6, 0xFFFFFFFF), damaged},
        {"planes shorter than the frames", with_u32(1, 3), damaged},
        {"planes much shorter", with_u32(1, 0xFFFFFFFF), damaged},
        {"stream missing", cut(16), "xz decode: "},
        {"stream damaged", bad_stream, "xz decode: "},
    };
    for (const auto& c : cases) {
        const std::string error = error_of(MODE_PCM16, c.payload);
        EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << c.name << ": " << error;
    }
    // The unedited payload decodes, so the failures above come from the edits: head 9, samples 7
    // and 8, tail 8.
    EXPECT_EQ(decode_one(MODE_PCM16, good, 6), Bytes({9, 7, 0, 8, 0, 8}));
}

}  // namespace
}  // namespace zomu_core
