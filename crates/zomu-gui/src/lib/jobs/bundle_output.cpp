// Members below the output folder only, each under a name of its own.
#include "bundle_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "paths.h"
#include "sys_calls.h"

namespace zomu_gui {
namespace {

using zomu_core::Failure;

// `folder` and `name` joined by "/"; `name` alone below the top.
std::string joined(const std::string& folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    if (!folder.empty()) (out += folder) += '/';
    out += name;
    return out;
}

// The folder `name` inside `parent`, made when missing and opened without following a link. A name that
// is there but is no folder fails as making it would: EEXIST when it is the folder asked for (`last`),
// ENOTDIR when a folder below it was.
Result<Fd> open_or_make_folder(int parent, const std::string& name, bool last) {
    const SysStatus made = make_folder(parent, name.c_str());
    // EEXIST is no failure yet: the open below finds out whether the existing entry is a folder.
    if (const SystemError* error = error_of(made); error != nullptr && error->code != EEXIST)
        return error->failure();
    SysResult<Fd> opened = open_at(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const SystemError* error = error_of(opened);
    if (error == nullptr) return std::move(std::get<Fd>(opened));
    // With these flags a link can fail with ENOTDIR just as a file does, so the entry itself is
    // looked at: a link becomes ELOOP, and anything else takes the code that `last` calls for.
    if (error->code == ENOTDIR || error->code == ELOOP) {
        const SysResult<struct stat> looked = look_at(parent, name.c_str(), false);
        if (const auto* st = std::get_if<struct stat>(&looked))
            return system_failure(S_ISLNK(st->st_mode) ? ELOOP : (last ? EEXIST : ENOTDIR));
    }
    return error->failure();
}

}  // namespace

// The number goes before the last dot of a file name: report.pdf with 2 gives "report (2).pdf". A
// folder v1.2 gives "v1.2 (2)", and .profile, whose only dot comes first, gives ".profile (2)".
std::string numbered_name(std::string_view name, unsigned k, bool is_folder) {
    const std::string number = " (" + std::to_string(k) + ")";
    const std::size_t dot = is_folder ? std::string_view::npos : name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
    return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

// Touches no disk; the output folder itself is made by the first call of reach.
BundleOutput::BundleOutput(std::string folder) : path(std::move(folder)) {}

// Works on two maps: `taken` holds the paths in use below the output folder with their kind,
// `moved` leads from a member's path to the place on disk where it went. Only names are settled
// here; reach makes the folders.
std::string BundleOutput::place_folder(std::string_view member_folder, std::vector<std::string>& folder) {
    // The member's folder on disk: each folder of its path where it went, or beside a file of its name.
    folder.clear();
    std::string disk;
    for (const PathPiece& p : slash_pieces(member_folder)) {
        if (!moved.empty()) {
            if (const auto it = moved.find(std::string(p.upto)); it != moved.end()) {
                // The entry holds the whole path on disk, so it replaces what was built so far,
                // and `folder` is rebuilt from it.
                disk = it->second;
                folder.clear();
                for (const PathPiece& on_disk : slash_pieces(disk)) folder.emplace_back(on_disk.piece);
                continue;
            }
        }
        std::string here = joined(disk, p.piece);
        // One call both claims a free path and finds an earlier claim. A folder already there is
        // shared; a file there sends this folder to a numbered name.
        const auto [at, fresh] = taken.try_emplace(here, Kind::FOLDER);
        if (fresh || at->second == Kind::FOLDER) {
            disk = std::move(here);
            folder.emplace_back(p.piece);
            continue;
        }
        std::string numbered;
        // After a file "a", member a/b.txt finds "a" taken and goes to "a (2)/b.txt". A numbered
        // folder that already exists is reused, a file of that name is passed over.
        for (unsigned k = 2;; ++k) {
            numbered = numbered_name(p.piece, k, true);
            here = joined(disk, numbered);
            const auto [numbered_at, numbered_fresh] = taken.try_emplace(here, Kind::FOLDER);
            if (numbered_fresh || numbered_at->second == Kind::FOLDER) break;
        }
        // Remembered so that later members below the same path land in the same folder without a
        // new search.
        moved[std::string(p.upto)] = here;
        disk = std::move(here);
        folder.push_back(std::move(numbered));
    }
    return disk;
}

void BundleOutput::place(std::string_view relative, Kind kind, std::vector<std::string>& folder,
                         std::string& name) {
    const SlashSplit split = split_at_last_slash(relative);
    const std::string disk = place_folder(split.folder.value_or(std::string_view()), folder);

    name = std::string(split.name);
    std::string target = joined(disk, name);
    const std::string plain = target;
    // Unlike place_folder, this gives way to any earlier claim, file or folder: a second a.txt
    // becomes "a (2).txt", a third "a (3).txt".
    for (unsigned k = 2; !taken.try_emplace(target, kind).second; ++k) {
        name = numbered_name(split.name, k, kind == Kind::FOLDER);
        target = joined(disk, name);
    }

    // Members below this path follow where this member went, until another member of the path comes.
    if (!moved.empty()) {
        // The closing slash keeps "a" from also matching entries of a neighbour such as "ab/c".
        const std::string below = std::string(relative) + "/";
        std::erase_if(moved, [&](const auto& entry) { return entry.first.starts_with(below); });
        moved.erase(std::string(relative));
    }
    // Only a renamed folder needs an entry; one that kept its name is found through its plain
    // path.
    if (kind == Kind::FOLDER && target != plain) moved[std::string(relative)] = target;
}

// Keeps the chain of folders open from one member to the next: entry 0 is the output folder, entry
// i + 1 stands for parts[i]. The returned descriptor still belongs to open_folders and holds only
// until a later call drops that entry.
zomu_core::Result<int> BundleOutput::reach(const std::vector<std::string>& parts) {
    if (open_folders.empty()) {
        auto parent = open_folder(folder_of(path));
        if (const SystemError* error = error_of(parent)) return error->failure();
        const std::string name(split_at_last_slash(path).name);
        auto top = open_or_make_folder(std::get<Fd>(parent).get(), name, parts.empty());
        if (const Failure* failure = failure_of(top)) return *failure;
        open_folders.push_back({std::string(), std::move(std::get<Fd>(top))});
    }
    std::size_t kept = 0;
    while (kept < parts.size() && kept + 1 < open_folders.size() &&
           open_folders[kept + 1].name == parts[kept])
        ++kept;
    // With a and b open and a/c asked for, `kept` is 1: the top and a stay, b is dropped, and c is
    // opened below a.
    open_folders.resize(kept + 1);
    for (std::size_t i = kept; i < parts.size(); ++i) {
        // Each name is checked before it is used to make or open anything. On a failure the
        // folders opened so far stay as a valid chain for the next call.
        if (!is_safe_component(parts[i])) return system_failure(EINVAL);
        auto next = open_or_make_folder(open_folders.back().handle.get(), parts[i], i + 1 == parts.size());
        if (const Failure* failure = failure_of(next)) return *failure;
        open_folders.push_back({parts[i], std::move(std::get<Fd>(next))});
    }
    return open_folders.back().handle.get();
}

Status BundleOutput::add_folder(std::string_view relative) {
    std::vector<std::string> parts;
    std::string name;
    place(relative, Kind::FOLDER, parts, name);
    // The folder's own name joins the parts, so reach makes it as the last step.
    parts.push_back(std::move(name));
    const zomu_core::Result<int> reached = reach(parts);
    if (const auto* failure = std::get_if<Failure>(&reached)) return *failure;
    return std::monostate{};
}

zomu_core::Result<OutputFile> BundleOutput::open_file(std::string_view relative) {
    std::vector<std::string> parts;
    std::string name;
    place(relative, Kind::FILE, parts, name);
    // reach checks just the folder parts, so the file's own name is checked here, before any
    // folder is made for it.
    if (!is_safe_component(name)) return system_failure(EINVAL);
    const zomu_core::Result<int> reached = reach(parts);
    if (const auto* failure = std::get_if<Failure>(&reached)) return *failure;
    return OutputFile::open(std::get<int>(reached), std::move(name), Replace::BY_RENAME);
}

}  // namespace zomu_gui
