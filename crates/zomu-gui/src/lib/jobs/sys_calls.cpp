// The system calls on names in folders.
#include "sys_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fd.h"

namespace zomu_gui {

SysResult<struct stat> look_at(int folder, const char* name, bool follow) {
    struct stat st {};
    if (::fstatat(folder, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return SystemError{errno};
    return st;
}

SysStatus check_readable(int folder, const char* name) {
    // Without AT_EACCESS the check would use the real user and group instead of the effective
    // ones.
    if (::faccessat(folder, name, R_OK, AT_EACCESS) != 0) return SystemError{errno};
    return std::monostate{};
}

SysStatus link_open_file(int fd, int folder, const char* as) {
    const std::string from = descriptor_path(fd);
    // AT_SYMLINK_FOLLOW makes linkat name the file that the descriptor's path leads to, not a link
    // standing at that path.
    if (::linkat(AT_FDCWD, from.c_str(), folder, as, AT_SYMLINK_FOLLOW) != 0) return SystemError{errno};
    return std::monostate{};
}

SysStatus rename_over(int folder, const char* from, const char* to) {
    if (::renameat(folder, from, folder, to) != 0) return SystemError{errno};
    return std::monostate{};
}

SysStatus rename_new(int folder, const char* from, const char* to) {
    // The kernel checks and renames in one step, so no file can take the name in between, as it
    // could after a separate look.
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) != 0) return SystemError{errno};
    return std::monostate{};
}

SysStatus make_folder(int parent, const char* name) {
    // The process's umask narrows 0777.
    if (::mkdirat(parent, name, 0777) != 0) return SystemError{errno};
    return std::monostate{};
}

SysResult<FolderListing> FolderListing::open(const std::string& path) {
    FolderListing listing;
    listing.dir_.reset(::opendir(path.c_str()));
    if (!listing.dir_) return SystemError{errno};
    return listing;
}

int FolderListing::fd() const {
    // The DIR still owns this descriptor, so callers must not close it, and it ends with the
    // listing.
    return ::dirfd(dir_.get());
}

const dirent* FolderListing::next() {
    return ::readdir(dir_.get());
}

void FolderListing::Close::operator()(DIR* dir) const {
    ::closedir(dir);
}

}  // namespace zomu_gui
