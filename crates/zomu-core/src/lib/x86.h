#pragma once
// MODE_X86: x86 machine code with the displacements of near calls and jumps split out as absolute targets.

#include <optional>

#include "zomu_core.h"

namespace zomu_core {

// The mode-176 payload of `input` (any bytes; the encoder offers it for executables only), or nothing
// when it could not be recorded (a file of 4 GiB or more).
std::optional<Bytes> x86_payload(ByteView input);
// The bytes a mode-176 payload restores to. Throws DecodeError on a damaged payload.
Bytes restore_x86(ByteView payload);

}  // namespace zomu_core
