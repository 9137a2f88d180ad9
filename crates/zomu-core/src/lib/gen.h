#pragma once
// Generated-sequence blocks: a chunk that is an arithmetic sequence of 32-bit (MODE_GEN32) or 64-bit
// (MODE_GEN64) little-endian words, stored as (first value, step, count). All arithmetic wraps.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "zomu_core.h"

namespace zomu_core {

// The 12-byte MODE_GEN32 payload when `chunk` is at least 16 bytes, a multiple of 4 and an arithmetic
// sequence of 32-bit words; nothing otherwise. Stops at the first word that breaks the progression.
std::optional<Bytes> gen32_run(ByteView chunk);
// The 20-byte MODE_GEN64 payload when `chunk` is at least 32 bytes, a multiple of 8 and an arithmetic
// sequence of 64-bit words; nothing otherwise. The chunk must hold fewer than 2^32 words.
std::optional<Bytes> gen64_run(ByteView chunk);

// The most bytes at the start of a MODE_GEN32 or MODE_GEN64 payload that its fields take; bytes after them
// are never read.
inline constexpr std::size_t GEN_FIELDS_MAX = 20;

// The bytes of a MODE_GEN32 payload (fields from its first 12 bytes). Throws DecodeError when it is shorter.
Bytes gen_decode(ByteView payload);

// The number of bytes a MODE_GEN32 or MODE_GEN64 payload restores to. Throws DecodeError (damaged block)
// when the payload is too short for its fields.
std::uint64_t gen_length(std::uint8_t mode, ByteView payload);
// Whether a MODE_GEN32 or MODE_GEN64 payload is long enough for its fields.
bool gen_payload_complete(std::uint8_t mode, ByteView payload);
// Appends the bytes of a MODE_GEN32 or MODE_GEN64 payload to `out`, but only the whole words needed to
// reach `limit` appended bytes (so at most one word more). Throws DecodeError like gen_length.
void gen_expand(std::uint8_t mode, ByteView payload, Bytes& out, std::uint64_t limit);
// gen_expand a piece at a time: hands the same bytes to `give` in pieces of at most `piece_len`, each made
// in `piece` (a run that does not step makes its first piece once and hands it on again).
void gen_expand_pieces(std::uint8_t mode, ByteView payload, std::uint64_t limit, std::size_t piece_len,
                       Bytes& piece, const ByteSink& give);

}  // namespace zomu_core
