// The descriptor primitives: the owner of a descriptor, the calls that open and change one, and the read,
// write and copy loops.
#include "fd.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zomu_gui {
namespace {

// The most bytes that one write() is given: the kernel copies a write's bytes into the page cache, and
// in slices small enough to stay in the core's cache with their copy it does so faster than in large
// writes (bench/RESULTS.md, "Writing in slices").
constexpr std::size_t WRITE_SLICE = 64 << 10;
// Pieces larger than this go through a bounce buffer of one slice, which stays in the cache: the kernel's
// copy straight out of a large buffer of 4 KiB pages can be slower than this extra copy (the same section).
constexpr std::size_t BOUNCE_FROM = 16 << 20;
constexpr std::size_t COPY_CHUNK = 1 << 20;

// Whether a copy_file_range failure means that the kernel cannot copy between these two files, so that
// the copy must go through memory.
bool copy_unsupported(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

// What an open call returned: the descriptor, or the errno it failed with when it is -1.
SysResult<Fd> opened(int fd) {
    if (fd < 0) return SystemError{errno};
    return Fd(fd);
}

// What a call that returns 0 on success returned.
SysStatus done(int returned) {
    if (returned != 0) return SystemError{errno};
    return std::monostate{};
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Status Fd::close() {
    if (fd_ < 0) return std::monostate{};
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return system_failure(errno);
    return std::monostate{};
}

SysResult<Fd> open_at(int folder, const char* name, int flags, mode_t mode) {
    return opened(::openat(folder, name, flags, mode));
}

SysResult<Fd> open_folder(const std::string& path) {
    return opened(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

SysResult<Fd> duplicate(int fd) {
    return opened(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

SysResult<struct stat> look_at_open(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return SystemError{errno};
    return st;
}

SysStatus change_mode(int fd, mode_t mode) {
    return done(::fchmod(fd, mode));
}

SysStatus truncate_to_empty(int fd) {
    return done(::ftruncate(fd, 0));
}

SysStatus seek_to_start(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return SystemError{errno};
    return std::monostate{};
}

std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

bool no_unnamed_files(int err) {
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT;
}

zomu_core::ReadAt file_reader(int fd, Failure (*wrap)(const Failure&)) {
    return [fd, wrap](std::uint64_t offset, std::span<std::uint8_t> out) {
        const Result<std::size_t> read = read_fully(fd, offset, out);
        if (const Failure* failure = failure_of(read)) throw JobFailure(wrap(*failure));
        if (std::get<std::size_t>(read) < out.size()) throw JobFailure(wrap(Failure{FILE_CHANGED}));
    };
}

Status write_all(int fd, zomu_core::ByteView data) {
    std::vector<std::uint8_t> bounce(data.size() > BOUNCE_FROM ? WRITE_SLICE : 0);
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t count = std::min(WRITE_SLICE, data.size() - done);
        const std::uint8_t* from = data.data() + done;
        if (!bounce.empty()) from = static_cast<const std::uint8_t*>(std::memcpy(bounce.data(), from, count));
        const ssize_t n = ::write(fd, from, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_failure(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return std::monostate{};
}

Status copy_all(int from, int to, void (*each)()) {
    for (;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, COPY_CHUNK, 0);
        if (n == 0) return std::monostate{};
        if (n > 0) {
            if (each != nullptr) each();
            continue;
        }
        if (errno == EINTR) continue;
        if (!copy_unsupported(errno)) return system_failure(errno);
        break;
    }
    std::vector<std::uint8_t> buffer(COPY_CHUNK);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n == 0) return std::monostate{};
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_failure(errno);
        }
        const Status written = write_all(to, {buffer.data(), static_cast<std::size_t>(n)});
        if (failure_of(written) != nullptr) return written;
        if (each != nullptr) each();
    }
}

Status copy_range(int from, std::uint64_t offset, std::uint64_t length, int to,
                  const std::function<void(std::uint64_t)>& each) {
    std::vector<std::uint8_t> buffer;
    while (length > 0) {
        auto at = static_cast<off_t>(offset);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, COPY_CHUNK));
        ssize_t n = ::copy_file_range(from, &at, to, nullptr, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && copy_unsupported(errno)) {
            buffer.resize(want);
            n = ::pread(from, buffer.data(), want, static_cast<off_t>(offset));
            if (n > 0) {
                const Status written = write_all(to, {buffer.data(), static_cast<std::size_t>(n)});
                if (failure_of(written) != nullptr) return written;
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_failure(errno);
        }
        if (n == 0) return system_failure(EIO);
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
        if (each) each(static_cast<std::uint64_t>(n));
    }
    return std::monostate{};
}

SysResult<std::size_t> read_some(int fd, std::span<std::uint8_t> out) {
    for (;;) {
        const ssize_t n = ::read(fd, out.data(), out.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return SystemError{errno};
    }
}

Result<std::size_t> read_fully(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n =
            ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_failure(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Status sync(int fd) {
    if (::fsync(fd) != 0) return system_failure(errno);
    return std::monostate{};
}

Status sync_folder(int folder) {
    const SysResult<Fd> readable = open_at(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (error_of(readable) != nullptr) return std::monostate{};
    return sync(std::get<Fd>(readable).get());
}

Status check_free_space(int folder, std::uint64_t bytes) {
    struct statvfs vfs {};
    if (::fstatvfs(folder, &vfs) != 0) return std::monostate{};
    const std::uint64_t unit = std::max<std::uint64_t>(vfs.f_frsize, 1);
    const std::uint64_t units = bytes / unit + (bytes % unit != 0 ? 1 : 0);
    if (units > vfs.f_bavail) return system_failure(ENOSPC);
    return std::monostate{};
}

}  // namespace zomu_gui
