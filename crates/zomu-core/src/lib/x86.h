#pragma once
// MODE_X86: x86 machine code with the displacements of near calls and jumps split out as absolute targets.

#include <optional>

#include "zomu_core.h"

namespace zomu_core {

// The mode-176 payload of `input` (any bytes; the encoder offers it for executables only), or nothing when
// it could not be recorded: a length field or the payload itself that does not fit in 32 bits.
std::optional<Bytes> x86_payload(ByteView input);
// The bytes a mode-176 payload restores to. Throws DecodeError on a damaged payload.
Bytes restore_x86(ByteView payload);

// The transform without its xz passes: the code stream and the side stream (list lengths, call targets,
// jump targets, conversion bitmap), or nothing when a side-stream length does not fit in 32 bits.
struct X86Split {
    Bytes code;
    Bytes side;
};
std::optional<X86Split> x86_split(ByteView input);

// The inverse of x86_split on decompressed streams. Throws DecodeError when the side stream is damaged or
// runs out of bits or targets.
Bytes x86_join(ByteView code, ByteView side);

}  // namespace zomu_core
