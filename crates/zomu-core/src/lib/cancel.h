#pragma once
// The cancel flag of CodecOptions, as the codec's loops look at it.

#include <atomic>

#include "zomu_core.h"

namespace zomu_core {

inline bool cancel_requested(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load();
}

// Throws Cancelled once the flag (when there is one) has turned true.
inline void stop_if_cancelled(const std::atomic<bool>* cancel) {
    if (cancel_requested(cancel)) throw Cancelled{};
}

}  // namespace zomu_core
