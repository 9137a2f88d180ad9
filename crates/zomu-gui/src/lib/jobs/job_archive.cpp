// The entry of every job: the decision by bytes, and the two ways of shrinking inputs into one archive.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "file_io.h"
#include "job_steps.h"
#include "output_file.h"
#include "output_file.h"
#include "paths.h"
#include "walk.h"

namespace zomu_gui {
namespace {

using zomu_core::Bytes;
using zomu_core::Failure;
using zomu_core::Result;

// Short enough to be built without allocating, so that it can report a failed allocation.
constexpr const char* OUT_OF_MEMORY = "out of memory";
constexpr const char* UNKNOWN_FAILURE = "unexpected failure";

// Whether the job locks what it writes: the option ticked and a password given.
bool locks(const JobRequest& request) {
    return request.lock && !request.password.empty();
}

// The archive of `input`, locked when the request says so. `input` is released as soon as the archive
// exists.
Result<Bytes> make_archive(Bytes input, const JobRequest& request) {
    Bytes archive;
    if (request.verify) {
        auto checked = zomu_core::encode_verified(input);
        if (std::holds_alternative<Failure>(checked)) return checked;
        archive = std::move(std::get<Bytes>(checked));
    } else {
        archive = zomu_core::encode(input);
    }
    input = Bytes();
    if (locks(request)) archive = zomu_core::encrypt(archive, request.password);
    return archive;
}

// Shrinks `input` (whose size the caller has kept), writes it to `output` and describes the success.
Result<JobOk> shrink_and_write(Bytes input, const std::string& output, const JobRequest& request,
                               JobPhases& phases, JobOk ok) {
    PhaseTimer codec(phases.codec);
    auto archive = make_archive(std::move(input), request);
    ok.secs = codec.stop();
    if (auto* failure = std::get_if<Failure>(&archive)) return std::move(*failure);

    const Bytes& bytes = std::get<Bytes>(archive);
    PhaseTimer write(phases.write);
    const Status written = replace_file(output, bytes);
    if (auto* failure = std::get_if<Failure>(&written)) return Failure{"write error: " + failure->message};
    write.stop();
    ok.open_dir = parent_of(output);
    ok.out_bytes = bytes.size();
    ok.shrunk = true;
    ok.verified = request.verify;
    return ok;
}

Result<JobOk> shrink_file(const std::string& input, Bytes content, const JobRequest& request,
                          JobPhases& phases) {
    const std::string output = file_archive_name(input);
    JobOk ok;
    ok.saved = pretty(output);
    ok.verb = locks(request) ? "Locked & shrunk" : "Shrunk";
    ok.in_bytes = content.size();
    return shrink_and_write(std::move(content), output, request, phases, std::move(ok));
}

// Appends the members of one bundle input.
Status collect(const std::string& input, std::vector<zomu_core::BundleEntry>& members) {
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0) return system_failure(errno);
    if (S_ISDIR(st.st_mode)) {
        const std::string_view base = parent_part(input).value_or(std::string_view());
        return walk_fs(input, std::string(base), members);
    }
    auto content = read_regular_file(input);
    if (auto* failure = std::get_if<Failure>(&content)) return std::move(*failure);
    members.push_back({short_name(input), std::move(std::get<Bytes>(content)), false});
    return std::monostate{};
}

Result<JobOk> shrink_bundle(const JobRequest& request, JobPhases& phases) {
    std::vector<zomu_core::BundleEntry> members;
    PhaseTimer gather(phases.gather);
    for (const std::string& input : request.inputs) {
        const Status collected = collect(input, members);
        if (auto* failure = std::get_if<Failure>(&collected))
            return Failure{"read " + input + ": " + failure->message};
    }
    gather.stop();
    const auto files = std::count_if(members.begin(), members.end(), [](const auto& m) { return !m.is_dir; });

    PhaseTimer pack(phases.pack);
    Bytes bundle = zomu_core::pack(members);
    std::vector<zomu_core::BundleEntry>().swap(members);
    pack.stop();

    const std::string output = bundle_archive_name(request.inputs);
    JobOk ok;
    ok.saved = std::to_string(files) + " files in " + pretty(output);
    ok.verb = locks(request) ? "Locked & archived" : "Archived";
    ok.in_bytes = bundle.size();
    return shrink_and_write(std::move(bundle), output, request, phases, std::move(ok));
}

Result<JobOk> decide_and_run(const JobRequest& request, JobPhases& phases) {
    if (request.inputs.empty()) return Failure{NO_INPUTS_TEXT};
    struct stat st {};
    const std::vector<std::string>& inputs = request.inputs;
    if (inputs.size() == 1 && ::stat(inputs.front().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        const std::string& input = inputs.front();
        PhaseTimer gather(phases.gather);
        auto content = read_regular_file(input);
        if (auto* failure = std::get_if<Failure>(&content)) return Failure{"read error: " + failure->message};
        gather.stop();
        Bytes& bytes = std::get<Bytes>(content);
        if (zomu_core::is_encrypted(bytes))
            return restore_archive(input, std::move(bytes), true, request.password, phases);
        if (zomu_core::archive_version(bytes))
            return restore_archive(input, std::move(bytes), false, request.password, phases);
        return shrink_file(input, std::move(bytes), request, phases);
    }
    return shrink_bundle(request, phases);
}

// The failure of a job that threw `text`; never throws.
Result<JobOk> caught_failure(const char* text) noexcept {
    try {
        return Failure{text};
    } catch (...) {
        return Failure{OUT_OF_MEMORY};
    }
}

}  // namespace

Result<JobOk> run_job_phased(JobRequest request, JobPhases& phases) {
    PhaseTimer total(phases.total);
    Result<JobOk> result = caught_failure(UNKNOWN_FAILURE);
    try {
        result = decide_and_run(request, phases);
    } catch (const std::bad_alloc&) {
        result = Failure{OUT_OF_MEMORY};
    } catch (const std::exception& e) {
        result = caught_failure(e.what());
    } catch (...) {
        result = caught_failure(UNKNOWN_FAILURE);
    }
    return result;
}

Result<JobOk> run_job(JobRequest request) {
    JobPhases phases;
    return run_job_phased(std::move(request), phases);
}

JobOutcome run_job(JobRequest request, JobControl& control) {
    (void)control;
    Result<JobOk> result = run_job(std::move(request));
    if (auto* ok = std::get_if<JobOk>(&result)) return std::move(*ok);
    return std::move(std::get<Failure>(result));
}

}  // namespace zomu_gui
