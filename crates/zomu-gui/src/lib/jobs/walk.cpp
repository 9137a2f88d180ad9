// The walk that turns a folder into bundle members.
#include "walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "fd.h"
#include "paths.h"
#include "sys_calls.h"

namespace zomu_gui {
namespace {

struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId&) const = default;
};

// A name in a folder, and what the listing says it is (DT_UNKNOWN when it does not say).
struct Name {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// The names in `folder`, sorted by their bytes. The folder's identity goes to `id`.
zomu_core::Result<std::vector<Name>> list_folder(const std::string& folder, FolderId& id) {
    std::vector<Name> names;
    {
        auto opened = FolderListing::open(folder);
        if (const SystemError* error = error_of(opened)) return error->failure();
        FolderListing& listing = std::get<FolderListing>(opened);
        const SysResult<struct stat> looked = look_at_open(listing.fd());
        if (const SystemError* error = error_of(looked)) return error->failure();
        id = {std::get<struct stat>(looked).st_dev, std::get<struct stat>(looked).st_ino};
        // An entry the listing cannot deliver ends it; the entries read so far are kept.
        while (const dirent* entry = listing.next()) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            names.push_back({entry->d_name, entry->d_type});
        }
    }
    // std::string compares bytes as unsigned, like memcmp
    std::stable_sort(names.begin(), names.end(),
                     [](const Name& a, const Name& b) { return a.name < b.name; });
    return names;
}

// A folder opened only to look names up in it, while its files are walked; closed again before a
// subfolder is walked, so that a deep tree holds one such descriptor at a time.
struct FolderFd {
    const std::string& path;
    Fd fd;

    // The descriptor, opened on first use.
    Result<int> get() {
        if (!fd) {
            auto opened_folder = open_folder(path);
            if (const SystemError* error = error_of(opened_folder)) return error->failure();
            fd = std::move(std::get<Fd>(opened_folder));
        }
        return fd.get();
    }
    void close() { fd = Fd(); }
};

struct Walk {
    const std::filesystem::path& base;
    WalkedInputs& out;
    std::vector<FolderId> ancestors;

    // The failure `failure` of the entry at `path`, noted as where the walk ended.
    Status failed(const std::string& path, zomu_core::Failure failure) {
        out.failed_at = path;
        return failure;
    }
};

Status walk(const std::string& folder, Walk& w) {
    w.out.heads.push_back({rel_fs(folder, w.base), true, 0});
    FolderId id{};
    auto listing = list_folder(folder, id);
    if (auto* failure = std::get_if<zomu_core::Failure>(&listing))
        return w.failed(folder, std::move(*failure));
    // A folder that is its own ancestor, reached through a link, would be walked without end.
    if (std::find(w.ancestors.begin(), w.ancestors.end(), id) != w.ancestors.end())
        return w.failed(folder, system_failure(ELOOP));

    w.ancestors.push_back(id);
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    FolderFd here{folder, Fd()};
    for (const Name& entry : std::get<std::vector<Name>>(listing)) {
        const std::string path = prefix + entry.name;
        // A path too long for the system fails here, as looking the entry up by that path would, although
        // the entry could be reached from its open folder.
        if (path.size() >= PATH_MAX) return w.failed(path, system_failure(ENAMETOOLONG));
        // A name that the listing calls a folder or a regular file (never a link) is one, as far as a look
        // at it would tell; any other is looked at, links followed (a dangling one fails below).
        struct stat st {};
        const bool known = entry.type == DT_DIR || entry.type == DT_REG || ::stat(path.c_str(), &st) == 0;
        const bool is_dir = entry.type == DT_DIR || (entry.type != DT_REG && known && S_ISDIR(st.st_mode));
        if (is_dir) {
            here.close();
            Status walked = walk(path, w);
            if (std::holds_alternative<zomu_core::Failure>(walked)) return walked;
            continue;
        }
        // Pipes, sockets and devices hold no data that a bundle can keep.
        if (entry.type != DT_REG && known && !S_ISREG(st.st_mode)) continue;
        const Result<int> at = here.get();
        if (const Failure* failure = failure_of(at)) return w.failed(folder, *failure);
        auto file = look_at_file(std::get<int>(at), entry.name.c_str(), path, w.out.unsized_left);
        if (auto* failure = std::get_if<zomu_core::Failure>(&file))
            return w.failed(path, std::move(*failure));
        w.out.heads.push_back({rel_fs(path, w.base), false, std::get<SourceFile>(file).size});
        w.out.files.push_back(std::move(std::get<SourceFile>(file)));
    }
    w.ancestors.pop_back();
    return std::monostate{};
}

}  // namespace

zomu_core::Result<SourceFile> look_at_file(int folder, const char* name, std::string path,
                                           std::uint64_t& unsized_left) {
    // A look by name, not an open: a named pipe is never opened, so it cannot block the walk.
    const SysResult<struct stat> looked = look_at(folder, name, true);
    if (const SystemError* error = error_of(looked)) return error->failure();
    const struct stat& st = std::get<struct stat>(looked);
    if (!S_ISREG(st.st_mode)) return zomu_core::Failure{NOT_A_REGULAR_FILE};
    if (st.st_size > 0) {
        // A file that may not be read fails here, in the walk's order, as opening it would. Its own bits
        // decide for the file's owner, and the superuser reads any file: only for others is the system asked.
        static const uid_t me = ::geteuid();
        const bool readable = me == 0 || (me == st.st_uid && (st.st_mode & S_IRUSR) != 0);
        const SysStatus may_read = readable ? SysStatus() : check_readable(folder, name);
        if (const SystemError* error = error_of(may_read)) return error->failure();
        return SourceFile{std::move(path), static_cast<std::uint64_t>(st.st_size), identity_of(st),
                          std::nullopt};
    }
    // A size of 0 says nothing of what a pseudo-file holds: it is read whole now, and only once.
    auto opened = open_regular_file(folder, name);
    if (const Failure* failure = failure_of(opened)) return *failure;
    const OpenFile& open = std::get<OpenFile>(opened);
    auto held = read_unsized(open.fd.get(), unsized_left);
    if (const SystemError* error = error_of(held)) return error->failure();
    SourceFile file{std::move(path), 0, identity_of(open.st), std::move(std::get<zomu_core::Bytes>(held))};
    file.size = file.held->size();
    return file;
}

Status walk_fs(const std::filesystem::path& folder, const std::filesystem::path& base, WalkedInputs& out) {
    Walk w{base, out, {}};
    return walk(folder.native(), w);
}

Status add_input(const std::string& input, WalkedInputs& out) {
    if (has_nul(input)) return read_failure(input, system_text(EINVAL));
    const SysResult<struct stat> looked = look_at(AT_FDCWD, input.c_str(), true);
    if (const SystemError* error = error_of(looked)) return read_failure(input, error->failure().message);
    if (S_ISDIR(std::get<struct stat>(looked).st_mode)) {
        const std::string_view base = parent_part(input).value_or(std::string_view());
        const Status walked = walk_fs(input, std::string(base), out);
        if (const Failure* failure = failure_of(walked)) return read_failure(out.failed_at, failure->message);
        return walked;
    }
    auto file = look_at_file(AT_FDCWD, input.c_str(), input, out.unsized_left);
    if (const Failure* failure = failure_of(file)) return read_failure(input, failure->message);
    out.heads.push_back({short_name(input), false, std::get<SourceFile>(file).size});
    out.files.push_back(std::move(std::get<SourceFile>(file)));
    return std::monostate{};
}

}  // namespace zomu_gui
