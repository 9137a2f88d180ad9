// The entry of every job: the decision by bytes, and the two ways of shrinking inputs into one archive.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "file_io.h"
#include "format.h"
#include "job_steps.h"
#include "paths.h"

namespace zomu_gui {
namespace {

using zomu_core::Bytes;

constexpr std::string_view ARCHIVE_SUFFIX = ".zomu";
// Carries its own slash because bundle_output appends it straight to a folder.
constexpr std::string_view BUNDLE_NAME = "/archive.zomu";
// Short enough to be built without allocating, so that it can report a failed allocation.
constexpr const char* OUT_OF_MEMORY = "out of memory";
constexpr const char* UNKNOWN_FAILURE = "unexpected failure";

// The archive of `input`, locked with `password` when one is given, or the failure's text. `input` is
// released as soon as the archive exists.
std::variant<Bytes, std::string> make_archive(Bytes input, bool verify, const std::string* password) {
    Bytes archive;
    if (verify) {
        auto checked = zomu_core::encode_verified(input);
        if (auto* failure = std::get_if<zomu_core::Failure>(&checked)) return std::move(failure->message);
        archive = std::move(std::get<Bytes>(checked));
    } else {
        archive = zomu_core::encode(input);
    }
    // Freed before encrypting, so the input is not held in memory beside the plain and the
    // encrypted archive.
    input = Bytes();
    // Encryption comes last, over the finished archive; what encode_verified checked is the form
    // before locking.
    if (password != nullptr) archive = zomu_core::encrypt(archive, *password);
    return archive;
}

// Shrinks `input` (whose size the caller has kept), writes it to `output` and describes the success.
JobResult shrink_and_write(Bytes input, const std::string& output, bool verify, bool locked,
                           const std::string& password, JobPhases& phases, JobOk ok) {
    const auto start = JobClock::now();
    // A null password is how make_archive learns that the archive stays unlocked.
    auto archive = make_archive(std::move(input), verify, locked ? &password : nullptr);
    ok.secs = seconds_since(start);
    // Added before the failure check, so the time of a failed encode still counts.
    phases.codec += ok.secs;
    if (auto* failure = std::get_if<std::string>(&archive)) return std::move(*failure);

    const Bytes& bytes = std::get<Bytes>(archive);
    const auto write_start = JobClock::now();
    // Nothing has been written up to here, so a failed encode leaves the disk as it was.
    if (auto failure = replace_file(output, bytes)) return "write error: " + *failure;
    phases.write += seconds_since(write_start);
    ok.open_dir = parent_of(output);
    ok.out_bytes = bytes.size();
    ok.shrunk = true;
    ok.verified = verify;
    return ok;
}

JobResult shrink_file(const std::string& input, Bytes content, bool verify, bool locked,
                      const std::string& password, JobPhases& phases) {
    // The suffix is added to the full name, extension included: report.pdf becomes
    // report.pdf.zomu, and an earlier file of that name is replaced.
    const std::string output = input + std::string(ARCHIVE_SUFFIX);
    JobOk ok;
    ok.saved = pretty(output);
    ok.verb = locked ? "Locked & shrunk" : "Shrunk";
    // The size has to be taken here, before `content` is moved away on the next line.
    ok.in_bytes = content.size();
    return shrink_and_write(std::move(content), output, verify, locked, password, phases, std::move(ok));
}

// Appends the members of one bundle input; returns the system's text of the first failure.
std::optional<std::string> collect(const std::string& input, std::vector<zomu_core::BundleEntry>& members) {
    struct stat st {};
    // stat follows links, so a link to a folder is walked as a folder and a link to a file is read
    // as that file.
    if (::stat(input.c_str(), &st) != 0) return system_text(errno);
    if (S_ISDIR(st.st_mode)) {
        const std::string_view base = parent_part(input).value_or(std::string_view());
        return walk_fs(input, std::string(base), members);
    }
    auto content = read_regular_file(input);
    if (auto* failure = std::get_if<std::string>(&content)) return std::move(*failure);
    // A file given directly is stored under its short name alone; the folder it came from is not
    // recorded.
    members.push_back({short_name(input), std::move(std::get<Bytes>(content)), false});
    return std::nullopt;
}

std::string bundle_output(const std::vector<std::string>& inputs) {
    // Several inputs share one archive beside the first of them, or ./archive.zomu when the first
    // has no usable parent.
    if (inputs.size() > 1) return parent_of(inputs.front()).value_or(".") + std::string(BUNDLE_NAME);
    std::string_view stem = inputs.front();
    while (!stem.empty() && (stem.back() == '/' || stem.back() == '\\')) stem.remove_suffix(1);
    // Trailing separators are gone by now, so "docs/" gives docs.zomu beside the folder and not a
    // file called .zomu inside it.
    return std::string(stem) + std::string(ARCHIVE_SUFFIX);
}

JobResult shrink_bundle(const std::vector<std::string>& inputs, bool verify, bool locked,
                        const std::string& password, JobPhases& phases) {
    std::vector<zomu_core::BundleEntry> members;
    const auto gather_start = JobClock::now();
    for (const std::string& input : inputs) {
        // The first input that cannot be read ends the whole job, before any output exists.
        if (auto failure = collect(input, members)) return "read " + input + ": " + *failure;
    }
    phases.gather += seconds_since(gather_start);
    // Counted now because the members are released right after packing; folders are left out of
    // the number shown.
    const auto files = std::count_if(members.begin(), members.end(), [](const auto& m) { return !m.is_dir; });

    const auto pack_start = JobClock::now();
    Bytes bundle = zomu_core::pack(members);
    // Swapping with an empty vector gives the memory back, which clear() need not do, so the
    // members do not sit beside the bundle while it is encoded.
    std::vector<zomu_core::BundleEntry>().swap(members);
    phases.pack += seconds_since(pack_start);

    const std::string output = bundle_output(inputs);
    JobOk ok;
    ok.saved = std::to_string(files) + " files in " + pretty(output);
    ok.verb = locked ? "Locked & archived" : "Archived";
    // The size of the packed bundle, not the sum of the input files.
    ok.in_bytes = bundle.size();
    return shrink_and_write(std::move(bundle), output, verify, locked, password, phases, std::move(ok));
}

JobResult decide_and_run(std::vector<std::string> inputs, bool verify, bool lock, const std::string& password,
                         JobPhases& phases) {
    if (inputs.empty()) return std::string(NO_INPUTS_TEXT);
    // Locking takes both the option and a non-empty password; otherwise the archive and its verb
    // are the unlocked ones.
    const bool locked = lock && !password.empty();
    struct stat st {};
    // A single input that is missing or is no regular file is not refused here: it falls through
    // to shrink_bundle, where collect meets it again and reports the reason or walks the folder.
    if (inputs.size() == 1 && ::stat(inputs.front().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        const std::string& input = inputs.front();
        const auto gather_start = JobClock::now();
        auto content = read_regular_file(input);
        if (auto* failure = std::get_if<std::string>(&content)) return "read error: " + *failure;
        phases.gather += seconds_since(gather_start);
        Bytes& bytes = std::get<Bytes>(content);
        // The content decides, not the name: a renamed archive is still restored, and a plain file
        // called x.zomu is shrunk to x.zomu.zomu. `verify` and `lock` play no part in restoring.
        if (zomu_core::is_encrypted(bytes))
            return restore_archive(input, std::move(bytes), true, password, phases);
        if (zomu_core::archive_version(bytes))
            return restore_archive(input, std::move(bytes), false, password, phases);
        return shrink_file(input, std::move(bytes), verify, locked, password, phases);
    }
    return shrink_bundle(inputs, verify, locked, password, phases);
}

// The text of a failure caught while handling it; never throws.
JobResult caught_text(const char* text) noexcept {
    // Copying the text may itself fail for lack of memory; the short fallback then takes its
    // place, which is what lets this be noexcept.
    try {
        return std::string(text);
    } catch (...) {
        return std::string(OUT_OF_MEMORY);
    }
}

}  // namespace

JobResult run_job_phased(std::vector<std::string> inputs, bool verify, bool lock, std::string password,
                         JobPhases& phases) {
    const auto start = JobClock::now();
    // Holds a failure text from the start and is overwritten on each path below.
    JobResult result = caught_text(UNKNOWN_FAILURE);
    try {
        result = decide_and_run(std::move(inputs), verify, lock, password, phases);
    } catch (const std::bad_alloc&) {
        // Has to stand before the std::exception handler, which would otherwise catch
        // std::bad_alloc as well.
        result = std::string(OUT_OF_MEMORY);
    } catch (const std::exception& e) {
        // The text belongs to the exception, so it is copied while the handler still runs.
        result = caught_text(e.what());
    } catch (...) {
        result = caught_text(UNKNOWN_FAILURE);
    }
    // Set after the handlers, so failed jobs get a total too.
    phases.total = seconds_since(start);
    return result;
}

JobResult run_job(std::vector<std::string> inputs, bool verify, bool lock, std::string password) {
    // The timings are needed by the shared body but dropped here.
    JobPhases phases;
    return run_job_phased(std::move(inputs), verify, lock, std::move(password), phases);
}

}  // namespace zomu_gui
