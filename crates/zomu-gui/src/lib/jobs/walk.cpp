// The walk that turns a folder into bundle members.
#include "walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "paths.h"

namespace zomu_gui {
namespace {

struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId&) const = default;
};

// The names in `folder`, sorted by their bytes. The folder's identity goes to `id`.
zomu_core::Result<std::vector<std::string>> list_folder(const std::string& folder, FolderId& id) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return system_failure(errno);
    struct stat st {};
    if (::fstat(::dirfd(dir), &st) != 0) {
        const int err = errno;
        ::closedir(dir);
        return system_failure(err);
    }
    id = {st.st_dev, st.st_ino};
    std::vector<std::string> names;
    // An entry the listing cannot deliver ends it; the entries read so far are kept.
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::stable_sort(names.begin(), names.end());  // std::string compares bytes as unsigned, like memcmp
    return names;
}

Status walk(const std::string& folder, const std::filesystem::path& base,
            std::vector<zomu_core::BundleEntry>& members, std::vector<FolderId>& ancestors) {
    members.push_back({rel_fs(folder, base), {}, true});
    FolderId id{};
    auto listing = list_folder(folder, id);
    if (auto* failure = std::get_if<zomu_core::Failure>(&listing)) return std::move(*failure);
    // A folder that is its own ancestor, reached through a link, would be walked without end.
    if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) return system_failure(ELOOP);

    ancestors.push_back(id);
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    for (const std::string& name : std::get<std::vector<std::string>>(listing)) {
        const std::string path = prefix + name;
        struct stat st {};
        const bool known = ::stat(path.c_str(), &st) == 0;  // links followed; a dangling one fails below
        if (known && S_ISDIR(st.st_mode)) {
            Status walked = walk(path, base, members, ancestors);
            if (std::holds_alternative<zomu_core::Failure>(walked)) return walked;
            continue;
        }
        // Pipes, sockets and devices hold no data that a bundle can keep.
        if (known && !S_ISREG(st.st_mode)) continue;
        auto content = read_regular_file(path);
        if (auto* failure = std::get_if<zomu_core::Failure>(&content)) return std::move(*failure);
        members.push_back({rel_fs(path, base), std::move(std::get<zomu_core::Bytes>(content)), false});
    }
    ancestors.pop_back();
    return std::monostate{};
}

}  // namespace

Status walk_fs(const std::filesystem::path& folder, const std::filesystem::path& base,
               std::vector<zomu_core::BundleEntry>& members) {
    std::vector<FolderId> ancestors;
    return walk(folder.native(), base, members, ancestors);
}

}  // namespace zomu_gui
