#pragma once
// MODE_X86: x86 machine code with the displacements of near calls and jumps split out as absolute targets.

#include <optional>

#include "cancel.h"
#include "meter.h"
#include "zomu_core.h"

namespace zomu_core {

// The mode-176 payload of `input` (any bytes; the encoder offers it for executables only), or nothing when
// it could not be recorded: a length field or the payload itself that does not fit in 32 bits.
// `checkpoint` is passed between the pieces of the pass over the input and of the xz streams. `meter`,
// when given, starts at once, expecting as many bytes as the input holds, and counts the bytes of both
// streams as they reach the coder.
std::optional<Bytes> x86_payload(ByteView input, const Checkpoint& checkpoint = {},
                                 FormMeter* meter = nullptr);
// The bytes a mode-176 payload restores to. Throws DecodeError on a damaged payload. `checkpoint` is
// passed as in x86_payload. `meter`, when given, starts once both streams are found, expecting as many
// bytes as their indexes say they restore to, and as many again for the join by
// INVERSE_PASS_BYTES_PER_UNIT, and counts them as the decoder restores them and the join writes them.
Bytes restore_x86(ByteView payload, const Checkpoint& checkpoint = {}, FormMeter* meter = nullptr);

// The transform without its xz passes: the code stream and the side stream (list lengths, call targets,
// jump targets, conversion bitmap), or nothing when a side-stream length does not fit in 32 bits.
// `checkpoint` is passed before each X86_CHECKPOINT_SPAN bytes of the input.
struct X86Split {
    Bytes code;
    Bytes side;
};
std::optional<X86Split> x86_split(ByteView input, const Checkpoint& checkpoint = {});

// The inverse of x86_split on decompressed streams. Throws DecodeError when the side stream is damaged or
// runs out of bits or targets. `checkpoint` is passed before each X86_CHECKPOINT_SPAN bytes of the code,
// and `meter` (when given) counts the bytes written since the last, by INVERSE_PASS_BYTES_PER_UNIT.
Bytes x86_join(ByteView code, ByteView side, const Checkpoint& checkpoint = {}, FormMeter* meter = nullptr);

inline constexpr std::size_t X86_CHECKPOINT_SPAN = std::size_t{1} << 20;

}  // namespace zomu_core
