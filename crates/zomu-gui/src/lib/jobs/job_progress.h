#pragma once
// How a job plans its progress: the expected cost of each stage, and the shares of the whole that follow
// from them. Costs are in expected seconds; only their ratios matter.

#include <algorithm>
#include <cstdint>

#include "job.h"

namespace zomu_gui {

// Nominal rates, used until the job has measured something better. Encoding tries several candidates per
// chunk (and a whole-file form beside them).
inline constexpr double ENCODE_RATE = 4e6;  // bytes of input a second, all threads together
// Decoding costs little for the bytes that an archive holds as they are (random bytes come out of
// liblzma at about the speed of a copy); its cost is in the bytes it makes from what it has restored
// before, the more of them the better the archive shrank its content.
inline constexpr double MATCH_RATE = 40e6;
// How much faster "Double-check" runs than the encoding before it, whose time the job has measured: it
// decodes only the candidate kept, where the encoder made several (bench/RESULTS.md, "Progress against the
// clock", has the ratios seen).
inline constexpr double CHECK_SPEEDUP = 50;
inline constexpr double SEAL_RATE = 400e6;  // locking or unlocking, with the file work around it
inline constexpr double COPY_RATE = 400e6;  // writing a file
// A byte of an archive read while decoding it costs this many bytes copied: the decoder reads each block
// into new memory, whose first touch costs far more than the copy into it (bench/RESULTS.md, "Fresh
// memory").
inline constexpr double READ_COST = 3;
// Committing the output after the last stage: mostly its sync, which cannot report and holds the fraction
// for its own length, so it takes next to no share.
inline constexpr double FINISH_SECS = 0.005;
// A member of a bundle costs as much to write as this many bytes of data (about 60 µs at COPY_RATE).
inline constexpr std::uint64_t ENTRY_BYTES = 24 * 1024;

inline double secs_at(double bytes, double rate) {
    return bytes / rate;
}
// Decoding an archive of `archive` bytes whose content is `restored` bytes long, on a machine that copies at
// `copy_rate` (where a job has measured it).
inline double decode_secs(double restored, double archive, double copy_rate = COPY_RATE) {
    return restored / copy_rate + std::max(restored - archive, 0.0) / MATCH_RATE;
}
// Writing out a bundle of `size` bytes that holds `entries` members.
inline double extract_secs(double size, double entries) {
    return (size + entries * static_cast<double>(ENTRY_BYTES)) / COPY_RATE;
}

// Starts `stage`, counting `total` (0: through the codec's counters, `length` being the input's) and, for a
// stage that decodes a file, the `length` bytes of the archive that the codec reads; expected to take `own`
// seconds, with `rest` seconds of stages still to come after it: the stage gets that share of what is left
// of the whole.
void begin_stage(JobProgress& progress, JobStage stage, std::uint64_t total, std::uint64_t length, double own,
                 double rest);
// Plans the rest of the job anew in the middle of a stage, which still expects `own_left` seconds, with
// `rest` seconds of stages after it: the fraction goes on from where it is.
void replan(JobProgress& progress, double own_left, double rest);
// Raises the fraction to spent / (spent + left), where that is further: the job has spent `spent` seconds
// on the work it counts (a key's derivation, which cannot report, left out) and expects `left` more. For a
// stage whose cost the plan could not foresee, once it is over; call it just before the next stage begins.
void catch_up(JobProgress& progress, double spent, double left);
// The job has its result: the fraction is 1.
void finish_progress(JobProgress& progress);

}  // namespace zomu_gui
