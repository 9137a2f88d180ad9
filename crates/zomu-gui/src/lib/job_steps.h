#pragma once
// What the two halves of run_job share: the clock and the restore branch that the decision hands a
// recognised archive to.

#include <chrono>
#include <string>

#include "job.h"
#include "zomu_core.h"

namespace zomu_gui {

using JobClock = std::chrono::steady_clock;

inline double seconds_since(JobClock::time_point start) {
    return std::chrono::duration<double>(JobClock::now() - start).count();
}

// Restores the archive whose whole content is `content`, read from `input`: locked ("ZOMZ") or plain.
JobResult restore_archive(const std::string& input, zomu_core::Bytes content, bool locked,
                          const std::string& password, JobPhases& phases);

}  // namespace zomu_gui
