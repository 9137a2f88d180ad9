#include "pcm16.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fresh_buffer.h"
#include "le.h"
#include "xz.h"

namespace zomu_core {
namespace {

constexpr std::uint64_t RIFF_HEADER = 12;  // "RIFF", size, "WAVE"
constexpr std::uint64_t CHUNK_HEADER = 8;  // identifier, size
constexpr std::uint64_t MIN_WAV = RIFF_HEADER + CHUNK_HEADER;
constexpr std::uint64_t FMT_FIELDS_END = 24;  // "fmt " header plus the bytes up to bits per sample
constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t BITS_16 = 16;
constexpr std::size_t MAX_CHANNELS = 255;  // the payload records the count in one byte
constexpr std::size_t MIN_FRAMES = 32;
constexpr std::uint64_t MAX_FIELD = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t PAYLOAD_FIXED = 13;  // channel count, frame count, head length, tail length

// Frames handled per step, so that one block of every channel stays in the cache.
constexpr std::size_t BLOCK_FRAMES = 4096;
constexpr std::size_t HISTORY = PCM16_MAX_ORDER;

bool id_at(ByteView in, std::uint64_t at, const char* id) {
    return std::memcmp(in.data() + at, id, 4) == 0;
}

// The signed coefficients of the k-th difference: x[0] − k·x[−1] + … ± x[−k].
constexpr int DIFFERENCE_COEFFICIENTS[PCM16_MAX_ORDER + 1][PCM16_MAX_ORDER + 1] = {
    {1, 0, 0, 0, 0}, {1, -1, 0, 0, 0}, {1, -2, 1, 0, 0}, {1, -3, 3, -1, 0}, {1, -4, 6, -4, 1}};

// The k-th difference at x[0], modulo 2^16. k passes of first difference over a whole channel give exactly
// this at every frame, the passes seeing zeros before the first frame: the caller supplies those zeros.
inline std::uint16_t difference(const std::uint16_t* x, unsigned k) {
    int sum = 0;
    for (unsigned j = 0; j <= k; ++j) sum += DIFFERENCE_COEFFICIENTS[k][j] * x[-static_cast<int>(j)];
    return static_cast<std::uint16_t>(sum);
}

// The magnitude of a 16-bit residual taken as signed; -32768 has magnitude 32768.
inline std::uint32_t magnitude(std::uint16_t v) {
    const int s = static_cast<std::int16_t>(v);
    return static_cast<std::uint32_t>(s < 0 ? -s : s);
}

// Eight lanes of 16 or 32 bits: the compiler maps them to SIMD registers, or to plain code where the machine
// has none. The predictor search is the hot loop of the encoder and runs eight frames at a time.
using U16x8 = std::uint16_t __attribute__((vector_size(16)));
using I16x8 = std::int16_t __attribute__((vector_size(16)));
using U32x4 = std::uint32_t __attribute__((vector_size(16)));
using U8x8 = std::uint8_t __attribute__((vector_size(8)));
constexpr std::size_t LANES = 8;

inline U16x8 load_lanes(const std::uint16_t* x) {
    U16x8 v;
    std::memcpy(&v, x, sizeof v);
    return v;
}

// The differences of every order at the eight frames from x[0]; x[-PCM16_MAX_ORDER] must be readable.
// Written out step by step so that every value stays in a register.
struct LaneDifferences {
    U16x8 order[PCM16_MAX_ORDER + 1];
};
inline LaneDifferences lane_differences(const std::uint16_t* x) {
    static_assert(PCM16_MAX_ORDER == 4);
    const U16x8 x0 = load_lanes(x), x1 = load_lanes(x - 1), x2 = load_lanes(x - 2);
    const U16x8 x3 = load_lanes(x - 3), x4 = load_lanes(x - 4);
    // a, b, c, e: the current difference at the frames 0, 1, 2 and 3 before.
    U16x8 a = x0 - x1, b = x1 - x2, c = x2 - x3;
    const U16x8 e = x3 - x4;
    LaneDifferences d;
    d.order[0] = x0;
    d.order[1] = a;
    a = a - b, b = b - c, c = c - e;
    d.order[2] = a;
    a = a - b, b = b - c;
    d.order[3] = a;
    d.order[4] = a - b;
    return d;
}

// Magnitudes as max(v, −v) on signed lanes: −32768 stays 0x8000, which read unsigned is 32768.
inline U16x8 lane_magnitudes(U16x8 v) {
    const I16x8 s = reinterpret_cast<I16x8>(v);
    const I16x8 n = reinterpret_cast<I16x8>(U16x8{} - v);  // negated with wrap-around, so −32768 stays
    const I16x8 s_wins = s > n;
    return reinterpret_cast<U16x8>((s & s_wins) | (n & ~s_wins));
}

// Pairs of 16-bit magnitudes summed into 32-bit lanes.
inline U32x4 widen_pairs(U16x8 v) {
    const U32x4 w = reinterpret_cast<U32x4>(v);
    return (w & 0xFFFF) + (w >> 16);
}

// Adds the cost of every order over one block; `x` is preceded by HISTORY samples.
void add_costs(const std::uint16_t* x, std::size_t count, std::uint64_t* cost) {
    // A block's sums stay below 2^32: BLOCK_FRAMES × 32768.
    U32x4 c0 = {}, c1 = {}, c2 = {}, c3 = {}, c4 = {};
    std::size_t f = 0;
    for (; f + LANES <= count; f += LANES) {
        const LaneDifferences d = lane_differences(x + f);
        c0 += widen_pairs(lane_magnitudes(d.order[0]));
        c1 += widen_pairs(lane_magnitudes(d.order[1]));
        c2 += widen_pairs(lane_magnitudes(d.order[2]));
        c3 += widen_pairs(lane_magnitudes(d.order[3]));
        c4 += widen_pairs(lane_magnitudes(d.order[4]));
    }
    const U32x4 lanes[PCM16_MAX_ORDER + 1] = {c0, c1, c2, c3, c4};
    for (unsigned k = 0; k <= PCM16_MAX_ORDER; ++k) {
        std::uint64_t sum = 0;
        for (std::size_t lane = 0; lane < LANES / 2; ++lane) sum += lanes[k][lane];
        for (std::size_t rest = f; rest < count; ++rest) sum += magnitude(difference(x + rest, k));
        cost[k] += sum;
    }
}

void write_residuals(unsigned order, const std::uint16_t* x, std::size_t count, std::uint8_t* low,
                     std::uint8_t* high) {
    std::size_t f = 0;
    for (; f + LANES <= count; f += LANES) {
        const U16x8 r = lane_differences(x + f).order[order];
        const U8x8 low_bytes = __builtin_convertvector(r, U8x8);
        const U8x8 high_bytes = __builtin_convertvector(r >> 8, U8x8);
        std::memcpy(low + f, &low_bytes, LANES);
        std::memcpy(high + f, &high_bytes, LANES);
    }
    for (; f < count; ++f) {
        const std::uint16_t r = difference(x + f, order);
        low[f] = static_cast<std::uint8_t>(r);
        high[f] = static_cast<std::uint8_t>(r >> 8);
    }
}

// Walks the samples block by block and channel by channel. For each, `window` holds the HISTORY samples
// before the block (zeros before the first frame) followed by the block's samples of that channel, and
// `visit(channel, first_frame, window + HISTORY, count)` is called. `checkpoint` is passed before each block.
template <typename Visit>
void for_each_channel_block(ByteView samples, std::size_t channels, std::size_t frames,
                            const Checkpoint& checkpoint, Visit visit) {
    std::vector<std::uint16_t> history(channels * HISTORY, 0);
    std::vector<std::uint16_t> window(HISTORY + BLOCK_FRAMES);
    const std::size_t stride = 2 * channels;
    for (std::size_t f0 = 0; f0 < frames; f0 += BLOCK_FRAMES) {
        pass(checkpoint);
        const std::size_t count = std::min(BLOCK_FRAMES, frames - f0);
        for (std::size_t c = 0; c < channels; ++c) {
            std::uint16_t* saved = history.data() + c * HISTORY;
            std::copy(saved, saved + HISTORY, window.begin());
            const std::uint8_t* src = samples.data() + f0 * stride + 2 * c;
            std::uint16_t* x = window.data() + HISTORY;
            for (std::size_t f = 0; f < count; ++f, src += stride) {
                x[f] = read_u16_le(src);
            }
            visit(c, f0, x, count);
            std::copy(window.begin() + static_cast<std::ptrdiff_t>(count),
                      window.begin() + static_cast<std::ptrdiff_t>(count + HISTORY), saved);
        }
    }
}

// One channel's share of a block for the inverse: residual bytes in, interleaved samples out, and the
// running sums of its integration passes carried in from the block before.
struct ChannelBlock {
    const std::uint8_t* low;
    const std::uint8_t* high;
    std::size_t count;
    std::uint16_t* sums;
    std::uint8_t* out;
    std::size_t stride;
};

inline std::uint16_t residual_at(const ChannelBlock& b, std::size_t f) {
    return static_cast<std::uint16_t>(b.low[f] | (b.high[f] << 8));
}

inline void put_sample(const ChannelBlock& b, std::size_t f, std::uint16_t v) {
    write_u16_le(b.out + f * b.stride, v);
}

// K running-sum passes fused into one: each pass's sum feeds the next within the same frame.
template <unsigned K>
void integrate(const ChannelBlock& b) {
    static_assert(K <= PCM16_MAX_ORDER);
    std::uint16_t s1 = K > 0 ? b.sums[0] : 0, s2 = K > 1 ? b.sums[1] : 0;
    std::uint16_t s3 = K > 2 ? b.sums[2] : 0, s4 = K > 3 ? b.sums[3] : 0;
    for (std::size_t f = 0; f < b.count; ++f) {
        std::uint16_t v = residual_at(b, f);
        if constexpr (K > 0) v = s1 = static_cast<std::uint16_t>(s1 + v);
        if constexpr (K > 1) v = s2 = static_cast<std::uint16_t>(s2 + v);
        if constexpr (K > 2) v = s3 = static_cast<std::uint16_t>(s3 + v);
        if constexpr (K > 3) v = s4 = static_cast<std::uint16_t>(s4 + v);
        put_sample(b, f, v);
    }
    const std::uint16_t last[PCM16_MAX_ORDER] = {s1, s2, s3, s4};
    std::copy(last, last + K, b.sums);
}

// Orders the encoder never writes but a payload may hold: one running-sum pass after the other.
void integrate_any(const ChannelBlock& b, unsigned order, std::vector<std::uint16_t>& v) {
    v.resize(b.count);
    for (std::size_t f = 0; f < b.count; ++f) v[f] = residual_at(b, f);
    for (unsigned pass = 0; pass < order; ++pass) {
        std::uint16_t sum = b.sums[pass];
        for (std::uint16_t& x : v) x = sum = static_cast<std::uint16_t>(sum + x);
        b.sums[pass] = sum;
    }
    for (std::size_t f = 0; f < b.count; ++f) put_sample(b, f, v[f]);
}

[[noreturn]] void damaged(const char* what) {
    throw DecodeError(std::string("damaged audio block: ") + what);
}

}  // namespace

std::optional<Pcm16Layout> find_pcm16(ByteView input) {
    // All offsets in 64 bits: a chunk size near 2^32 must carry the scan past the end, not wrap it back.
    const std::uint64_t n = input.size();
    if (n < RIFF_HEADER || !id_at(input, 0, "RIFF") || !id_at(input, 8, "WAVE") || n < MIN_WAV) {
        return std::nullopt;
    }
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint64_t h = RIFF_HEADER;  // invariant: the chunk header at h lies within the input
    std::uint64_t declared = 0;
    for (;;) {
        declared = read_u32_le(input, h + 4);
        if (id_at(input, h, "data")) break;
        if (id_at(input, h, "fmt ") && h + FMT_FIELDS_END <= n) {
            format = read_u16_le(input, h + 8);
            channels = read_u16_le(input, h + 10);
            bits = read_u16_le(input, h + 22);
        }
        const std::uint64_t next = h + CHUNK_HEADER + declared + (declared & 1);
        if (next + CHUNK_HEADER > n) return std::nullopt;
        h = next;
    }
    if (format != FORMAT_PCM || bits != BITS_16 || channels < 1 || channels > MAX_CHANNELS) {
        return std::nullopt;
    }
    const std::uint64_t head = h + CHUNK_HEADER;
    const std::uint64_t present = std::min(n - head, declared);
    const std::uint64_t frames = present / (2 * channels);
    const std::uint64_t tail = n - head - 2 * channels * frames;
    if (frames < MIN_FRAMES || frames > MAX_FIELD || head > MAX_FIELD || tail > MAX_FIELD)
        return std::nullopt;
    return Pcm16Layout{static_cast<std::size_t>(head), channels, static_cast<std::size_t>(frames)};
}

Pcm16Planes split_pcm16(ByteView samples, std::size_t channels, std::size_t frames,
                        const Checkpoint& checkpoint) {
    std::vector<std::uint64_t> costs(channels * (PCM16_MAX_ORDER + 1), 0);
    for_each_channel_block(samples, channels, frames, checkpoint,
                           [&](std::size_t c, std::size_t, const std::uint16_t* x, std::size_t count) {
                               add_costs(x, count, costs.data() + c * (PCM16_MAX_ORDER + 1));
                           });
    Pcm16Planes out;
    out.orders.resize(channels);
    for (std::size_t c = 0; c < channels; ++c) {
        // Strictly lower cost only: ties keep the lower order.
        const std::uint64_t* cost = costs.data() + c * (PCM16_MAX_ORDER + 1);
        unsigned best = 0;
        for (unsigned k = 1; k <= PCM16_MAX_ORDER; ++k) {
            if (cost[k] < cost[best]) best = k;
        }
        out.orders[c] = static_cast<std::uint8_t>(best);
    }
    const std::size_t plane = channels * frames;
    out.planes = fresh_buffer(2 * plane);
    std::uint8_t* low = out.planes.data();
    std::uint8_t* high = low + plane;
    for_each_channel_block(samples, channels, frames, checkpoint,
                           [&](std::size_t c, std::size_t f0, const std::uint16_t* x, std::size_t count) {
                               const std::size_t at = c * frames + f0;
                               write_residuals(out.orders[c], x, count, low + at, high + at);
                           });
    return out;
}

void join_pcm16(ByteView planes, ByteView orders, std::size_t frames, std::uint8_t* out,
                const Checkpoint& checkpoint, FormMeter* meter) {
    const std::size_t channels = orders.size();
    const std::size_t plane = channels * frames;
    const std::size_t stride = 2 * channels;
    // One running sum per channel and integration pass, carried from block to block.
    std::vector<std::size_t> sums_at(channels + 1, 0);
    for (std::size_t c = 0; c < channels; ++c) sums_at[c + 1] = sums_at[c] + orders[c];
    std::vector<std::uint16_t> sums(sums_at[channels], 0);
    std::vector<std::uint16_t> scratch;
    for (std::size_t f0 = 0; f0 < frames; f0 += BLOCK_FRAMES) {
        pass(checkpoint);
        const std::size_t count = std::min(BLOCK_FRAMES, frames - f0);
        if (meter != nullptr) meter->fed(count * stride / INVERSE_PASS_BYTES_PER_UNIT);
        for (std::size_t c = 0; c < channels; ++c) {
            const ChannelBlock block{planes.data() + c * frames + f0,
                                     planes.data() + plane + c * frames + f0,
                                     count,
                                     sums.data() + sums_at[c],
                                     out + f0 * stride + 2 * c,
                                     stride};
            switch (orders[c]) {
                case 0: integrate<0>(block); break;
                case 1: integrate<1>(block); break;
                case 2: integrate<2>(block); break;
                case 3: integrate<3>(block); break;
                case 4: integrate<4>(block); break;
                default: integrate_any(block, orders[c], scratch); break;
            }
        }
    }
}

std::optional<Bytes> wav_payload(ByteView input, const Checkpoint& checkpoint, FormMeter* meter) {
    const std::optional<Pcm16Layout> layout = find_pcm16(input);
    if (!layout) return std::nullopt;
    const std::size_t channels = layout->channels;
    const std::size_t frames = layout->frames;
    const ByteView head = input.first(layout->head_len);
    const ByteView samples = input.subspan(layout->head_len, 2 * channels * frames);
    const ByteView tail = input.subspan(layout->head_len + samples.size());

    if (meter != nullptr) meter->start(samples.size());
    Pcm16Planes split = split_pcm16(samples, channels, frames, checkpoint);
    const Bytes stream = xz_c(split.planes, checkpoint, meter);
    Bytes().swap(split.planes);  // the planes are as large as the audio: release them before the payload

    const std::size_t total = PAYLOAD_FIXED + channels + head.size() + tail.size() + stream.size();
    if (total > MAX_FIELD) return std::nullopt;
    Bytes payload;
    payload.reserve(total);
    payload.push_back(static_cast<std::uint8_t>(channels));
    put_u32_le(payload, static_cast<std::uint32_t>(frames));
    payload.insert(payload.end(), split.orders.begin(), split.orders.end());
    put_u32_le(payload, static_cast<std::uint32_t>(head.size()));
    payload.insert(payload.end(), head.begin(), head.end());
    put_u32_le(payload, static_cast<std::uint32_t>(tail.size()));
    payload.insert(payload.end(), tail.begin(), tail.end());
    payload.insert(payload.end(), stream.begin(), stream.end());
    return payload;
}

Bytes restore_pcm16(ByteView payload, const Checkpoint& checkpoint, FormMeter* meter) {
    ByteView rest = payload;
    std::uint8_t channels;
    std::uint32_t frames, head_len, tail_len;
    ByteView orders, head, tail;
    if (!get_u8(rest, channels) || !get_u32_le(rest, frames)) damaged("too short for its header");
    if (!get_bytes(rest, channels, orders)) damaged("predictor orders run past the payload");
    if (!get_u32_le(rest, head_len)) damaged("head length runs past the payload");
    if (!get_bytes(rest, head_len, head)) damaged("head runs past the payload");
    if (!get_u32_le(rest, tail_len)) damaged("tail length runs past the payload");
    if (!get_bytes(rest, tail_len, tail)) damaged("tail runs past the payload");
    // Both planes must hold every channel's frames: checked once for the last channel, which covers all.
    const std::size_t sample_bytes = 2 * std::size_t{channels} * frames;
    // Two passes over the samples: the planes restored, then joined.
    if (meter != nullptr) meter->start(sample_bytes + sample_bytes / INVERSE_PASS_BYTES_PER_UNIT);
    const Bytes planes = xz_d(rest, checkpoint, meter);
    if (planes.size() < sample_bytes) damaged("sample planes are shorter than the frames");

    Bytes out = fresh_buffer(head_len + sample_bytes + tail_len);
    std::copy(head.begin(), head.end(), out.begin());
    join_pcm16(planes, orders, frames, out.data() + head_len, checkpoint, meter);
    std::copy(tail.begin(), tail.end(), out.begin() + static_cast<std::ptrdiff_t>(head_len + sample_bytes));
    return out;
}

}  // namespace zomu_core
