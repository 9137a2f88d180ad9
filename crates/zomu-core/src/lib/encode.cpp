#include "encode.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <optional>

#include "container.h"
#include "delta.h"
#include "gen.h"
#include "pcm16.h"
#include "x86.h"
#include "xz.h"

namespace zomu_core {
namespace {

constexpr std::array<std::uint8_t, 4> ELF_MAGIC = {0x7F, 0x45, 0x4C, 0x46};
constexpr std::array<std::uint8_t, 2> MZ_MAGIC = {0x4D, 0x5A};
constexpr std::size_t WORD64 = 8;

template <std::size_t N>
bool starts_with(ByteView input, const std::array<std::uint8_t, N>& magic) {
    return input.size() >= N && std::equal(magic.begin(), magic.end(), input.begin());
}

// Keeps the challenger only when it is strictly shorter; the loser is released at once.
void offer(Candidate& best, std::uint8_t mode, Bytes&& payload) {
    if (payload.size() < best.payload.size()) best = Candidate{mode, std::move(payload)};
}

void offer(Candidate& best, std::uint8_t mode, std::optional<Bytes>&& payload) {
    if (payload) offer(best, mode, std::move(*payload));
}

// The size the chunked archive of `length` bytes can reach at most, so that its buffer is never moved.
std::size_t chunked_bound(std::size_t length) {
    std::size_t bound = HEADER_SIZE;
    for (std::size_t at = 0; at < length; at += CHUNK_SIZE) {
        bound += BLOCK_HEADER_SIZE + lzma_stream_buffer_bound(std::min(CHUNK_SIZE, length - at));
    }
    return bound;
}

// Replaces `best` by the whole-file archive of `payload` when that is strictly shorter.
void offer_whole(Bytes& best, std::uint8_t mode, const std::optional<Bytes>& payload, std::size_t length) {
    if (!payload || payload->size() > MAX_PAYLOAD) return;
    if (HEADER_SIZE + BLOCK_HEADER_SIZE + payload->size() < best.size())
        best = wrap_whole(mode, *payload, length);
}

}  // namespace

bool is_executable(ByteView input) {
    return starts_with(input, ELF_MAGIC) || starts_with(input, MZ_MAGIC);
}

Candidate best_block(ByteView chunk, bool executable) {
    Candidate best{MODE_XZ, xz_c(chunk)};
    if (executable) offer(best, MODE_XZ, xz_x86_c(chunk));
    offer(best, MODE_GEN32, gen32_run(chunk));
    offer(best, MODE_GEN64, gen64_run(chunk));
    // One scratch buffer serves both delta transforms; it is released with the chunk.
    Bytes transformed(chunk.size());
    if (chunk.size() % WORD64 == 0) {
        delta_words_to(chunk, transformed.data());
        offer(best, MODE_DELTA64, xz_c(transformed));
    }
    const unsigned stride = choose_stride(chunk);
    delta_bytes_to(chunk, stride, transformed.data());
    offer(best, static_cast<std::uint8_t>(MODE_DELTA1 - 1 + stride), xz_c(transformed));
    return best;
}

Bytes encode_chunked(ByteView input, bool executable) {
    Bytes out;
    out.reserve(chunked_bound(input.size()));
    put_header(out, input.size());
    for (std::size_t at = 0; at < input.size(); at += CHUNK_SIZE) {
        const Candidate block =
            best_block(input.subspan(at, std::min(CHUNK_SIZE, input.size() - at)), executable);
        put_block(out, block.mode, block.payload);
    }
    return out;
}

Bytes encode(ByteView input) {
    const bool executable = is_executable(input);
    Bytes best = encode_chunked(input, executable);
    offer_whole(best, MODE_PCM16, wav_payload(input), input.size());
    if (executable) offer_whole(best, MODE_X86, x86_payload(input), input.size());
    return best;
}

}  // namespace zomu_core
