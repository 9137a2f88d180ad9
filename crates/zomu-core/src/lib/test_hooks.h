#pragma once
// Points where a test may step into the codec, each doing nothing by default. Product code only reads them.

#include <atomic>

namespace zomu_core {

// The next this many starts of a worker thread fail as if the system had no thread to give.
extern std::atomic<unsigned> refused_worker_starts;

}  // namespace zomu_core
