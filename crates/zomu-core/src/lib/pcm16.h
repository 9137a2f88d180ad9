#pragma once
// MODE_PCM16: 16-bit PCM WAV audio as per-channel predictor residuals in a low and a high byte plane.

#include <optional>

#include "zomu_core.h"

namespace zomu_core {

// The mode-160 payload for a 16-bit PCM WAV file, or nothing when the input does not qualify.
std::optional<Bytes> wav_payload(ByteView input);
// The bytes a mode-160 payload restores to. Throws DecodeError on a damaged payload.
Bytes restore_pcm16(ByteView payload);

}  // namespace zomu_core
