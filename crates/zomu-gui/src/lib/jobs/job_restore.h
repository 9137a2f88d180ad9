#pragma once
// The restore job: an archive, locked or plain, restored beside it as one file or a bundle's folder.

#include <cstdint>
#include <string>

#include "job.h"
#include "job_steps.h"
#include "zomu_core.h"

namespace zomu_gui {

// Restores the archive of `size` bytes that `archive` reads (the job's single input `input`): locked
// ("ZOMZ") or plain.
JobOutcome restore_archive(const JobContext& job, const std::string& input, const zomu_core::ReadAt& archive,
                           std::uint64_t size, bool locked);

}  // namespace zomu_gui
