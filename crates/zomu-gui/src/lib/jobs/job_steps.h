#pragma once
// What the two halves of a job share: the phase timer and the restore branch that the decision hands a
// recognised archive to.

#include <chrono>
#include <string>

#include "job.h"
#include "zomu_core.h"

namespace zomu_gui {

// Adds the wall-clock seconds from its making until stop() or the end of its scope, whichever comes
// first, to `total`.
struct PhaseTimer {
    using Clock = std::chrono::steady_clock;

    explicit PhaseTimer(double& total) : total(total) {}
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;
    ~PhaseTimer() { stop(); }

    // Ends the timing and returns the seconds added; 0 once stopped.
    double stop() {
        if (stopped) return 0;
        stopped = true;
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        total += secs;
        return secs;
    }

    double& total;
    Clock::time_point start = Clock::now();
    bool stopped = false;
};

// Restores the archive whose whole content is `content`, read from `input`: locked ("ZOMZ") or plain.
zomu_core::Result<JobOk> restore_archive(const std::string& input, zomu_core::Bytes content, bool locked,
                                         const std::string& password, JobPhases& phases);

}  // namespace zomu_gui
