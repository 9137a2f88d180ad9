// Restoring an archive: unlock, decode, then write one file or unpack a bundle into a folder.
#include "bundle_output.h"
#include "file_io.h"
#include "job_steps.h"
#include "output_file.h"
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

// The free space a restore of today needs: the decoded content, written from memory (neither staged in a
// temporary nor unlocked into one).
std::uint64_t space_for(const Bytes& content) {
    return bytes_needed({content.size(), false, 0});
}

Result<JobOk> restore_file(const std::string& input, const Bytes& content, JobPhases& phases, JobOk ok) {
    const std::string output = restored_file_name(input);
    PhaseTimer write(phases.write);
    FolderHandle folder;
    auto opened = open_single_output(output, folder, space_for(content));
    Status written = std::monostate{};
    if (auto* failure = std::get_if<Failure>(&opened)) {
        written = std::move(*failure);
    } else {
        OutputFile& out = std::get<OutputFile>(opened);
        written = out.write(content);
        if (std::holds_alternative<std::monostate>(written)) written = out.commit();
    }
    if (auto* failure = std::get_if<Failure>(&written)) return Failure{"write error: " + failure->message};
    write.stop();
    ok.saved = pretty(output);
    ok.open_dir = parent_of(output);
    return ok;
}

Result<JobOk> restore_bundle(const std::string& input, const std::vector<zomu_core::BundleEntry>& members,
                             std::uint64_t space, JobPhases& phases, JobOk ok) {
    const std::string folder = restored_folder_name(input);
    PhaseTimer write(phases.write);
    // The output folder does not exist yet: its parent's file system is the one to hold the members.
    if (const FolderHandle parent(open_folder_path(folder_of(folder))); parent.fd >= 0) {
        const Status room = check_free_space(parent.fd, space);
        if (auto* failure = std::get_if<Failure>(&room)) return Failure{"extract error: " + failure->message};
    }
    BundleOutput output(folder);
    for (const zomu_core::BundleEntry& member : members) {
        const std::string relative = member_path(member.path);
        if (relative.empty()) continue;
        const Status extracted =
            member.is_dir ? output.add_folder(relative) : output.write_file(relative, member.data);
        if (auto* failure = std::get_if<Failure>(&extracted))
            return Failure{"extract error: " + failure->message};
    }
    write.stop();
    ok.saved = std::to_string(output.files) + " files in " + pretty(folder);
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
    const std::uint64_t space = space_for(decoded);
    decoded = Bytes();
    return restore_bundle(input, *members, space, phases, std::move(ok));
}

}  // namespace zomu_gui
