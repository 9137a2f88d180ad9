// The writer of every output: a temporary in the target's folder that takes the target's name at the end,
// or the finished bytes copied into the target where a rename would not keep it.
#include "output_file.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "paths.h"

namespace zomu_gui {

void (*after_temporary_opens)(int fd) = nullptr;
void (*after_in_place_piece)() = nullptr;

namespace {

constexpr int MAX_LINKS = 40;           // as the kernel's own limit on links followed in one lookup
constexpr int TEMP_ATTEMPTS = 100;      // fresh names tried before giving up on a temporary
constexpr std::size_t TEMP_STEM = 100;  // bytes of the target's name kept in the temporary's name
constexpr mode_t PERMISSION_BITS = 07777;
constexpr mode_t NEW_FILE_MODE = 0666;  // less the umask, as a plain write creates a file
constexpr mode_t PRIVATE_MODE =
    S_IRUSR | S_IWUSR;                         // a replacement's content is hidden until its bits are set
constexpr std::size_t WRITE_SLICE = 64 << 10;  // the most bytes that one write() is given
constexpr std::size_t BOUNCE_FROM = 16 << 20;  // pieces larger than this go through a bounce buffer
constexpr std::size_t COPY_CHUNK = 1 << 20;

// Writes all of `data` to `fd`; returns 0 or the errno value of the failure. The kernel copies a write's
// bytes into the page cache, and in slices of WRITE_SLICE, small enough to stay in the core's cache with
// their copy, it does so two to three times faster than in 1 MiB writes (bench/RESULTS.md, "Writing in
// slices"). A large buffer goes through a small one that stays in the cache: on a virtual machine the
// kernel's copy straight out of a large buffer of 4 KiB pages can be slower than this extra copy.
int write_all(int fd, zomu_core::ByteView data) {
    std::vector<std::uint8_t> bounce(data.size() > BOUNCE_FROM ? WRITE_SLICE : 0);
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t count = std::min(WRITE_SLICE, data.size() - done);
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

// Copies everything `from` holds into `to` from their starts; 0 or the errno value of the failure.
// `each`, when given, is called after every piece.
int copy_all(int from, int to, void (*each)() = nullptr) {
    for (;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, COPY_CHUNK, 0);
        if (n == 0) return 0;
        if (n > 0) {
            if (each != nullptr) each();
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
        break;  // the kernel cannot copy between these two: copy through memory
    }
    std::vector<std::uint8_t> buffer(COPY_CHUNK);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (const int err = write_all(to, {buffer.data(), static_cast<std::size_t>(n)})) return err;
        if (each != nullptr) each();
    }
}

// The path through which the unnamed file open as `fd` can be linked or opened again.
std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Whether unnamed temporaries can be named: that goes through /proc.
bool can_name_unnamed() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// A fresh hidden name for a temporary of `name`.
std::string hidden_name(const std::string& name) {
    thread_local std::mt19937_64 rng{std::random_device{}()};  // names need only be unlikely to clash
    return "." + name.substr(0, TEMP_STEM) + "." + std::to_string(rng() % 1000000000) + ".tmp";
}

// Opens a new hidden file named after `name` in `folder`; -1 with errno when none can be made there.
int open_named_temporary(int folder, const std::string& name, mode_t mode, std::string& temp) {
    for (int i = 0; i < TEMP_ATTEMPTS; ++i) {
        temp = hidden_name(name);
        const int fd =
            ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Whether an O_TMPFILE failure means that the file system has no unnamed files (rather than that the
// folder refuses new files of any kind).
bool unnamed_unsupported(int err) {
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT;
}

// Whether the open file `fd` may be written by this process: what a plain write would check first.
int probe_writable(int folder, const std::string& name) {
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

}  // namespace

// ---- FolderHandle

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

FolderHandle::~FolderHandle() {
    if (fd >= 0) ::close(fd);
}

int open_folder_path(const std::string& path) {
    return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// ---- OutputFile

OutputFile::OutputFile(OutputFile&& other) noexcept
    : folder(other.folder),
      name(std::move(other.name)),
      replace(other.replace),
      fd(std::exchange(other.fd, -1)),
      temporary(std::exchange(other.temporary, Temporary::NONE)),
      temporary_name(std::move(other.temporary_name)),
      target(other.target),
      target_fd(std::exchange(other.target_fd, -1)),
      scratch_home(std::move(other.scratch_home)),
      made_target(other.made_target) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        abandon();
        folder = other.folder;
        name = std::move(other.name);
        replace = other.replace;
        fd = std::exchange(other.fd, -1);
        temporary = std::exchange(other.temporary, Temporary::NONE);
        temporary_name = std::move(other.temporary_name);
        target = other.target;
        target_fd = std::exchange(other.target_fd, -1);
        scratch_home = std::move(other.scratch_home);
        made_target = other.made_target;
    }
    return *this;
}

OutputFile::~OutputFile() {
    abandon();
}

void OutputFile::abandon() noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (temporary == Temporary::NAMED) ::unlinkat(folder, temporary_name.c_str(), 0);
    if (target_fd >= 0) {
        // A target this output made is removed again, as long as the name still holds that very file.
        struct stat made {}, named {};
        if (made_target && ::fstat(target_fd, &made) == 0 &&
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && made.st_dev == named.st_dev &&
            made.st_ino == named.st_ino)
            ::unlinkat(folder, name.c_str(), 0);
        ::close(target_fd);
        target_fd = -1;
    }
    temporary = Temporary::NONE;
}

zomu_core::Result<OutputFile> OutputFile::open(int folder, std::string name, Replace replace) {
    OutputFile out;
    out.folder = folder;
    out.name = std::move(name);
    out.replace = replace;
    const char* target = out.name.c_str();

    if (replace == Replace::KEEP_IDENTITY) {
        struct stat st {};
        if (::fstatat(folder, target, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // Folders, pipes and devices are left to the plain write: it fails on a folder, and a pipe or
            // device must be written into, not replaced by a regular file.
            if (!S_ISREG(st.st_mode)) {
                out.fd = ::openat(folder, target,
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW,
                                  NEW_FILE_MODE);
                if (out.fd < 0) return system_failure(errno);
                return out;
            }
            // A file that may not be written must not be replaced either.
            if (const int err = probe_writable(folder, out.name)) return system_failure(err);
            out.target = st;
        }
    }

    const mode_t mode = out.target ? PRIVATE_MODE : NEW_FILE_MODE;
    int err = ENOENT;
    if (can_name_unnamed()) {
        out.fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (out.fd >= 0) out.temporary = Temporary::UNNAMED;
        err = errno;
    }
    if (out.fd < 0 && unnamed_unsupported(err)) {
        out.fd = open_named_temporary(folder, out.name, mode, out.temporary_name);
        if (out.fd >= 0) out.temporary = Temporary::NAMED;
        err = errno;
    }
    if (out.fd < 0) {
        // Where no temporary can be made, the single output goes into its target as a plain write would,
        // which fails where that write would fail. The target is emptied only at commit: until then the
        // bytes wait in a scratch file elsewhere, so a job that fails midway leaves the target as it was.
        if (replace == Replace::BY_RENAME) return system_failure(err);
        out.target_fd =
            ::openat(folder, target, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, NEW_FILE_MODE);
        if (out.target_fd < 0) return system_failure(errno);
        out.made_target = !out.target;
        auto scratch = ScratchFile::open(folder);
        if (auto* made = std::get_if<ScratchFile>(&scratch)) {
            out.fd = std::exchange(made->fd, -1);
            out.scratch_home = std::move(made->home);
            out.temporary = Temporary::SCRATCH;
        } else if (::ftruncate(out.target_fd, 0) == 0) {
            out.fd = std::exchange(out.target_fd, -1);  // nowhere else to wait: written in place
            out.made_target = false;
        } else {
            return system_failure(errno);
        }
        if (after_temporary_opens != nullptr) after_temporary_opens(out.fd);
        return out;
    }
    if (after_temporary_opens != nullptr) after_temporary_opens(out.fd);
    return out;
}

Status OutputFile::write(zomu_core::ByteView piece) {
    if (const int err = write_all(fd, piece)) return system_failure(err);
    return std::monostate{};
}

Status OutputFile::copy_from(int from, std::uint64_t offset, std::uint64_t length,
                             const std::function<void(std::uint64_t)>& each) {
    while (length > 0) {
        auto at = static_cast<off_t>(offset);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, COPY_CHUNK));
        ssize_t n = ::copy_file_range(from, &at, fd, nullptr, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            // The kernel cannot copy between these two: copy through memory.
            std::vector<std::uint8_t> buffer(want);
            n = ::pread(from, buffer.data(), want, static_cast<off_t>(offset));
            if (n > 0) {
                if (const int err = write_all(fd, {buffer.data(), static_cast<std::size_t>(n)}))
                    return system_failure(err);
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_failure(errno);
        }
        if (n == 0) return system_failure(EIO);  // the source ended before the range did
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
        if (each) each(static_cast<std::uint64_t>(n));
    }
    return std::monostate{};
}

namespace {

// Gives the temporary of `out` the name `as` in its folder, without replacing anything there.
int link_temporary(OutputFile& out, const std::string& as) {
    if (out.temporary == OutputFile::Temporary::UNNAMED) {
        const std::string from = descriptor_path(out.fd);
        return ::linkat(AT_FDCWD, from.c_str(), out.folder, as.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    if (::renameat2(out.folder, out.temporary_name.c_str(), out.folder, as.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without RENAME_NOREPLACE: look first (another process may win the race; so be it).
    struct stat st {};
    if (::fstatat(out.folder, as.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(out.folder, out.temporary_name.c_str(), out.folder, as.c_str()) == 0 ? 0 : errno;
}

// Names the temporary with a hidden name and renames that over the target; the hidden name is gone
// afterwards whatever happened.
int rename_over_target(OutputFile& out) {
    std::string hidden;
    if (out.temporary == OutputFile::Temporary::NAMED) {
        hidden = out.temporary_name;
    } else {
        int err = EEXIST;
        for (int i = 0; i < TEMP_ATTEMPTS && err == EEXIST; ++i) {
            hidden = hidden_name(out.name);
            err = link_temporary(out, hidden);
        }
        if (err != 0) return err;
    }
    if (::renameat(out.folder, hidden.c_str(), out.folder, out.name.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(out.folder, hidden.c_str(), 0);
        return err;
    }
    if (out.temporary == OutputFile::Temporary::NAMED) out.temporary = OutputFile::Temporary::NONE;
    return 0;
}

// The name that the finished bytes of `name` keep while they are copied into it in place: ".{name}.new",
// else ".{name}.new.{k}" for k = 2, 3, …; the name is cut where the whole would be too long for a name.
std::string kept_name(const std::string& name, int k) {
    const std::string suffix = k == 1 ? ".new" : ".new." + std::to_string(k);
    return "." + name.substr(0, NAME_MAX - 1 - suffix.size()) + suffix;
}

// Makes the folder's entries durable. A folder that cannot be opened for reading cannot be synced, and
// the entries then reach the disk when the system writes them back.
int sync_folder(int folder) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

// Gives the finished temporary of `out` a name of its own beside the target and makes it durable, file
// and name, so that a crash during the copy in place cannot lose the new bytes. The temporary is then
// NAMED under that name.
int keep_finished_bytes(OutputFile& out) {
    int err = EEXIST;
    std::string kept;
    for (int k = 1; k <= TEMP_ATTEMPTS && err == EEXIST; ++k) {
        kept = kept_name(out.name, k);
        err = link_temporary(out, kept);
    }
    if (err != 0) return err;
    out.temporary = OutputFile::Temporary::NAMED;
    out.temporary_name = std::move(kept);
    if (::fsync(out.fd) != 0) return errno;
    return sync_folder(out.folder);
}

// Gives the finished scratch file of a SCRATCH output a kept name in its own folder and makes it durable;
// the name given, or empty where none could be (a scratch file that had to take a name and lose it).
std::string keep_scratch(OutputFile& out) {
    if (out.scratch_home.fd < 0) return {};
    const std::string from = descriptor_path(out.fd);
    for (int k = 1; k <= TEMP_ATTEMPTS; ++k) {
        std::string kept = kept_name(out.name, k);
        if (::linkat(AT_FDCWD, from.c_str(), out.scratch_home.fd, kept.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (::fsync(out.fd) == 0 && sync_folder(out.scratch_home.fd) == 0) return kept;
            ::unlinkat(out.scratch_home.fd, kept.c_str(), 0);
            return {};
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

// Copies the finished temporary into the target, opened as a plain write opens a file. The finished bytes
// keep a name of their own until the copy is complete and synced; a copy that fails once the target has
// been emptied leaves them under that name, the only whole copy of the new content.
int copy_in_place(OutputFile& out) {
    if (const int err = keep_finished_bytes(out)) return err;
    const int from = ::openat(out.folder, out.temporary_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (from < 0) return errno;
    const int to =
        ::openat(out.folder, out.name.c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, NEW_FILE_MODE);
    if (to < 0) {
        const int err = errno;
        ::close(from);
        return err;
    }
    int err = copy_all(from, to, after_in_place_piece);
    ::close(from);
    if (err == 0 && ::fsync(to) != 0) err = errno;
    if (::close(to) != 0 && err == 0) err = errno;
    if (err == 0)
        ::unlinkat(out.folder, out.temporary_name.c_str(), 0);
    out.temporary = OutputFile::Temporary::NONE;  // gone, or kept
    return err;
}

// Takes the identity of the file `st` it replaces; false when its owner or group cannot be given.
bool take_identity(int fd, const struct stat& st, int& err) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) return false;
    if (::fchmod(fd, st.st_mode & PERMISSION_BITS) != 0) err = errno;
    return true;
}

}  // namespace

Status OutputFile::commit() {
    int err = 0;
    if (temporary == Temporary::NONE) {
        err = ::close(fd) == 0 ? 0 : errno;
        fd = -1;
        return err == 0 ? Status() : system_failure(err);
    }
    if (temporary == Temporary::SCRATCH) {
        // The finished bytes go into the target, emptied only now. The target's folder takes no new name,
        // so meanwhile they keep one in the scratch file's folder where they can.
        // A copy that fails once the target is emptied leaves them under that name.
        const std::string kept = keep_scratch(*this);
        bool emptied = false;
        if (::ftruncate(target_fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
            err = errno;
        } else {
            emptied = true;
            err = copy_all(fd, target_fd, after_in_place_piece);
        }
        if (err == 0 && ::fsync(target_fd) != 0) err = errno;
        if (err == 0) {
            made_target = false;  // it is the output now
            if (::close(std::exchange(target_fd, -1)) != 0) err = errno;
        }
        if (!kept.empty() && (err == 0 || !emptied)) ::unlinkat(scratch_home.fd, kept.c_str(), 0);
        abandon();  // on a failure, also removes a target made at open
        return err == 0 ? Status() : system_failure(err);
    }

    // A new name is linked straight to the finished file; an existing one is replaced below.
    if (!target) {
        err = link_temporary(*this, name);
        if (err == 0 && temporary == Temporary::NAMED) temporary = Temporary::NONE;
        if (err != EEXIST) {
            abandon();
            return err == 0 ? Status() : system_failure(err);
        }
        err = 0;
    }
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
        // The file it was to replace may have gone meanwhile.
        if (err == ENOENT) err = link_temporary(*this, name);
        if (err == 0 && temporary == Temporary::NAMED) temporary = Temporary::NONE;
        abandon();
        return err == 0 ? Status() : system_failure(err);
    }
    if (S_ISLNK(st.st_mode))
        err = ELOOP;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (S_ISREG(st.st_mode))
        err = probe_writable(folder, name);
    if (err != 0) {
        abandon();
        return system_failure(err);
    }

    bool in_place = false;
    if (S_ISREG(st.st_mode)) {
        if (replace == Replace::BY_RENAME) {
            // Best effort: only the owner (or root) can hand the file back; the bits matter more.
            [[maybe_unused]] const int ignored = ::fchown(fd, st.st_uid, st.st_gid);
            if (::fchmod(fd, st.st_mode & PERMISSION_BITS) != 0) err = errno;
        } else {
            // A rename would give the target's other names the old content, or a new owner or group.
            in_place = st.st_nlink > 1 || !take_identity(fd, st, err);
        }
        if (err == 0 && !in_place && ::fsync(fd) != 0) err = errno;
    }
    if (err == 0 && !in_place) {
        err = rename_over_target(*this);
        // A folder may refuse the rename (sticky, and the target another user's) where a plain write
        // into the file is allowed.
        if ((err == EPERM || err == EACCES) && replace == Replace::KEEP_IDENTITY) {
            in_place = true;
            err = 0;
        }
    }
    if (err == 0 && in_place) err = copy_in_place(*this);
    if (err == 0 && ::close(fd) != 0)
        err = errno;
    else if (err != 0)
        ::close(fd);
    fd = -1;
    abandon();
    return err == 0 ? Status() : system_failure(err);
}

int OutputFile::open_for_reading() const {
    if (temporary == Temporary::UNNAMED || temporary == Temporary::SCRATCH) return ::open(descriptor_path(fd).c_str(), O_RDONLY | O_CLOEXEC);
    if (temporary == Temporary::NAMED)
        return ::openat(folder, temporary_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return ::open(descriptor_path(fd).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// ---- Scratch files

namespace {

// An unnamed file in `folder` open for reading and writing, or a hidden one whose name is removed at once;
// -1 with errno when neither can be made.
int open_scratch_in(int folder) {
    int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, PRIVATE_MODE);
    if (fd >= 0 || !unnamed_unsupported(errno)) return fd;
    for (int i = 0; i < TEMP_ATTEMPTS; ++i) {
        const std::string name = hidden_name("scratch");
        fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, PRIVATE_MODE);
        if (fd >= 0) {
            ::unlinkat(folder, name.c_str(), 0);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

zomu_core::Result<ScratchFile> ScratchFile::open(int folder) {
    ScratchFile scratch;
    scratch.fd = folder >= 0 ? open_scratch_in(folder) : -1;
    int err = errno;
    if (scratch.fd >= 0) {
        scratch.home = FolderHandle(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
        return scratch;
    }
    const char* tmpdir = std::getenv("TMPDIR");
    for (const char* place : {tmpdir, "/tmp"}) {
        if (place == nullptr || *place == '\0') continue;
        FolderHandle other(open_folder_path(place));
        if (other.fd < 0) continue;
        scratch.fd = open_scratch_in(other.fd);
        if (scratch.fd >= 0) {
            scratch.home = std::move(other);
            return scratch;
        }
    }
    return system_failure(err);
}

Status ScratchFile::write(zomu_core::ByteView piece) {
    if (const int err = write_all(fd, piece)) return system_failure(err);
    size += piece.size();
    return std::monostate{};
}

zomu_core::ReadAt ScratchFile::reader() const {
    return file_reader(fd, "write error: ");
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : fd(std::exchange(other.fd, -1)), size(std::exchange(other.size, 0)), home(std::move(other.home)) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
        size = std::exchange(other.size, 0);
        home = std::move(other.home);
    }
    return *this;
}

ScratchFile::~ScratchFile() {
    if (fd >= 0) ::close(fd);
}

zomu_core::ReadAt file_reader(int fd, std::string prefix) {
    return [fd, prefix = std::move(prefix)](std::uint64_t offset, std::span<std::uint8_t> out) {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw JobFailure(prefix + system_text(errno));
            if (n == 0) throw JobFailure(prefix + FILE_CHANGED);
            done += static_cast<std::size_t>(n);
        }
    };
}

// ---- The job's single output

zomu_core::Result<OutputFile> open_single_output(const std::string& path, FolderHandle& folder,
                                                 std::uint64_t space_needed) {
    // A link at the output's name is followed as a plain write would follow it, but only the user's own:
    // a link someone else planted beside the input must not redirect the user's write.
    std::string target = path;
    int links = 0;
    for (struct stat st{}; ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode);) {
        if (st.st_uid != ::geteuid() || ++links > MAX_LINKS) return system_failure(ELOOP);
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size()) break;  // let the write itself fail
        link.resize(static_cast<std::size_t>(n));
        target = link.starts_with('/') ? link : folder_of(target) + "/" + link;
    }

    const SlashSplit split = split_at_last_slash(target);
    if (split.name.empty()) {
        // No name to replace ("" or a path ending in "/"): the plain write gives the failure.
        OutputFile out;
        out.replace = Replace::KEEP_IDENTITY;
        out.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, NEW_FILE_MODE);
        if (out.fd < 0) return system_failure(errno);
        return out;
    }
    folder = FolderHandle(open_folder_path(folder_of(target)));
    if (folder.fd < 0) return system_failure(errno);
    if (space_needed > 0) {
        const Status space = check_free_space(folder.fd, space_needed);
        if (std::holds_alternative<zomu_core::Failure>(space)) return std::get<zomu_core::Failure>(space);
    }
    return OutputFile::open(folder.fd, std::string(split.name), Replace::KEEP_IDENTITY);
}

Status replace_file(const std::string& path, zomu_core::ByteView data,
                    const std::function<void()>& between_pieces) {
    FolderHandle folder;
    auto opened = open_single_output(path, folder);
    if (auto* failure = std::get_if<zomu_core::Failure>(&opened)) return std::move(*failure);
    OutputFile& out = std::get<OutputFile>(opened);
    if (!between_pieces) {
        const Status written = out.write(data);
        if (std::holds_alternative<zomu_core::Failure>(written)) return written;
        return out.commit();
    }
    for (std::size_t at = 0; at < data.size(); at += WRITE_PIECE) {
        between_pieces();
        const Status written = out.write(data.subspan(at, std::min(WRITE_PIECE, data.size() - at)));
        if (std::holds_alternative<zomu_core::Failure>(written)) return written;
    }
    return out.commit();
}

// ---- Free space

std::uint64_t bytes_needed(const SpaceNeeded& need) {
    return need.content * (need.staged_bundle ? 2 : 1) + need.decrypted_archive;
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
