#pragma once
// What a benchmark or a tool may measure of a job, beside the job itself: where its time went, and what
// publishing its progress costs. Not for the window.

#include "job.h"

namespace zomu_gui {

// Wall-clock seconds of one job, for the benchmark. `codec` is the time inside the codec and the lock
// (encode or encode_verified, encrypt, decrypt, decode); the rest is file work: `gather` (walking and
// reading the inputs, or the archive), `pack` (pack or unpack), `write` (writing the outputs, folders
// included). Where the job streams, reading and writing happen on the job's thread inside the codec's
// calls while other threads compress or restore: that thread's time in them counts as file work (the
// framing of the bundle as reading), the rest of the call as the codec's.
struct JobPhases {
    double total = 0;
    double gather = 0;
    double pack = 0;
    double codec = 0;
    double write = 0;
};

// run_job, also adding to `phases` where the time went.
zomu_core::Result<JobOk> run_job_phased(JobRequest request, JobPhases& phases);
JobOutcome run_job_phased(JobRequest request, JobControl& control, JobPhases& phases);

// False: jobs leave their progress as it is and their codec counts nothing, for measuring what publishing
// costs. Set before a job starts; true by default.
extern bool publish_progress;

}  // namespace zomu_gui
