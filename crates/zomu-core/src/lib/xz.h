#pragma once
// The xz stage: whole buffers to exactly one xz stream and back, with fixed settings.

#include "zomu_core.h"

namespace zomu_core {

// Preset 6, CRC64. Throws EncodeError.
Bytes xz_c(ByteView input);
// x86 BCJ then LZMA2 preset 6, no check. Throws EncodeError.
Bytes xz_x86_c(ByteView input);
// Exactly one stream and nothing after it. Throws DecodeError ("xz decode: …").
Bytes xz_d(ByteView stream);
// xz_d, appending the decompressed bytes to `out`. On a throw, `out` holds an unspecified tail.
void xz_d_append(ByteView stream, Bytes& out);

}  // namespace zomu_core
