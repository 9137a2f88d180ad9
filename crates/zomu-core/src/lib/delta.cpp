/*
 * Turns bytes or 64-bit words into differences from an earlier element, and back by running sums,
 * with all arithmetic wrapping so that the round trip is exact. To encode, choose_stride measures
 * the entropy of each candidate stride on a sample, and delta_stream then feeds the transformed
 * chunk to xz piece by piece. To decode, Undelta::apply patches the start of a piece with state
 * kept from the piece before, then runs the in-place inverse. That state makes the order of calls
 * matter: pieces must arrive in stream order, through one Undelta per stream.
 */
#include "delta.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "le.h"

namespace zomu_core {
namespace {

constexpr std::size_t WORD = 8;

// undelta_bytes for one stride: the running sums of the `Stride` interleaved sequences stay in registers
// instead of being read back from the bytes just written.
template <unsigned Stride>
void undelta_stride(std::uint8_t* data, std::size_t size) {
    // Nothing follows the first Stride bytes in so short a buffer, and the memcpy below would read
    // past its end. It also keeps size - j from wrapping.
    if (size <= Stride) return;
    std::uint8_t sums[Stride];
    std::memcpy(sums, data, Stride);
    std::size_t j = Stride;
    // With stride 2, the bytes 5 7 1 2 255 become 5 7 6 9 here, and the tail loop turns 255 into 5
    // (6 + 255 modulo 256).
    for (; size - j >= Stride; j += Stride) {
        for (unsigned i = 0; i < Stride; ++i) {
            sums[i] = static_cast<std::uint8_t>(sums[i] + data[j + i]);
            data[j + i] = sums[i];
        }
    }
    // The tail reads the bytes back: indexing `sums` at run time would keep it out of registers.
    for (; j < size; ++j) data[j] = static_cast<std::uint8_t>(data[j - Stride] + data[j]);
}

}  // namespace

void delta_bytes_to(ByteView input, unsigned stride, std::uint8_t* out) {
    const std::size_t n = input.size();
    const std::size_t head = std::min<std::size_t>(stride, n);
    std::copy_n(input.data(), head, out);
    const std::uint8_t* in = input.data();
    // Subtracts original input bytes, which is why `out` must be a separate buffer: in place, in[i
    // - stride] would already be a difference.
    for (std::size_t i = head; i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] - in[i - stride]);
}

Bytes delta_bytes(ByteView input, unsigned stride) {
    Bytes out(input.size());
    delta_bytes_to(input, stride, out.data());
    return out;
}

// Bytes after the last whole word are not written to `out`. Words 10, 7 give 10, 2^64 - 3, and the
// wrapping sum restores 7.
void delta_words_to(ByteView input, std::uint8_t* out) {
    const std::size_t words = input.size() / WORD;
    std::uint64_t previous = 0;
    for (std::size_t j = 0; j < words; ++j) {
        const std::uint64_t w = read_u64_le(input.data() + j * WORD);
        write_u64_le(out + j * WORD, w - previous);
        previous = w;
    }
}

Bytes delta_words(ByteView input) {
    Bytes out(input.size());
    delta_words_to(input, out.data());
    return out;
}

double delta_entropy(ByteView sample, unsigned stride) {
    std::array<std::uint32_t, 256> counts{};
    const std::size_t n = sample.size();
    const std::size_t head = std::min<std::size_t>(stride, n);
    for (std::size_t i = 0; i < head; ++i) ++counts[sample[i]];
    for (std::size_t i = head; i < n; ++i)
        ++counts[static_cast<std::uint8_t>(sample[i] - sample[i - stride])];
    const double total = static_cast<double>(n);
    double entropy = 0.0;
    for (const std::uint32_t c : counts) {
        // An absent value must be skipped: log2(0) is minus infinity, and 0 times that is NaN. An
        // empty sample skips every value, so nothing is divided by zero and the result is 0.
        if (c == 0) continue;
        const double p = static_cast<double>(c) / total;
        entropy += -p * std::log2(p);
    }
    return entropy;
}

unsigned choose_stride(ByteView chunk) {
    const ByteView sample = chunk.first(std::min(chunk.size(), ENTROPY_SAMPLE));
    unsigned best = MIN_STRIDE;
    double lowest = std::numeric_limits<double>::infinity();
    for (unsigned stride = MIN_STRIDE; stride <= MAX_STRIDE; ++stride) {
        const double h = delta_entropy(sample, stride);
        if (h < lowest) {
            lowest = h;
            best = stride;
        }
    }
    return best;
}

void undelta_bytes(std::uint8_t* data, std::size_t size, unsigned stride) {
    switch (stride) {
        case 1: return undelta_stride<1>(data, size);
        case 2: return undelta_stride<2>(data, size);
        case 3: return undelta_stride<3>(data, size);
        case 4: return undelta_stride<4>(data, size);
        case 5: return undelta_stride<5>(data, size);
        case 6: return undelta_stride<6>(data, size);
        case 7: return undelta_stride<7>(data, size);
        case 8: return undelta_stride<8>(data, size);
        default:
            for (std::size_t j = stride; j < size; ++j) {
                data[j] = static_cast<std::uint8_t>(data[j] + data[j - stride]);
            }
    }
}

void undelta_words(std::uint8_t* data, std::size_t size) {
    const std::size_t words = size / WORD;
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < words; ++k) {
        sum += read_u64_le(data + k * WORD);
        write_u64_le(data + k * WORD, sum);
    }
}

std::optional<Bytes> delta_stream(ByteView chunk, unsigned stride, const XzLimit& limit, const Taken& taken) {
    const std::size_t back = stride == 0 ? WORD : stride;
    std::vector<std::uint8_t> stage(XZ_INPUT_PIECE + back);
    // For a piece at 3000 with stride 3 the span starts at 2997, so stage[3] holds chunk[3000] -
    // chunk[2997], and the returned pointer skips the three lead-in bytes. A nonzero `at` must be
    // at least `back`, and a multiple of 8 for words. The next call overwrites the stage.
    const auto input = [&](std::size_t at, std::size_t count) -> const std::uint8_t* {
        const std::size_t from = at == 0 ? 0 : at - back;
        const ByteView span = chunk.subspan(from, count + (at - from));
        if (stride == 0)
            delta_words_to(span, stage.data());
        else
            delta_bytes_to(span, stride, stage.data());
        if (taken) taken(at + count);
        return stage.data() + (at - from);
    };
    return xz_c_bounded(XzFilters::lzma2, chunk.size(), input, limit);
}

namespace {

std::uint64_t word_at(const std::uint8_t* at) {
    return read_u64_le(ByteView(at, WORD), 0);
}

void set_word(std::uint8_t* at, std::uint64_t value) {
    for (std::size_t i = 0; i < WORD; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

void Undelta::apply(std::uint8_t* data, std::size_t size) {
    if (mode >= MODE_DELTA1 && mode <= MODE_DELTA8) {
        const unsigned stride = mode;
        // undelta_bytes leaves the first `stride` bytes alone, so they get their predecessors from
        // the previous piece here, before the rest builds on them.
        if (seen > 0)
            for (std::size_t j = 0; j < std::min<std::size_t>(stride, size); ++j)
                data[j] = static_cast<std::uint8_t>(data[j] + tail[j]);
        undelta_bytes(data, size, stride);
        // A piece shorter than the stride leaves the tail unchanged; only the last piece, or an
        // empty one, can be that short.
        if (size >= stride) std::copy_n(data + size - stride, stride, tail.begin());
    } else if (mode == MODE_DELTA64) {
        const std::size_t words = size / WORD;
        // undelta_words starts its sum at zero, so the carried sum goes into the first word: after
        // a piece ending in 100, a first difference of 5 becomes 105 and later words add to that.
        if (seen > 0 && words > 0) set_word(data, word_at(data) + sum);
        undelta_words(data, size);
        if (words > 0) sum = word_at(data + (words - 1) * WORD);
    }
    seen += size;
}

}  // namespace zomu_core
