/*
 * Times a callable by subtracting CPU and steady-clock readings taken around it, optionally
 * repeating it to keep the lowest figures.
 */
#include "timing.h"

#include <algorithm>
#include <chrono>

namespace zomu_tool {
namespace {

// With THREAD, work that the callable hands to other threads is not counted.
double cpu_seconds(CpuClock clock) {
    timespec ts{};
    clock_gettime(clock == CpuClock::THREAD ? CLOCK_THREAD_CPUTIME_ID : CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Timing measure(const std::function<void()>& work, CpuClock clock) {
    const double c0 = cpu_seconds(clock);
    const double w0 = wall_seconds();
    work();
    // Braces evaluate left to right, so the CPU clock is read before the wall clock.
    return {cpu_seconds(clock) - c0, wall_seconds() - w0};
}

Timing best_of(int runs, const std::function<void()>& work, CpuClock clock) {
    // This first run seeds the minimums, so `work` runs once even when `runs` is zero or negative.
    Timing best = measure(work, clock);
    for (int r = 1; r < runs; ++r) {
        const Timing t = measure(work, clock);
        best.cpu = std::min(best.cpu, t.cpu);
        best.wall = std::min(best.wall, t.wall);
    }
    return best;
}

}  // namespace zomu_tool
