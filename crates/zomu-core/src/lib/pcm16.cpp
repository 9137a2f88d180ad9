#include "pcm16.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "le.h"
#include "xz.h"

namespace zomu_core {
namespace {

[[noreturn]] void damaged(const char* what) {
    throw DecodeError(std::string("damaged audio block: ") + what);
}

// Restores one channel from its residual planes, undoing `order` passes of first difference (each pass a
// running sum with 16-bit wrap-around) in a single pass over the frames, and writes its samples
// little-endian every `step` bytes from `dst`. The sums of a known order stay in registers.
template <unsigned Order>
void restore_channel(const std::uint8_t* low, const std::uint8_t* high, std::size_t frames, std::uint8_t* dst,
                     std::size_t step) {
    std::uint16_t sums[Order + 1] = {};
    for (std::size_t f = 0; f < frames; ++f, dst += step) {
        auto v = static_cast<std::uint16_t>(low[f] | (high[f] << 8));
        for (unsigned pass = 0; pass < Order; ++pass) {
            sums[pass] = static_cast<std::uint16_t>(sums[pass] + v);
            v = sums[pass];
        }
        dst[0] = static_cast<std::uint8_t>(v);
        dst[1] = static_cast<std::uint8_t>(v >> 8);
    }
}

// The same for any order (the writer uses 0 to 4; a foreign payload may say up to 255).
void restore_channel_any(const std::uint8_t* low, const std::uint8_t* high, std::size_t frames,
                         std::uint8_t* dst, std::size_t step, unsigned order) {
    std::vector<std::uint16_t> sums(order);
    for (std::size_t f = 0; f < frames; ++f, dst += step) {
        auto v = static_cast<std::uint16_t>(low[f] | (high[f] << 8));
        for (std::uint16_t& sum : sums) {
            sum = static_cast<std::uint16_t>(sum + v);
            v = sum;
        }
        dst[0] = static_cast<std::uint8_t>(v);
        dst[1] = static_cast<std::uint8_t>(v >> 8);
    }
}

}  // namespace

std::optional<Bytes> wav_payload(ByteView) {
    return std::nullopt;
}

Bytes restore_pcm16(ByteView payload) {
    const std::size_t len = payload.size();
    if (len < 1 || len < 5) damaged("too short for its header");
    const std::size_t channels = payload[0];
    const std::size_t frames = read_u32_le(payload, 1);
    if (5 + channels > len) damaged("predictor orders run past the payload");
    const ByteView orders = payload.subspan(5, channels);
    if (9 + channels > len) damaged("head length runs past the payload");
    const std::size_t head_len = read_u32_le(payload, 5 + channels);
    if (9 + channels + head_len > len) damaged("head runs past the payload");
    const ByteView head = payload.subspan(9 + channels, head_len);
    if (13 + channels + head_len > len) damaged("tail length runs past the payload");
    const std::size_t tail_len = read_u32_le(payload, 9 + channels + head_len);
    if (13 + channels + head_len + tail_len > len) damaged("tail runs past the payload");
    const ByteView tail = payload.subspan(13 + channels + head_len, tail_len);
    const Bytes planes = xz_d(payload.subspan(13 + channels + head_len + tail_len));

    // Both planes must hold every channel's F bytes; checked once for the last channel, which covers all.
    const std::size_t plane = channels * frames;
    if (channels > 0 && planes.size() < 2 * plane) damaged("sample planes are shorter than the frames");

    Bytes out;
    out.reserve(head_len + 2 * plane + tail_len);
    out.insert(out.end(), head.begin(), head.end());
    const std::size_t samples_at = out.size();
    out.resize(samples_at + 2 * plane);
    for (std::size_t c = 0; c < channels; ++c) {
        const std::uint8_t* low = planes.data() + c * frames;
        const std::uint8_t* high = planes.data() + plane + c * frames;
        std::uint8_t* dst = out.data() + samples_at + 2 * c;
        const std::size_t step = 2 * channels;
        switch (orders[c]) {
            case 0: restore_channel<0>(low, high, frames, dst, step); break;
            case 1: restore_channel<1>(low, high, frames, dst, step); break;
            case 2: restore_channel<2>(low, high, frames, dst, step); break;
            case 3: restore_channel<3>(low, high, frames, dst, step); break;
            case 4: restore_channel<4>(low, high, frames, dst, step); break;
            default: restore_channel_any(low, high, frames, dst, step, orders[c]);
        }
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

}  // namespace zomu_core
