#pragma once
// What a whole-file form, or the restore of its block, reports of its passes to the codec's progress
// counters.

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "zomu_core.h"

namespace zomu_core {

// An inverse pass of a whole-file block's restore (the join of the audio form's planes, the executable
// form's displacements put back) goes through its bytes about this many times faster than the xz decoder
// restores them: in a restore's count, this many of its bytes count as one.
inline constexpr std::uint64_t INVERSE_PASS_BYTES_PER_UNIT = 8;

// One form's count of the bytes its passes work through (fed to the coder while encoding, restored by the
// decoder and the inverse pass while decoding), used on the one thread that runs the form. Nothing is
// counted without `progress`.
struct FormMeter {
    CodecProgress* progress = nullptr;
    std::uint8_t mode = 0;
    std::uint64_t expected = 0;   // what whole_file_total holds for this form
    std::uint64_t counted = 0;    // what it has added to whole_file_fed, never more than `expected`
    std::uint64_t announced = 0;  // what whole_file_total already held for it when it began (a restore's
                                  // block made known by the decoder's walk)

    // The form has begun and expects to work through about `bytes` bytes: what was announced counts towards
    // them, and the total never shrinks.
    void start(std::uint64_t bytes) {
        if (progress == nullptr) return;
        const std::uint64_t more = bytes > announced ? bytes - announced : 0;
        expected += std::max(bytes, announced);
        announced = 0;
        if (more != 0) progress->whole_file_total.fetch_add(more, std::memory_order_relaxed);
        progress->whole_file_mode.store(mode, std::memory_order_relaxed);
    }
    // `n` more bytes were worked through.
    void fed(std::uint64_t n) {
        if (progress == nullptr) return;
        n = std::min(n, expected - counted);
        counted += n;
        if (n != 0) progress->whole_file_fed.fetch_add(n, std::memory_order_relaxed);
    }
    // The form is over, whichever way: its count made up to what it expected.
    void finish() {
        if (progress == nullptr) return;
        fed(expected - counted);
        progress->whole_file_mode.store(0, std::memory_order_relaxed);
    }
};

}  // namespace zomu_core
