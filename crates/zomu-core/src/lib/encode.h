#pragma once
// The encoder's parts: the chunked archive, the per-chunk choice of a block, and the engine that makes the
// same choices on several threads while skipping work that cannot change them.

#include <cstdint>
#include <functional>

#include "cancel.h"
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
// Every candidate is made in full, one after the other: the reference that the engine must match.
Candidate best_block(ByteView chunk, bool executable);

// The chunked archive of `input` by best_block on one thread: the header and one block per 16 MiB chunk.
Bytes encode_chunked(ByteView input, bool executable);
// encode on one thread with every candidate made in full: the reference for the faster paths.
Bytes encode_sequential(ByteView input);

// How much of an input's start may_use_whole_file_form needs to see (all of a shorter input).
inline constexpr std::size_t WHOLE_FILE_HEAD = 12;

// The block records of the chunked archive of the input that `source` supplies, exactly as encode writes
// them after its 13-byte header; no whole-file candidate is tried. At most threads + 1 chunks are held at
// once. Throws EncodeError like encode; exceptions from the source or sink pass through, with every thread
// stopped first.
void encode_chunks(const ChunkSource& source, const BlockSink& sink, const CodecOptions& options);

// encode_chunks, with `side` run once on one of the threads alongside the chunks (for the whole-file
// candidates); an exception from it passes on after the last block has reached the sink. The checkpoint
// it is given throws Cancelled once the options' cancel flag has turned true or the chunks have failed
// (whose failure then passes on instead), so that it stops with them. `length`: what the source supplies in
// all, for the progress (0 when not known: each chunk's work then counts as its block is handed on).
using SideTask = std::function<void(const Checkpoint& checkpoint)>;
void encode_chunks_with(const ChunkSource& source, const BlockSink& sink, const CodecOptions& options,
                        const SideTask& side, std::uint64_t length);

}  // namespace zomu_core
