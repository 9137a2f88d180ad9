#pragma once
// Ways of cutting one input into pieces, for checking that a stream gives the same bytes however its input
// arrives.

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "zomu_core.h"

namespace zomu_test {

struct Split {
    std::string name;
    std::vector<std::size_t> pieces;  // lengths, in order, summing to the input's size; zeros included
};

// Whole; fixed piece sizes around the cipher block and a 64 KiB buffer (single bytes only for small
// inputs); and random lengths, zero-length pieces among them.
inline std::vector<Split> splits_of(std::size_t size, unsigned seed = 1) {
    std::vector<Split> out = {{"whole", {size}}};
    std::vector<std::size_t> fixed = {15, 16, 17, 4096, 65535, 65536, 65537};
    if (size <= 70000) fixed.insert(fixed.begin(), 1);
    for (std::size_t k : fixed) {
        if (k >= size) continue;  // the same as whole
        Split s{"pieces of " + std::to_string(k), {}};
        for (std::size_t at = 0; at < size; at += k) s.pieces.push_back(std::min(k, size - at));
        out.push_back(s);
    }
    std::mt19937 rng(seed);
    for (std::size_t mean : {std::size_t{40}, std::size_t{300000}}) {
        if (mean > size * 4 && mean > 40) continue;
        Split s{"random pieces around " + std::to_string(mean), {0}};
        for (std::size_t at = 0; at < size;) {
            const std::size_t len = std::min<std::size_t>(rng() % (2 * mean + 1), size - at);
            s.pieces.push_back(len);
            at += len;
        }
        s.pieces.push_back(0);
        out.push_back(s);
    }
    return out;
}

// Calls `take` with each piece of `data` as `split` cuts it.
template <typename Take>
void feed(zomu_core::ByteView data, const Split& split, Take&& take) {
    std::size_t at = 0;
    for (std::size_t len : split.pieces) {
        take(data.subspan(at, len));
        at += len;
    }
}

// A sink that collects everything and remembers the size of each piece.
struct Collector {
    zomu_core::Bytes bytes;
    std::vector<std::size_t> pieces;
    zomu_core::ByteSink sink() {
        return [this](zomu_core::ByteView piece) {
            bytes.insert(bytes.end(), piece.begin(), piece.end());
            pieces.push_back(piece.size());
        };
    }
};

}  // namespace zomu_test
