#pragma once
// MODE_PCM16: 16-bit PCM WAV audio as per-channel predictor residuals in a low and a high byte plane.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "cancel.h"
#include "meter.h"
#include "zomu_core.h"

namespace zomu_core {

// The mode-160 payload for a 16-bit PCM WAV file, or nothing when the input does not qualify or could not be
// recorded: more than 255 channels, or a frame count, head, tail or payload that does not fit in 32 bits.
// `checkpoint` is passed between the pieces of every pass over the samples and of the xz stream. `meter`,
// when given, starts once the input qualifies and counts the samples as they reach the coder.
std::optional<Bytes> wav_payload(ByteView input, const Checkpoint& checkpoint = {},
                                 FormMeter* meter = nullptr);
// The bytes a mode-160 payload restores to. Throws DecodeError on a damaged payload. `checkpoint` is
// passed as in wav_payload. `meter`, when given, starts once the header is read, expecting two passes over
// the samples, and counts the planes as the decoder restores them and the samples as they are joined (by
// INVERSE_PASS_BYTES_PER_UNIT).
Bytes restore_pcm16(ByteView payload, const Checkpoint& checkpoint = {}, FormMeter* meter = nullptr);

// The highest predictor order the encoder tries.
inline constexpr unsigned PCM16_MAX_ORDER = 4;

// Where the samples of a qualifying file lie: `frames` frames of `channels` interleaved 16-bit samples start
// at `head_len`; everything after them is the tail.
struct Pcm16Layout {
    std::size_t head_len = 0;
    std::size_t channels = 0;
    std::size_t frames = 0;
};

// Scans the RIFF chunks up to the first "data" chunk. Nothing when the input is not a recordable 16-bit PCM
// WAV file with at least 32 frames.
std::optional<Pcm16Layout> find_pcm16(ByteView input);

// The transform without its xz pass: one predictor order per channel (0 to PCM16_MAX_ORDER) and the low plane
// followed by the high plane of the residuals, channel by channel.
struct Pcm16Planes {
    Bytes orders;
    Bytes planes;
};

// `samples` holds channels × frames interleaved 16-bit little-endian samples. `checkpoint` is passed before
// each block of frames of both passes.
Pcm16Planes split_pcm16(ByteView samples, std::size_t channels, std::size_t frames,
                        const Checkpoint& checkpoint = {});

// The inverse: integrates each channel `orders[c]` times and writes channels × frames interleaved samples
// (2 × channels × frames bytes) to `out`. `planes` must hold at least 2 × channels × frames bytes.
// `checkpoint` is passed before each block of frames, and `meter` (when given) counts each block's bytes
// by INVERSE_PASS_BYTES_PER_UNIT.
void join_pcm16(ByteView planes, ByteView orders, std::size_t frames, std::uint8_t* out,
                const Checkpoint& checkpoint = {}, FormMeter* meter = nullptr);

}  // namespace zomu_core
