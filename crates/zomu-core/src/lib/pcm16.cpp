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

// Undoes `order` passes of first difference in place: each pass is one running sum with 16-bit wrap-around.
void integrate(std::int16_t* v, std::size_t count, unsigned order) {
    if (count < 2) return;
    for (unsigned pass = 0; pass < order; ++pass) {
        std::uint16_t sum = static_cast<std::uint16_t>(v[0]);
        for (std::size_t f = 1; f < count; ++f) {
            sum = static_cast<std::uint16_t>(sum + static_cast<std::uint16_t>(v[f]));
            v[f] = static_cast<std::int16_t>(sum);
        }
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
    std::vector<std::int16_t> channel(channels > 0 ? frames : 0);
    for (std::size_t c = 0; c < channels; ++c) {
        const std::uint8_t* low = planes.data() + c * frames;
        const std::uint8_t* high = planes.data() + plane + c * frames;
        for (std::size_t f = 0; f < frames; ++f) {
            channel[f] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low[f] | (high[f] << 8)));
        }
        integrate(channel.data(), frames, orders[c]);
        std::uint8_t* dst = out.data() + samples_at + 2 * c;
        for (std::size_t f = 0; f < frames; ++f, dst += 2 * channels) {
            const auto v = static_cast<std::uint16_t>(channel[f]);
            dst[0] = static_cast<std::uint8_t>(v);
            dst[1] = static_cast<std::uint8_t>(v >> 8);
        }
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

}  // namespace zomu_core
