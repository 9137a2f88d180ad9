#pragma once
// The codec's worker threads: a fixed set, started for one encode or decode and joined at its end. They run
// at a lower priority than the thread that starts them, so that a window on another thread stays smooth.

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "zomu_core.h"

namespace zomu_core {

// How far below the starting thread's priority the workers run (a nice value added to its own).
inline constexpr int WORKER_NICE_STEP = 5;

// The processors this process may run on (at least 1).
unsigned core_count();
// The number of threads `options` asks for: its count, or core_count() for 0.
unsigned thread_count(const CodecOptions& options);

struct WorkerThreads {
    std::vector<std::thread> threads;
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads();  // joins every thread

    // Tells the threads to finish with `tell` (which must wake any that wait) and waits for every one of
    // them; the set is empty afterwards.
    void stop(const std::function<void()>& tell);
};

// Starts up to `count` threads that each run `work` once, at WORKER_NICE_STEP below the caller. A thread that
// cannot be started is left out, not reported: returns how many run. `work` must not throw.
unsigned start_workers(WorkerThreads& workers, unsigned count, const std::function<void()>& work);

}  // namespace zomu_core
