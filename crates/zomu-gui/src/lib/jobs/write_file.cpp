// Writing outputs so that a failed write never destroys the file it was meant to replace.
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "paths.h"

namespace zomu_gui {
namespace {

constexpr int MAX_LINKS = 40;           // as the kernel's own limit on links followed in one lookup
constexpr int TEMP_ATTEMPTS = 100;      // fresh names tried before giving up on a temporary
constexpr std::size_t TEMP_STEM = 100;  // bytes of the target's name kept in the temporary's name
constexpr mode_t PERMISSION_BITS = 07777;
constexpr std::size_t BOUNCE_FROM = 16 << 20;  // outputs larger than this are written through a bounce buffer
constexpr std::size_t BOUNCE_SIZE = 1 << 20;

// Follows `path` through symbolic links to the file that writing through it would reach (which may not
// exist yet). Returns false when there are too many links.
bool follow_links(std::string& path) {
    for (int i = 0; i < MAX_LINKS; ++i) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size()) return true;  // let the write itself fail
        link.resize(static_cast<std::size_t>(n));
        path = link.starts_with('/') ? link : folder_of(path) + "/" + link;
    }
    return false;
}

// Writes all of `data` to `fd`; returns 0 or the errno value of the failure. A large buffer goes through
// a small one that stays in the cache: on a virtual machine the kernel's copy straight out of a large
// buffer of 4 KiB pages can be slower than this extra copy.
int write_all(int fd, zomu_core::ByteView data) {
    std::vector<std::uint8_t> bounce(data.size() > BOUNCE_FROM ? BOUNCE_SIZE : 0);
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t count =
            bounce.empty() ? data.size() - done : std::min(bounce.size(), data.size() - done);
        const std::uint8_t* from = data.data() + done;
        if (!bounce.empty()) from = static_cast<const std::uint8_t*>(std::memcpy(bounce.data(), from, count));
        const ssize_t n = ::write(fd, from, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// The write without a temporary: create or truncate, write, close.
Status write_in_place(const std::string& path, zomu_core::ByteView data) {
    // O_NONBLOCK: a named pipe without a reader fails at once instead of waiting for one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return system_failure(errno);
    int err = write_all(fd, data);
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return system_failure(err);
    return std::monostate{};
}

// Opens a new hidden file beside `target` named after it; -1 when none can be made there.
int open_temporary(const std::string& target, mode_t mode, std::string& temp) {
    const std::string_view name = split_at_last_slash(target).name;
    const std::string stem = folder_of(target) + "/." + std::string(name.substr(0, TEMP_STEM)) + ".";
    thread_local std::mt19937_64 rng{std::random_device{}()};  // names need only be unlikely to clash
    for (int i = 0; i < TEMP_ATTEMPTS; ++i) {
        temp = stem + std::to_string(rng() % 1000000000) + ".tmp";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Fills the temporary and renames it over `target`; `replaced` describes the file being replaced, if any.
int fill_and_rename(int fd, const std::string& temp, const std::string& target, zomu_core::ByteView data,
                    const struct stat* replaced) {
    int err = write_all(fd, data);
    if (err == 0 && replaced != nullptr) {
        // Best effort: only the owner (or root) can hand the file back; the bits matter more.
        [[maybe_unused]] const int ignored = ::fchown(fd, replaced->st_uid, replaced->st_gid);
        if (::fchmod(fd, replaced->st_mode & PERMISSION_BITS) != 0) err = errno;
        if (err == 0 && ::fsync(fd) != 0) err = errno;
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) ::unlink(temp.c_str());
    return err;
}

}  // namespace

Status replace_file(const std::string& path, zomu_core::ByteView data) {
    std::string target = path;
    if (!follow_links(target)) return system_failure(ELOOP);
    if (target.empty() || target.ends_with('/')) return write_in_place(target, data);

    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    // Folders, pipes and devices are left to the plain write: it fails on a folder, and a pipe or device
    // must be written into, not replaced by a regular file.
    if (exists && !S_ISREG(st.st_mode)) return write_in_place(target, data);
    if (exists) {
        // A file that may not be written must not be replaced either.
        const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (probe < 0) return system_failure(errno);
        ::close(probe);
    }

    std::string temp;
    const int fd = open_temporary(target, exists ? S_IRUSR | S_IWUSR : 0666, temp);
    if (fd < 0) return write_in_place(target, data);
    if (const int err = fill_and_rename(fd, temp, target, data, exists ? &st : nullptr))
        return system_failure(err);
    return std::monostate{};
}

Status create_folders(const std::string& path) {
    if (path.empty()) return std::monostate{};
    const auto is_folder = [&] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    if (::mkdir(path.c_str(), 0777) == 0) return std::monostate{};
    if (errno == EEXIST) return is_folder() ? Status() : system_failure(EEXIST);
    if (errno != ENOENT) return system_failure(errno);

    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
    const std::optional<std::string_view> parent = split_at_last_slash(trimmed).folder;
    if (!parent || parent->empty()) return system_failure(ENOENT);
    if (const Status made = create_folders(std::string(*parent)); std::holds_alternative<zomu_core::Failure>(made))
        return made;
    if (::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && is_folder())) return std::monostate{};
    return system_failure(errno);
}

}  // namespace zomu_gui
