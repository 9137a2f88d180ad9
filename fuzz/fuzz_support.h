#pragma once
// Helpers shared by the fuzz targets and the seed generator: the property check, and the wrappers that
// turn arbitrary bytes into inputs of the whole-file paths (a WAV file, an executable).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "le.h"
#include "zomu_core.h"

namespace zomu_fuzz {

using zomu_core::Bytes;
using zomu_core::ByteView;

// A broken property is a crash: libFuzzer keeps the input that broke it.
inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

inline void append(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

inline void append(Bytes& out, ByteView bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Shapes a WAV file around `samples`. The first byte of `shape` picks 1 to 8 channels; the bits of the
// second declare an odd data size, declare more data than the file holds, put a LIST chunk before the
// data, put one after it, or make the format something other than 16-bit PCM. Missing bytes count as 0.
inline Bytes wav_file(ByteView shape, ByteView samples) {
    const std::uint8_t pick = shape.size() > 0 ? shape[0] : 0;
    const std::uint8_t bits = shape.size() > 1 ? shape[1] : 0;
    const std::uint16_t channels = static_cast<std::uint16_t>(1 + pick % 8);
    const bool odd_size = bits & 1;
    const bool overstated = bits & 2;
    const bool list_before = bits & 4;
    const bool list_after = bits & 8;
    const bool not_pcm16 = (bits & 0x30) == 0x30;
    const std::uint16_t bits_per_sample = not_pcm16 ? 24 : 16;

    Bytes body;
    append(body, "WAVE");
    append(body, "fmt ");
    zomu_core::put_u32_le(body, 16);
    zomu_core::put_u16_le(body, 1);
    zomu_core::put_u16_le(body, channels);
    zomu_core::put_u32_le(body, 44100);
    zomu_core::put_u32_le(body, 44100u * channels * 2);
    zomu_core::put_u16_le(body, static_cast<std::uint16_t>(channels * 2));
    zomu_core::put_u16_le(body, bits_per_sample);
    if (list_before) {
        append(body, "LIST");
        zomu_core::put_u32_le(body, 5);
        append(body, "INFOx");
        body.push_back(0);  // pad byte of the odd-sized chunk
    }
    append(body, "data");
    std::uint32_t declared = static_cast<std::uint32_t>(samples.size());
    if (odd_size) declared |= 1;
    if (overstated) declared += 4096;
    zomu_core::put_u32_le(body, declared);
    append(body, samples);
    if (list_after) {
        append(body, "LIST");
        zomu_core::put_u32_le(body, 4);
        append(body, "INFO");
    }

    Bytes file;
    append(file, "RIFF");
    zomu_core::put_u32_le(file, static_cast<std::uint32_t>(body.size()));
    append(file, body);
    return file;
}

// The channel count wav_file gives for `shape`, and whether it writes 16-bit PCM.
inline unsigned wav_channels(ByteView shape) {
    return 1 + (shape.size() > 0 ? shape[0] : 0) % 8;
}
inline bool wav_is_pcm16(ByteView shape) {
    return ((shape.size() > 1 ? shape[1] : 0) & 0x30) != 0x30;
}

// `code` behind the four-byte ELF magic, so that the encoder treats it as an executable.
inline Bytes elf_file(ByteView code) {
    Bytes file = {0x7F, 'E', 'L', 'F'};
    append(file, code);
    return file;
}

}  // namespace zomu_fuzz
