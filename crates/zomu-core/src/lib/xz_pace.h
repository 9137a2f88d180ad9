#pragma once
// For the progress only: how the xz coder's time per input byte grows through a stream. Its match finder's
// tables fill with the dictionary, and each byte costs more until they are full; over a 16 MiB chunk the
// first half takes 0.39 to 0.46 of the time, whatever the bytes (bench/RESULTS.md, "The xz coder's pace
// through a stream").

#include <algorithm>

namespace zomu_core {

// The dictionary of the preset that every xz stream of the encoder uses.
inline constexpr double XZ_PACE_DICTIONARY = 8.0 * 1024 * 1024;
// What a stream's first byte costs, against a byte once the dictionary is full.
inline constexpr double XZ_PACE_FIRST = 0.4;

// The coder's time for the first `bytes` bytes of a stream, in the time of one byte once the dictionary is
// full: a byte at x costs 1 - (1 - XZ_PACE_FIRST) (1 - x/D)² while x is below the dictionary's size D, and 1
// from there on.
inline double xz_cost(double bytes) {
    constexpr double D = XZ_PACE_DICTIONARY;
    constexpr double RAMP = (1 - XZ_PACE_FIRST) * D / 3;
    if (bytes >= D) return bytes - RAMP;
    const double left = 1 - std::max(bytes, 0.0) / D;
    return bytes - RAMP * (1 - left * left * left);
}

// The part of the coder's time over a stream of `total` bytes that its first `done` bytes take.
inline double xz_cost_share(double done, double total) {
    if (!(total > 0)) return 1;
    return xz_cost(std::clamp(done, 0.0, total)) / xz_cost(total);
}

}  // namespace zomu_core
