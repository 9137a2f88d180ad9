#pragma once
// Timing for the benchmark commands: wall-clock seconds and CPU seconds of one piece of work. The CPU time
// (page faults included) is the figure a busy machine disturbs least.

#include <time.h>

#include <functional>

namespace zomu_tool {

struct Timing {
    double cpu = 0;   // seconds of CPU time
    double wall = 0;  // seconds
};

// Which CPU time is counted: the calling thread's, or the whole process's.
enum class CpuClock { THREAD, PROCESS };

// Seconds on a steady clock, for differences only.
double wall_seconds();

// The time `work` takes.
Timing measure(const std::function<void()>& work, CpuClock clock = CpuClock::THREAD);

// The lowest CPU time and the lowest wall time of `runs` runs of `work`, each figure on its own.
Timing best_of(int runs, const std::function<void()>& work, CpuClock clock = CpuClock::THREAD);

}  // namespace zomu_tool
