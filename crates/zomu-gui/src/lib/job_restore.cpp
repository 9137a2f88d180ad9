// Restoring an archive: unlock, decode, then write one file or unpack a bundle into a folder.
#include "file_io.h"
#include "format.h"
#include "job_steps.h"
#include "paths.h"

namespace zomu_gui {
namespace {

using zomu_core::Bytes;

// The three suffixes decide the output's name: notes.zomu restores to notes, or to the folder
// notes_files when it holds a bundle; a single file from an input without ".zomu" gets ".out"
// added.
constexpr std::string_view ARCHIVE_SUFFIX = ".zomu";
constexpr std::string_view SINGLE_SUFFIX = ".out";
constexpr std::string_view FOLDER_SUFFIX = "_files";
constexpr const char* RESTORED = "Restored";
constexpr const char* LOCKED_WITHOUT_PASSWORD =
    "This archive is locked — tick “Password-protect” and enter its password.";

// The input's name without ".zomu" when it ends so (case matters), else the whole name.
std::string_view stem_of(std::string_view input) {
    if (input.ends_with(ARCHIVE_SUFFIX)) input.remove_suffix(ARCHIVE_SUFFIX.size());
    return input;
}

// A member's path made safe to join below the output folder: pieces split at "/" and "\", empty and "."
// pieces dropped, ".." removing the piece before it (or nothing at the top). Empty when nothing is left.
std::string member_path(std::string_view path) {
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    // Runs one step past the end so that the last piece is closed like the others.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        const std::string_view piece = path.substr(start, i - start);
        start = i + 1;
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            // "a/b/../c" gives a/c, and "../../x" gives x, since ".." at the top has nothing to
            // remove.
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(piece);
    }
    std::string out;
    for (const std::string_view piece : kept) {
        if (!out.empty()) out += '/';
        out += piece;
    }
    return out;
}

// Without the suffix stem_of would return the input's own name, and writing there would replace
// the archive; ".out" keeps the two apart.
JobResult restore_file(const std::string& input, const Bytes& content, JobPhases& phases, JobOk ok) {
    const std::string output =
        input.ends_with(ARCHIVE_SUFFIX) ? std::string(stem_of(input)) : input + std::string(SINGLE_SUFFIX);
    const auto start = JobClock::now();
    if (auto failure = replace_file(output, content)) return "write error: " + *failure;
    phases.write += seconds_since(start);
    ok.saved = pretty(output);
    ok.open_dir = parent_of(output);
    return ok;
}

JobResult restore_bundle(const std::string& input, const std::vector<zomu_core::BundleEntry>& members,
                         JobPhases& phases, JobOk ok) {
    const std::string folder = std::string(stem_of(input)) + std::string(FOLDER_SUFFIX);
    const auto start = JobClock::now();
    std::uint64_t files = 0;
    for (const zomu_core::BundleEntry& member : members) {
        const std::string relative = member_path(member.path);
        // A member whose path comes to nothing, such as "..", is skipped without failing the job.
        if (relative.empty()) continue;
        const std::string target = folder + "/" + relative;
        // rfind always finds a slash, because one was just put after `folder`.
        const std::string parent = target.substr(0, target.rfind('/'));
        // Each file's parent is made on demand, so a bundle need not list folders ahead of their
        // files.
        auto failure = create_folders(member.is_dir ? target : parent);
        if (!failure && !member.is_dir) failure = replace_file(target, member.data);
        // Stops at the first failure; members written before it stay on disk.
        if (failure) return "extract error: " + *failure;
        if (!member.is_dir) ++files;
    }
    phases.write += seconds_since(start);
    ok.saved = std::to_string(files) + " files in " + pretty(folder);
    ok.open_dir = to_text(folder);
    return ok;
}

}  // namespace

JobResult restore_archive(const std::string& input, Bytes content, bool locked, const std::string& password,
                          JobPhases& phases) {
    JobOk ok;
    ok.verb = RESTORED;
    // Taken before anything is unlocked, so for a locked archive this is the size of the encrypted
    // form.
    ok.in_bytes = content.size();
    Bytes archive;
    if (locked) {
        // Answered before decrypting, so a missing password gets its own text.
        if (password.empty()) return std::string(LOCKED_WITHOUT_PASSWORD);
        const auto start = JobClock::now();
        auto unlocked = zomu_core::decrypt(content, password);
        phases.codec += seconds_since(start);
        if (auto* failure = std::get_if<zomu_core::Failure>(&unlocked)) return std::move(failure->message);
        archive = std::move(std::get<Bytes>(unlocked));
    } else {
        archive = std::move(content);
    }
    // Frees the encrypted copy before decoding; for a plain archive the bytes have already moved
    // to `archive`.
    content = Bytes();

    const auto start = JobClock::now();
    Bytes decoded = zomu_core::decode(archive);
    // Covers decoding alone, while phases.codec also holds the time spent decrypting.
    ok.secs = seconds_since(start);
    phases.codec += ok.secs;
    archive = Bytes();
    ok.out_bytes = decoded.size();

    const auto unpack_start = JobClock::now();
    auto members = zomu_core::unpack(decoded);
    phases.pack += seconds_since(unpack_start);
    // No members means the content is not a bundle, so the decoded bytes are the one file to
    // write.
    if (!members) return restore_file(input, decoded, phases, std::move(ok));
    // The members own their data, so the decoded bundle can go before the files are written.
    decoded = Bytes();
    return restore_bundle(input, *members, phases, std::move(ok));
}

}  // namespace zomu_gui
