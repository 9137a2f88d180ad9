#include "x86.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fresh_buffer.h"
#include "le.h"
#include "xz.h"

namespace zomu_core {
namespace {

constexpr std::uint8_t OP_CALL = 0xE8;
constexpr std::uint8_t OP_JMP = 0xE9;
constexpr std::uint8_t OP_TWO_BYTE = 0x0F;
constexpr std::size_t BRANCH_LEN = 5;       // E8 or E9 and a 32-bit displacement
constexpr std::size_t COND_BRANCH_LEN = 6;  // 0F 8x and a 32-bit displacement
constexpr std::size_t SIDE_HEADER = 12;
constexpr std::uint64_t MAX_FIELD = std::numeric_limits<std::uint32_t>::max();

bool is_near_jcc(std::uint8_t second) {
    return (second & 0xF0) == 0x80;
}

// Only displacements within ±16 MiB are taken for branches: their most significant byte is 00 or FF.
bool plausible_displacement(std::uint8_t high_byte) {
    return high_byte == 0x00 || high_byte == 0xFF;
}

// Bytes that may start a candidate site; everything else is copied through unexamined.
struct OpcodeTable {
    bool starts[256] = {};
    constexpr OpcodeTable() {
        starts[OP_CALL] = true;
        starts[OP_JMP] = true;
        starts[OP_TWO_BYTE] = true;
    }
};
constexpr OpcodeTable OPCODES;

// Sixteen bytes at a time: most bytes of any file start no site, and runs of them are skipped whole.
using U8x16 = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t SCAN_LANES = 16;

// The first position from `i` whose byte may start a site, or `n`.
inline std::size_t next_site_start(const std::uint8_t* p, std::size_t i, std::size_t n) {
    for (; i + SCAN_LANES <= n; i += SCAN_LANES) {
        U8x16 v;
        std::memcpy(&v, p + i, sizeof v);
        const auto hits = ((v & 0xFE) == OP_CALL) | (v == OP_TWO_BYTE);  // E8 and E9 differ in bit 0 only
        std::uint64_t halves[2];
        std::memcpy(halves, &hits, sizeof halves);
        if ((halves[0] | halves[1]) != 0) break;  // the byte-wise scan below finds which one
    }
    while (i < n && !OPCODES.starts[p[i]]) ++i;
    return i;
}

[[noreturn]] void damaged(const char* what) {
    throw DecodeError(std::string("damaged executable block: ") + what);
}

// The conversion bitmap as it is written: one bit per candidate site, least significant bit first.
struct BitWriter {
    Bytes bytes;
    std::uint8_t pending = 0;
    unsigned used = 0;  // bits of `pending` already written
    void push(bool set) {
        pending = static_cast<std::uint8_t>(pending | (static_cast<unsigned>(set) << used));
        if (++used == 8) {
            bytes.push_back(pending);
            pending = 0;
            used = 0;
        }
    }
    Bytes finish() {
        if (used > 0) bytes.push_back(pending);
        return std::move(bytes);
    }
};

// Branch targets in the order met, written out big-endian at the end.
Bytes big_endian(const std::vector<std::uint32_t>& targets) {
    Bytes out(4 * targets.size());
    for (std::size_t k = 0; k < targets.size(); ++k) write_u32_be(out.data() + 4 * k, targets[k]);
    return out;
}

// Reads big-endian branch targets from one list of the side stream, in order.
struct TargetList {
    ByteView rest;
    std::uint32_t next() {
        std::uint32_t v;
        if (!get_u32_be(rest, v)) damaged("target list exhausted");
        return v;
    }
};

// What the two streams of a payload restore to together, as their indexes say; a stream whose index cannot
// be read counts its own size. Only a count of progress rests on it, so a damaged stream does no harm.
std::uint64_t restored_size_hint(ByteView code_stream, ByteView side_stream) {
    const auto one = [](ByteView stream) {
        // Kept far from overflowing when the two are added and doubled.
        const std::uint64_t size = xz_restored_size(stream).value_or(stream.size());
        return std::min<std::uint64_t>(size, std::numeric_limits<std::uint64_t>::max() / 4);
    };
    return one(code_stream) + one(side_stream);
}

}  // namespace

std::optional<X86Split> x86_split(ByteView input, const Checkpoint& checkpoint) {
    const std::uint8_t* in = input.data();
    const std::size_t n = input.size();
    X86Split out;
    out.code = fresh_buffer(n);  // the code stream never grows beyond the input
    std::uint8_t* code = out.code.data();
    std::vector<std::uint32_t> call_targets, jump_targets;
    BitWriter flags;
    // The code stream is the input with the displacements of converted sites cut out: it is copied in
    // runs, each ending just before a displacement that is cut.
    std::size_t copied = 0;
    auto cut_displacement = [&](std::size_t at, std::size_t resume) {
        code = std::copy(in + copied, in + at, code);
        copied = resume;
    };
    std::size_t i = 0;
    std::size_t next_checkpoint = 0;
    while ((i = next_site_start(in, i, n)) < n) {
        if (i >= next_checkpoint) {
            pass(checkpoint);
            next_checkpoint = i + X86_CHECKPOINT_SPAN;
        }
        const std::uint8_t b = in[i];
        // Positions, and so targets, are taken modulo 2^32.
        const auto position = static_cast<std::uint32_t>(i);
        if (b == OP_CALL || b == OP_JMP) {
            const bool convert = n - i >= BRANCH_LEN && plausible_displacement(in[i + 4]);
            flags.push(convert);
            if (!convert) {
                ++i;  // the displacement bytes are examined as candidates in their own right
                continue;
            }
            const std::uint32_t target = position + read_u32_le(input, i + 1) + BRANCH_LEN;
            (b == OP_CALL ? call_targets : jump_targets).push_back(target);
            cut_displacement(i + 1, i + BRANCH_LEN);
            i += BRANCH_LEN;
        } else if (i + 1 < n && is_near_jcc(in[i + 1])) {
            const bool convert = n - i >= COND_BRANCH_LEN && plausible_displacement(in[i + 5]);
            flags.push(convert);
            if (!convert) {
                ++i;  // the second opcode byte is walked next as an ordinary byte
                continue;
            }
            const std::uint32_t target = position + read_u32_le(input, i + 2) + COND_BRANCH_LEN;
            jump_targets.push_back(target);
            cut_displacement(i + 2, i + COND_BRANCH_LEN);
            i += COND_BRANCH_LEN;
        } else {
            ++i;  // 0F that does not open a near conditional jump
        }
    }
    cut_displacement(n, n);
    out.code.resize(static_cast<std::size_t>(code - out.code.data()));
    const Bytes calls = big_endian(call_targets), jumps = big_endian(jump_targets), bitmap = flags.finish();
    if (calls.size() > MAX_FIELD || jumps.size() > MAX_FIELD || bitmap.size() > MAX_FIELD) {
        return std::nullopt;
    }
    out.side.reserve(SIDE_HEADER + calls.size() + jumps.size() + bitmap.size());
    put_u32_le(out.side, static_cast<std::uint32_t>(calls.size()));
    put_u32_le(out.side, static_cast<std::uint32_t>(jumps.size()));
    put_u32_le(out.side, static_cast<std::uint32_t>(bitmap.size()));
    out.side.insert(out.side.end(), calls.begin(), calls.end());
    out.side.insert(out.side.end(), jumps.begin(), jumps.end());
    out.side.insert(out.side.end(), bitmap.begin(), bitmap.end());
    return out;
}

std::optional<Bytes> x86_payload(ByteView input, const Checkpoint& checkpoint, FormMeter* meter) {
    if (meter != nullptr) meter->start(input.size());
    std::optional<X86Split> split = x86_split(input, checkpoint);
    if (!split) return std::nullopt;
    const Bytes code_stream = xz_c(split->code, checkpoint, meter);
    Bytes().swap(split->code);
    const Bytes side_stream = xz_c(split->side, checkpoint, meter);
    const std::uint64_t total = 4 + static_cast<std::uint64_t>(code_stream.size()) + side_stream.size();
    if (code_stream.size() > MAX_FIELD || total > MAX_FIELD) return std::nullopt;
    Bytes payload;
    payload.reserve(total);
    put_u32_le(payload, static_cast<std::uint32_t>(code_stream.size()));
    payload.insert(payload.end(), code_stream.begin(), code_stream.end());
    payload.insert(payload.end(), side_stream.begin(), side_stream.end());
    return payload;
}

Bytes x86_join(ByteView code, ByteView side, const Checkpoint& checkpoint, FormMeter* meter) {
    ByteView rest = side;
    std::uint32_t lc, lj, lb;
    if (!get_u32_le(rest, lc) || !get_u32_le(rest, lj) || !get_u32_le(rest, lb)) {
        damaged("side stream too short");
    }
    TargetList calls, jumps;
    ByteView bitmap;
    if (!get_bytes(rest, lc, calls.rest) || !get_bytes(rest, lj, jumps.rest) ||
        !get_bytes(rest, lb, bitmap)) {
        damaged("side stream lists run past its end");
    }

    // Every set bit consumes four bytes of a target list, so the output never exceeds this.
    Bytes out = fresh_buffer(code.size() + lc + lj);
    std::uint8_t* const begin = out.data();
    std::uint8_t* dst = begin;
    std::size_t bit = 0;
    auto converted = [&] {
        if (bit / 8 >= bitmap.size()) damaged("conversion bitmap exhausted");
        const bool set = (bitmap[bit / 8] >> (bit % 8)) & 1;
        ++bit;
        return set;
    };
    // The output is the code stream copied in runs, a displacement put back after each converted site.
    const std::uint8_t* src = code.data();
    const std::size_t n = code.size();
    std::size_t copied = 0;
    // `site` is where the instruction starts in the code stream, `at` where its displacement belongs.
    auto put_displacement = [&](std::size_t site, std::size_t at, TargetList& list, std::size_t length) {
        // Positions count from the start of the block's output, modulo 2^32.
        const auto p = static_cast<std::uint32_t>((dst - begin) + (site - copied));
        dst = std::copy(src + copied, src + at, dst);
        copied = at;
        write_u32_le(dst, list.next() - p - static_cast<std::uint32_t>(length));
        dst += 4;
    };
    std::size_t next_checkpoint = 0;
    std::size_t counted = 0;  // of the output, what `meter` has been told of
    const auto count_written = [&] {
        if (meter == nullptr) return;
        const auto written = static_cast<std::size_t>(dst - begin) / INVERSE_PASS_BYTES_PER_UNIT;
        meter->fed(written - counted);
        counted = written;
    };
    for (std::size_t j = 0; (j = next_site_start(src, j, n)) < n;) {
        if (j >= next_checkpoint) {
            pass(checkpoint);
            count_written();
            next_checkpoint = j + X86_CHECKPOINT_SPAN;
        }
        const std::uint8_t w = src[j];
        if (w == OP_CALL || w == OP_JMP) {
            if (converted()) put_displacement(j, j + 1, w == OP_CALL ? calls : jumps, BRANCH_LEN);
            j += 1;
        } else if (j + 1 < n && is_near_jcc(src[j + 1])) {
            if (converted()) put_displacement(j, j + 2, jumps, COND_BRANCH_LEN);
            j += 2;
        } else {
            ++j;
        }
    }
    dst = std::copy(src + copied, src + n, dst);
    count_written();
    out.resize(static_cast<std::size_t>(dst - begin));
    return out;
}

Bytes restore_x86(ByteView payload, const Checkpoint& checkpoint, FormMeter* meter) {
    ByteView rest = payload;
    std::uint32_t code_len;
    if (!get_u32_le(rest, code_len)) damaged("too short for the code length");
    ByteView code_stream;
    if (!get_bytes(rest, code_len, code_stream)) damaged("code stream runs past the payload");
    const std::uint64_t restored = restored_size_hint(code_stream, rest);
    if (meter != nullptr) meter->start(restored + restored / INVERSE_PASS_BYTES_PER_UNIT);
    const Bytes code = xz_d(code_stream, checkpoint, meter);
    const Bytes side = xz_d(rest, checkpoint, meter);
    return x86_join(code, side, checkpoint, meter);
}

}  // namespace zomu_core
