#pragma once
// The encoder's parts: the chunked archive and the per-chunk choice of a block.

#include <cstdint>

#include "zomu_core.h"

namespace zomu_core {

// True when the input starts with the ELF magic (7F 45 4C 46) or the MZ signature (4D 5A).
bool is_executable(ByteView input);

// One block of the chunked shape: its mode and payload.
struct Candidate {
    std::uint8_t mode = MODE_XZ;
    Bytes payload;
};

// The shortest block for one chunk, trying in order: xz, x86 xz (executables only, still mode 0), 32-bit
// run, 64-bit run, word delta, byte delta of the chosen stride. A later try wins only when strictly shorter.
Candidate best_block(ByteView chunk, bool executable);

// The chunked archive of `input`: the header and one best_block per 16 MiB chunk.
Bytes encode_chunked(ByteView input, bool executable);

}  // namespace zomu_core
