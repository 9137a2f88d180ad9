#include "x86.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "le.h"
#include "xz.h"

namespace zomu_core {
namespace {

constexpr std::uint8_t OP_CALL = 0xE8;
constexpr std::uint8_t OP_JMP = 0xE9;
constexpr std::uint8_t OP_TWO_BYTE = 0x0F;
constexpr std::size_t SIDE_HEADER = 12;

[[noreturn]] void damaged(const char* what) {
    throw DecodeError(std::string("damaged executable block: ") + what);
}

bool is_near_jcc(std::uint8_t second) {
    return (second & 0xF0) == 0x80;
}

// Whether any of the eight bytes of `word` is E8, E9 or 0F, the only bytes that can start a candidate.
bool may_hold_branch(std::uint64_t word) {
    constexpr std::uint64_t ONES = 0x0101010101010101;
    constexpr std::uint64_t HIGHS = 0x8080808080808080;
    const auto has_zero_byte = [](std::uint64_t x) { return ((x - ONES) & ~x & HIGHS) != 0; };
    return has_zero_byte((word | ONES) ^ (ONES * OP_JMP)) || has_zero_byte(word ^ (ONES * OP_TWO_BYTE));
}

// Reads big-endian branch targets from one list of the side stream, in order.
struct TargetList {
    ByteView bytes;
    std::size_t at = 0;
    std::uint32_t next() {
        if (bytes.size() - at < 4) damaged("target list exhausted");
        const std::uint32_t v = read_u32_be(bytes, at);
        at += 4;
        return v;
    }
};

}  // namespace

std::optional<Bytes> x86_payload(ByteView) {
    return std::nullopt;
}

Bytes restore_x86(ByteView payload) {
    if (payload.size() < 4) damaged("too short for the code length");
    const std::size_t code_len = read_u32_le(payload, 0);
    if (4 + code_len > payload.size()) damaged("code stream runs past the payload");
    const Bytes code = xz_d(payload.subspan(4, code_len));
    const Bytes side = xz_d(payload.subspan(4 + code_len));

    if (side.size() < SIDE_HEADER) damaged("side stream too short");
    const std::size_t lc = read_u32_le(side, 0);
    const std::size_t lj = read_u32_le(side, 4);
    const std::size_t lb = read_u32_le(side, 8);
    if (SIDE_HEADER + lc > side.size() || SIDE_HEADER + lc + lj > side.size() ||
        SIDE_HEADER + lc + lj + lb > side.size()) {
        damaged("side stream lists run past its end");
    }
    const ByteView side_view(side);
    TargetList calls{side_view.subspan(SIDE_HEADER, lc)};
    TargetList jumps{side_view.subspan(SIDE_HEADER + lc, lj)};
    const ByteView bitmap = side_view.subspan(SIDE_HEADER + lc + lj, lb);

    // Every set bit consumes four bytes of a target list, so the output never exceeds this.
    Bytes out(code.size() + lc + lj);
    std::uint8_t* dst = out.data();
    std::size_t bit = 0;
    auto converted = [&] {
        if (bit / 8 >= bitmap.size()) damaged("conversion bitmap exhausted");
        const bool set = (bitmap[bit / 8] >> (bit % 8)) & 1;
        ++bit;
        return set;
    };
    const std::uint8_t* src = code.data();
    const std::size_t n = code.size();
    for (std::size_t j = 0; j < n;) {
        // Runs of eight bytes without a candidate opcode are copied as they stand.
        while (n - j >= sizeof(std::uint64_t)) {
            std::uint64_t word;
            std::memcpy(&word, src + j, sizeof word);
            if (may_hold_branch(word)) break;
            std::memcpy(dst, &word, sizeof word);
            dst += sizeof word;
            j += sizeof word;
        }
        // Then byte by byte up to the next E8, E9 or 0F (within eight bytes, unless the code ends first).
        while (j < n && (src[j] & 0xFE) != OP_CALL && src[j] != OP_TWO_BYTE) *dst++ = src[j++];
        if (j == n) break;
        const std::uint8_t w = src[j];
        const auto p = static_cast<std::uint32_t>(dst - out.data());  // positions count modulo 2^32
        if (w == OP_CALL || w == OP_JMP) {
            const bool set = converted();
            *dst++ = w;
            j += 1;
            if (set) {
                write_u32_le(dst, (w == OP_CALL ? calls : jumps).next() - p - 5);
                dst += 4;
            }
        } else if (w == OP_TWO_BYTE && j + 1 < n && is_near_jcc(src[j + 1])) {
            const bool set = converted();
            *dst++ = w;
            *dst++ = src[j + 1];
            j += 2;
            if (set) {
                write_u32_le(dst, jumps.next() - p - 6);
                dst += 4;
            }
        } else {
            *dst++ = w;
            j += 1;
        }
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return out;
}

}  // namespace zomu_core
