#pragma once
// The archive job: the inputs shrunk into one archive, a single file's or a bundle's.

#include "input_stream.h"
#include "job.h"
#include "job_steps.h"
#include "zomu_core.h"

namespace zomu_gui {

// Packs the request's inputs (several, a folder, or one that is no regular file) into one bundle and
// shrinks it into one archive.
JobOutcome shrink_bundle(const JobContext& job);

// Shrinks the job's single input `file`, open as `fd`, whose first bytes are `head`.
JobOutcome shrink_file(const JobContext& job, int fd, SourceFile file, zomu_core::ByteView head);

}  // namespace zomu_gui
