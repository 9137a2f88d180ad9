// Restoring an archive: unlock, decode, then write one file or unpack a bundle into a folder.
#include "file_io.h"
#include "job_steps.h"
#include "paths.h"
#include "text.h"

namespace zomu_gui {
namespace {

using zomu_core::Bytes;
using zomu_core::Failure;
using zomu_core::Result;

constexpr const char* RESTORED = "Restored";
constexpr const char* LOCKED_WITHOUT_PASSWORD =
    "This archive is locked — tick “Password-protect” and enter its password.";

Result<JobOk> restore_file(const std::string& input, const Bytes& content, JobPhases& phases, JobOk ok) {
    const std::string output = restored_file_name(input);
    PhaseTimer write(phases.write);
    const Status written = replace_file(output, content);
    if (auto* failure = std::get_if<Failure>(&written)) return Failure{"write error: " + failure->message};
    write.stop();
    ok.saved = pretty(output);
    ok.open_dir = parent_of(output);
    return ok;
}

// Creates the member's folder, or its file and the folders above it.
Status extract(const std::string& target, const zomu_core::BundleEntry& member) {
    const Status folders =
        create_folders(member.is_dir ? target : std::string(*split_at_last_slash(target).folder));
    if (member.is_dir || std::holds_alternative<Failure>(folders)) return folders;
    return replace_file(target, member.data);
}

Result<JobOk> restore_bundle(const std::string& input, const std::vector<zomu_core::BundleEntry>& members,
                             JobPhases& phases, JobOk ok) {
    const std::string folder = restored_folder_name(input);
    PhaseTimer write(phases.write);
    std::uint64_t files = 0;
    for (const zomu_core::BundleEntry& member : members) {
        const std::string relative = member_path(member.path);
        if (relative.empty()) continue;
        const Status extracted = extract(folder + "/" + relative, member);
        if (auto* failure = std::get_if<Failure>(&extracted))
            return Failure{"extract error: " + failure->message};
        if (!member.is_dir) ++files;
    }
    write.stop();
    ok.saved = std::to_string(files) + " files in " + pretty(folder);
    ok.open_dir = to_text(folder);
    return ok;
}

}  // namespace

Result<JobOk> restore_archive(const std::string& input, Bytes content, bool locked,
                              const std::string& password, JobPhases& phases) {
    JobOk ok;
    ok.verb = RESTORED;
    ok.in_bytes = content.size();
    Bytes archive;
    if (locked) {
        if (password.empty()) return Failure{LOCKED_WITHOUT_PASSWORD};
        PhaseTimer unlock(phases.codec);
        auto unlocked = zomu_core::decrypt(content, password);
        unlock.stop();
        if (auto* failure = std::get_if<Failure>(&unlocked)) return std::move(*failure);
        archive = std::move(std::get<Bytes>(unlocked));
    } else {
        archive = std::move(content);
    }
    content = Bytes();

    PhaseTimer decode(phases.codec);
    Bytes decoded = zomu_core::decode(archive);
    ok.secs = decode.stop();
    archive = Bytes();
    ok.out_bytes = decoded.size();

    PhaseTimer unpack(phases.pack);
    auto members = zomu_core::unpack(decoded);
    unpack.stop();
    if (!members) return restore_file(input, decoded, phases, std::move(ok));
    decoded = Bytes();
    return restore_bundle(input, *members, phases, std::move(ok));
}

}  // namespace zomu_gui
