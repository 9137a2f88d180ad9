#pragma once
// Byte deltas at a stride of 1 to 8 (MODE_DELTA1 to MODE_DELTA8) and 64-bit word deltas (MODE_DELTA64),
// their inverses, and the entropy-based choice of the byte stride.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "xz.h"
#include "zomu_core.h"

namespace zomu_core {

inline constexpr unsigned MIN_STRIDE = 1;
inline constexpr unsigned MAX_STRIDE = 8;
// choose_stride looks at this many leading bytes of a chunk.
inline constexpr std::size_t ENTROPY_SAMPLE = 64 * 1024;

// Byte i unchanged below `stride`, else input[i] - input[i - stride] modulo 256. Stride 1 to 8.
Bytes delta_bytes(ByteView input, unsigned stride);
// delta_bytes written to `out`, which has room for input.size() bytes and does not overlap the input.
void delta_bytes_to(ByteView input, unsigned stride, std::uint8_t* out);
// For a length that is a multiple of 8, read as u64 little-endian words: word 0 unchanged, word j the
// difference input[j] - input[j - 1] modulo 2^64.
Bytes delta_words(ByteView input);
void delta_words_to(ByteView input, std::uint8_t* out);

// Shannon entropy in bits per byte of the byte values of delta_bytes(sample, stride). Plain double
// arithmetic, summed over the byte values in ascending order, so that it comes out the same on every build.
double delta_entropy(ByteView sample, unsigned stride);
// The stride 1 to 8 whose byte delta of the chunk's first ENTROPY_SAMPLE bytes has the strictly lowest
// entropy; equal entropies keep the smaller stride.
unsigned choose_stride(ByteView chunk);

// Inverse of delta_bytes, in place: data[j] += data[j - stride] for j from stride upward.
void undelta_bytes(std::uint8_t* data, std::size_t size, unsigned stride);
// Inverse of delta_words, in place, over the whole words; a trailing partial word stays as it is.
void undelta_words(std::uint8_t* data, std::size_t size);

// ---- The transforms as streams

// Told how far into its chunk a candidate has read, each time it reads on.
using Taken = std::function<void(std::size_t upto)>;

// The xz stream of `chunk` after the byte delta (stride 1 to 8) or word delta (stride 0), transformed one
// input piece at a time; nothing once the stream grows past `limit`. A piece after the first is transformed
// with the bytes before it, which it needs.
std::optional<Bytes> delta_stream(ByteView chunk, unsigned stride, const XzLimit& limit, const Taken& taken);

// Undoes a delta mode over consecutive pieces of its xz stream's output: what one piece needs of the pieces
// before it (the last bytes, or the running word sum) is carried over. Every piece but the last is a
// multiple of 8 bytes long. A mode that is no delta leaves the pieces as they are.
struct Undelta {
    std::uint8_t mode = MODE_XZ;
    std::uint64_t seen = 0;
    std::array<std::uint8_t, MODE_DELTA8> tail{};  // the last `stride` bytes restored
    std::uint64_t sum = 0;

    void apply(std::uint8_t* data, std::size_t size);
};

}  // namespace zomu_core
