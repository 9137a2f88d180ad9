// The entry of every job: the decision by the input's bytes between the archive job and the restore job,
// and the one outcome of a job, whatever it throws.
#include "job.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "fd.h"
#include "file_io.h"
#include "job_archive.h"
#include "job_phases.h"
#include "job_restore.h"
#include "job_steps.h"
#include "paths.h"

namespace zomu_gui {

bool publish_progress = true;

namespace {

using zomu_core::Bytes;

// Short enough to be built without allocating, so that it can report a failed allocation.
constexpr const char* OUT_OF_MEMORY = "out of memory";
constexpr const char* UNKNOWN_FAILURE = "unexpected failure";
constexpr const char* CANCELLED = "cancelled";

// The first bytes of a single input, enough for every decision made from its start.
constexpr std::size_t HEAD_LEN = 64;

// The single input as the job's source: its size and identity, and, for a file that reports a size of 0
// (a pseudo-file's size says nothing of what it holds), its content, read whole now and only once.
Result<SourceFile> look_at_input(const std::string& input, const OpenFile& opened) {
    SourceFile file{input, static_cast<std::uint64_t>(opened.st.st_size), identity_of(opened.st),
                    std::nullopt};
    if (file.size > 0) return file;
    std::uint64_t budget = UNSIZED_BUDGET;
    auto held = read_unsized(opened.fd.get(), budget);
    if (const SystemError* error = error_of(held)) {
        if (error->code == EFBIG) return read_failure(input, error->failure().message);
        return read_error(error->failure());
    }
    file.held = std::move(std::get<Bytes>(held));
    file.size = file.held->size();
    return file;
}

// The first HEAD_LEN bytes of the input (all of a shorter one).
Result<Bytes> read_head(int fd, const SourceFile& file) {
    Bytes head(static_cast<std::size_t>(std::min<std::uint64_t>(HEAD_LEN, file.size)));
    if (file.held) {
        std::copy_n(file.held->begin(), head.size(), head.begin());
        return head;
    }
    const Result<std::size_t> read = read_fully(fd, 0, head);
    if (const Failure* failure = failure_of(read)) return read_error(*failure);
    head.resize(std::get<std::size_t>(read));
    return head;
}

// A reader of `bytes`, which must outlive it.
zomu_core::ReadAt memory_reader(const Bytes& bytes) {
    return [&bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    };
}

// A single regular file: restored when it is an archive, shrunk otherwise.
JobOutcome run_single(const JobContext& job, const std::string& input) {
    PhaseTimer gather(job.phases.gather);
    auto opened = open_regular_file(input);
    if (const Failure* failure = failure_of(opened)) return read_error(*failure);
    const OpenFile& in = std::get<OpenFile>(opened);
    auto looked = look_at_input(input, in);
    if (const Failure* failure = failure_of(looked)) return *failure;
    SourceFile& file = std::get<SourceFile>(looked);
    auto head_read = read_head(in.fd.get(), file);
    if (const Failure* failure = failure_of(head_read)) return *failure;
    gather.stop();

    const Bytes& head = std::get<Bytes>(head_read);
    const bool locked = zomu_core::is_encrypted(head);
    if (!locked && !zomu_core::archive_version(head))
        return shrink_file(job, in.fd.get(), std::move(file), head);
    const zomu_core::ReadAt archive =
        file.held ? memory_reader(*file.held) : file_reader(in.fd.get(), read_error);
    return restore_archive(job, input, archive, file.size, locked);
}

JobOutcome decide_and_run(const JobContext& job) {
    const std::vector<std::string>& inputs = job.request.inputs;
    if (inputs.empty()) return Failure{NO_INPUTS_TEXT};
    // A path holding NUL would reach the system cut short: the bundle's gathering refuses it by name.
    struct stat st {};
    if (inputs.size() == 1 && !has_nul(inputs.front()) && ::stat(inputs.front().c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
        return run_single(job, inputs.front());
    return shrink_bundle(job);
}

// The failure of a job that threw `text`; never throws.
JobOutcome caught_failure(const char* text) noexcept {
    try {
        return Failure{text};
    } catch (...) {
        return Failure{OUT_OF_MEMORY};
    }
}

}  // namespace

JobOutcome run_job_phased(JobRequest request, JobControl& control, JobPhases& phases) {
    PhaseTimer total(phases.total);
    JobOutcome result = caught_failure(UNKNOWN_FAILURE);
    try {
        const JobContext job{request, phases, control};
        result = decide_and_run(job);
        if (job.publish && std::holds_alternative<JobOk>(result)) finish_progress(control.progress);
    } catch (const zomu_core::Cancelled&) {
        result = JobCancelled{};
    } catch (const std::bad_alloc&) {
        result = Failure{OUT_OF_MEMORY};
    } catch (const JobFailure& e) {
        // The one place where a failure thrown across the codec's callbacks becomes a Failure again.
        result = caught_failure(e.what());
    } catch (const std::exception& e) {
        result = caught_failure(e.what());
    } catch (...) {
        result = caught_failure(UNKNOWN_FAILURE);
    }
    return result;
}

JobOutcome run_job(JobRequest request, JobControl& control) {
    JobPhases phases;
    return run_job_phased(std::move(request), control, phases);
}

Result<JobOk> run_job_phased(JobRequest request, JobPhases& phases) {
    JobControl control;  // nobody can ask this job to stop
    JobOutcome outcome = run_job_phased(std::move(request), control, phases);
    if (auto* ok = std::get_if<JobOk>(&outcome)) return std::move(*ok);
    if (auto* failure = std::get_if<Failure>(&outcome)) return std::move(*failure);
    return Failure{CANCELLED};
}

Result<JobOk> run_job(JobRequest request) {
    JobPhases phases;
    return run_job_phased(std::move(request), phases);
}

}  // namespace zomu_gui
