/*
 * Starts threads that share one callable and joins them when their set is stopped or destroyed.
 * Each new thread lowers its own priority before it runs the work. Failed starts are swallowed, so
 * callers must cope with zero workers.
 */
#include "pool.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "test_hooks.h"

namespace zomu_core {
namespace {

constexpr int LOWEST_PRIORITY = 19;

// Lowers the calling thread's priority; a refusal (a sandbox, say) leaves it as it was.
void lower_own_priority() {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    // -1 is also a valid nice value, so only errno, cleared first, tells a failure apart.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return;
    (void)setpriority(PRIO_PROCESS, tid, std::min(LOWEST_PRIORITY, current + WORKER_NICE_STEP));
}

}  // namespace

unsigned core_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned thread_count(const CodecOptions& options) {
    return options.threads == 0 ? core_count() : options.threads;
}

std::atomic<unsigned> refused_worker_starts{0};

// Gives no signal to finish, so threads still waiting for one would block here; after stop() the
// set is empty.
WorkerThreads::~WorkerThreads() {
    for (std::thread& t : threads) t.join();
}

void WorkerThreads::stop(const std::function<void()>& tell) {
    tell();
    for (std::thread& t : threads) t.join();
    threads.clear();
}

unsigned start_workers(WorkerThreads& workers, unsigned count, const std::function<void()>& work) {
    workers.threads.reserve(workers.threads.size() + count);
    for (unsigned i = 0; i < count; ++i) {
        try {
            // Takes one refusal by compare-exchange, which reloads `refused` on failure, so
            // concurrent starts cannot wrap the counter below zero.
            unsigned refused = refused_worker_starts.load();
            while (refused > 0 && !refused_worker_starts.compare_exchange_weak(refused, refused - 1)) {
            }
            if (refused > 0) throw std::system_error(EAGAIN, std::generic_category(), "thread start refused");
            workers.threads.emplace_back([work] {
                lower_own_priority();
                work();
            });
        } catch (const std::system_error&) {
            // The work is shared out by the callers' own loops, so fewer threads only take longer.
        }
    }
    // Includes threads the set held before this call.
    return static_cast<unsigned>(workers.threads.size());
}

}  // namespace zomu_core
