#pragma once
// The cancel flag of CodecOptions, as the codec's loops look at it.

#include <atomic>
#include <functional>

#include "zomu_core.h"

namespace zomu_core {

inline bool cancel_requested(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load();
}

// Throws Cancelled once the flag (when there is one) has turned true.
inline void stop_if_cancelled(const std::atomic<bool>* cancel) {
    if (cancel_requested(cancel)) throw Cancelled{};
}

// Called between the pieces of a long step that works on a whole buffer (a whole-file transform, its
// inverse, their xz streams); it throws (Cancelled) to stop the step there, and whatever it throws passes
// through the step unchanged. An empty one is never called: the step runs to its end.
using Checkpoint = std::function<void()>;

// The checkpoint that stops once `cancel` has turned true; empty without a flag.
inline Checkpoint checkpoint_for(const std::atomic<bool>* cancel) {
    if (cancel == nullptr) return {};
    return [cancel] { stop_if_cancelled(cancel); };
}

inline void pass(const Checkpoint& checkpoint) {
    if (checkpoint) checkpoint();
}

}  // namespace zomu_core
