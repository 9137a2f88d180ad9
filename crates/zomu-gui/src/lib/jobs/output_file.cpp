// The writer of every output: a temporary in the target's folder that takes the target's name at the end,
// or the finished bytes copied into the target where a rename would not keep it.
#include "output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "paths.h"
#include "sys_calls.h"
#include "test_hooks.h"

namespace zomu_gui {

void (*after_temporary_opens)(int fd) = nullptr;
void (*after_in_place_piece)() = nullptr;

namespace {

constexpr int MAX_LINKS = 40;  // as the kernel's own limit on links followed in one lookup
constexpr mode_t PERMISSION_BITS = 07777;
constexpr mode_t NEW_FILE_MODE = 0666;  // less the umask, as a plain write creates a file

// Whether unnamed temporaries can be named: that goes through /proc.
bool can_name_unnamed() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// Opens a new hidden file named after `name` in `folder`, its name going to `temp`.
Result<Fd> open_named_temporary(int folder, const std::string& name, mode_t mode, std::string& temp) {
    for (int i = 0; i < NAME_ATTEMPTS; ++i) {
        temp = hidden_name(name);
        SysResult<Fd> fd =
            open_at(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        const SystemError* error = error_of(fd);
        if (error == nullptr || error->code != EEXIST) return as_result(std::move(fd));
    }
    return system_failure(EEXIST);
}

// Whether the file `name` in `folder` may be written by this process: what a plain write would check first.
Status probe_writable(int folder, const std::string& name) {
    const SysResult<Fd> fd = open_at(folder, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (const SystemError* error = error_of(fd)) return error->failure();
    return std::monostate{};
}

// Opens `name` in `folder` for writing as a plain write does, emptying it when `empty`.
Result<Fd> open_for_writing(int folder, const std::string& name, bool empty) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | (empty ? O_TRUNC : 0);
    return as_result(open_at(folder, name.c_str(), flags, NEW_FILE_MODE));
}

// Whether a failure of a rename says that the folder refuses it (sticky, and the target another user's),
// where a plain write into the file may still be allowed.
bool refused(int err) {
    return err == EPERM || err == EACCES;
}

}  // namespace

// ---- Opening

Result<OutputFile> OutputFile::open(int folder, std::string name, Replace replace) {
    OutputFile out;
    auto own = duplicate(folder);
    if (const SystemError* error = error_of(own)) return error->failure();
    out.folder_ = std::move(std::get<Fd>(own));
    out.name_ = std::move(name);
    out.replace_ = replace;
    if (replace == Replace::KEEP_IDENTITY) {
        const Status looked = out.look_at_target();
        if (const Failure* failure = failure_of(looked)) return *failure;
        if (out.fd_) return out;  // no regular file: written into as it is
    }
    const Status temporary = out.open_temporary();
    if (const Failure* failure = failure_of(temporary)) {
        // Where no temporary can be made, the single output goes into its target as a plain write would,
        // which fails where that write would fail.
        if (replace == Replace::BY_RENAME) return *failure;
        const Status direct = out.open_without_temporary();
        if (const Failure* direct_failure = failure_of(direct)) return *direct_failure;
    }
    if (after_temporary_opens != nullptr) after_temporary_opens(out.out_fd());
    return out;
}

Status OutputFile::look_at_target() {
    const int folder = folder_.get();
    const SysResult<struct stat> looked = look_at(folder, name_.c_str(), false);
    if (error_of(looked) != nullptr) return std::monostate{};
    const struct stat& st = std::get<struct stat>(looked);
    // Folders, pipes and devices are left to the plain write: it fails on a folder, and a pipe or device
    // must be written into, not replaced by a regular file.
    if (!S_ISREG(st.st_mode)) {
        auto target = open_for_writing(folder, name_, true);
        if (const Failure* failure = failure_of(target)) return *failure;
        fd_ = std::move(std::get<Fd>(target));
        return std::monostate{};
    }
    // A file that may not be written must not be replaced either.
    const Status writable = probe_writable(folder, name_);
    if (failure_of(writable) == nullptr) target_ = st;
    return writable;
}

Status OutputFile::open_temporary() {
    const int folder = folder_.get();
    const mode_t mode = target_ ? PRIVATE_MODE : NEW_FILE_MODE;
    Failure no_temporary = system_failure(ENOENT);
    bool unnamed_unsupported = true;
    if (can_name_unnamed()) {
        SysResult<Fd> unnamed = open_at(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        const SystemError* error = error_of(unnamed);
        if (error == nullptr) {
            fd_ = std::move(std::get<Fd>(unnamed));
            temporary_ = Temporary::UNNAMED;
            return std::monostate{};
        }
        unnamed_unsupported = no_unnamed_files(error->code);
        no_temporary = error->failure();
    }
    if (!unnamed_unsupported) return no_temporary;
    auto named = open_named_temporary(folder, name_, mode, temporary_name_);
    if (const Failure* failure = failure_of(named)) return *failure;
    fd_ = std::move(std::get<Fd>(named));
    temporary_ = Temporary::NAMED;
    return std::monostate{};
}

Status OutputFile::open_without_temporary() {
    // The target is emptied only at commit: until then the bytes wait in a scratch file elsewhere, so a job
    // that fails midway leaves the target as it was.
    auto target = open_for_writing(folder_.get(), name_, false);
    if (const Failure* failure = failure_of(target)) return *failure;
    target_fd_ = std::move(std::get<Fd>(target));
    made_target_ = !target_;
    auto scratch = ScratchFile::open(folder_.get());
    if (auto* made = std::get_if<ScratchFile>(&scratch)) {
        scratch_ = std::move(*made);
        temporary_ = Temporary::SCRATCH;
        return std::monostate{};
    }
    // Nowhere else to wait: written in place.
    if (Status emptied = as_result(truncate_to_empty(target_fd_.get())); failure_of(emptied)) return emptied;
    fd_ = std::move(target_fd_);
    made_target_ = false;
    return std::monostate{};
}

namespace {

// The path that a link at `path` leads to, as a plain write would follow it, but only through links the
// job's user owns: a link someone else planted beside the input must not redirect the user's write.
Result<std::string> follow_own_links(const std::string& path) {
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
    return target;
}

}  // namespace

Result<OutputFile> OutputFile::open_single(const std::string& path, Fd* folder) {
    auto followed = follow_own_links(path);
    if (const Failure* failure = failure_of(followed)) return *failure;
    const std::string& target = std::get<std::string>(followed);
    const SlashSplit split = split_at_last_slash(target);
    if (split.name.empty()) {
        // No name to replace ("" or a path ending in "/"): the plain write gives the failure.
        OutputFile out;
        out.replace_ = Replace::KEEP_IDENTITY;
        auto fd = open_at(AT_FDCWD, target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK,
                          NEW_FILE_MODE);
        if (const SystemError* error = error_of(fd)) return error->failure();
        out.fd_ = std::move(std::get<Fd>(fd));
        return out;
    }
    auto opened_folder = open_folder(folder_of(target));
    if (const SystemError* error = error_of(opened_folder)) return error->failure();
    const Fd& here = std::get<Fd>(opened_folder);
    auto out = open(here.get(), std::string(split.name), Replace::KEEP_IDENTITY);
    if (folder != nullptr) *folder = std::move(std::get<Fd>(opened_folder));
    return out;
}

// ---- Writing

OutputFile::OutputFile(OutputFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      replace_(other.replace_),
      fd_(std::move(other.fd_)),
      temporary_(std::exchange(other.temporary_, Temporary::NONE)),
      temporary_name_(std::move(other.temporary_name_)),
      target_(other.target_),
      target_fd_(std::move(other.target_fd_)),
      made_target_(other.made_target_),
      scratch_(std::move(other.scratch_)) {
    other.scratch_.reset();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        abandon();
        folder_ = std::move(other.folder_);
        name_ = std::move(other.name_);
        replace_ = other.replace_;
        fd_ = std::move(other.fd_);
        temporary_ = std::exchange(other.temporary_, Temporary::NONE);
        temporary_name_ = std::move(other.temporary_name_);
        target_ = other.target_;
        target_fd_ = std::move(other.target_fd_);
        made_target_ = other.made_target_;
        scratch_ = std::move(other.scratch_);
        other.scratch_.reset();
    }
    return *this;
}

OutputFile::~OutputFile() {
    abandon();
}

void OutputFile::abandon() noexcept {
    fd_ = Fd();
    scratch_.reset();
    if (temporary_ == Temporary::NAMED) ::unlinkat(folder_.get(), temporary_name_.c_str(), 0);
    if (target_fd_) {
        // A target this output made is removed again, as long as the name still holds that very file.
        struct stat made {
        }, named{};
        if (made_target_ && ::fstat(target_fd_.get(), &made) == 0 &&
            ::fstatat(folder_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            made.st_dev == named.st_dev && made.st_ino == named.st_ino)
            ::unlinkat(folder_.get(), name_.c_str(), 0);
        target_fd_ = Fd();
    }
    temporary_ = Temporary::NONE;
}

Status OutputFile::write(zomu_core::ByteView piece) {
    if (scratch_) return scratch_->write(piece);
    return write_all(fd_.get(), piece);
}

Status OutputFile::copy_from(int from, std::uint64_t offset, std::uint64_t length,
                             const std::function<void(std::uint64_t)>& each) {
    return copy_range(from, offset, length, out_fd(), each);
}

Result<Fd> OutputFile::open_for_reading() const {
    if (temporary_ == Temporary::NAMED)
        return as_result(open_at(folder_.get(), temporary_name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    const int flags = O_RDONLY | O_CLOEXEC | (temporary_ == Temporary::NONE ? O_NONBLOCK : 0);
    return as_result(open_at(AT_FDCWD, descriptor_path(out_fd()).c_str(), flags));
}

// ---- Committing

Status OutputFile::commit() {
    const Status done = finish();
    abandon();
    return done;
}

Status OutputFile::finish() {
    if (temporary_ == Temporary::NONE) return fd_.close();
    if (temporary_ == Temporary::SCRATCH) return copy_scratch_in();
    // A new name is linked straight to the finished file; an existing one is replaced below.
    if (!target_) {
        const Result<bool> linked = link_new_name();
        if (const Failure* failure = failure_of(linked)) return *failure;
        if (std::get<bool>(linked)) return std::monostate{};
    }
    const SysResult<struct stat> looked = look_at(folder_.get(), name_.c_str(), false);
    if (const SystemError* error = error_of(looked)) {
        if (error->code != ENOENT) return error->failure();
        // The file it was to replace has gone meanwhile.
        const Result<bool> linked = link_new_name();
        if (const Failure* failure = failure_of(linked)) return *failure;
        if (!std::get<bool>(linked)) return system_failure(EEXIST);
        return std::monostate{};
    }
    const struct stat& st = std::get<struct stat>(looked);
    if (S_ISLNK(st.st_mode)) return system_failure(ELOOP);
    if (S_ISDIR(st.st_mode)) return system_failure(EISDIR);
    if (!S_ISREG(st.st_mode)) {
        const Result<bool> renamed = rename_over_target();
        if (const Failure* failure = failure_of(renamed)) return *failure;
        return std::get<bool>(renamed) ? fd_.close() : copy_in_place();
    }
    return replace_regular(st);
}

Status OutputFile::replace_regular(const struct stat& st) {
    if (Status writable = probe_writable(folder_.get(), name_); failure_of(writable)) return writable;
    bool in_place = false;
    if (replace_ == Replace::BY_RENAME) {
        // Best effort: only the owner (or root) can hand the file back; the bits matter more.
        [[maybe_unused]] const int ignored = ::fchown(fd_.get(), st.st_uid, st.st_gid);
    } else {
        // A rename would give the target's other names the old content, or a new owner or group.
        in_place = st.st_nlink > 1 || ::fchown(fd_.get(), st.st_uid, st.st_gid) != 0;
    }
    if (!in_place) {
        const mode_t bits = st.st_mode & PERMISSION_BITS;
        if (Status set = as_result(change_mode(fd_.get(), bits)); failure_of(set)) return set;
        if (Status synced = sync(fd_.get()); failure_of(synced)) return synced;
        const Result<bool> renamed = rename_over_target();
        if (const Failure* failure = failure_of(renamed)) return *failure;
        if (std::get<bool>(renamed)) return fd_.close();
    }
    return copy_in_place();
}

Result<bool> OutputFile::link_temporary(const std::string& as) {
    const int folder = folder_.get();
    const bool unnamed = temporary_ == Temporary::UNNAMED;
    const SysStatus linked = unnamed ? link_open_file(fd_.get(), folder, as.c_str())
                                     : rename_new(folder, temporary_name_.c_str(), as.c_str());
    const SystemError* error = error_of(linked);
    if (error == nullptr) return true;
    if (error->code == EEXIST) return false;
    if (unnamed || (error->code != EINVAL && error->code != ENOSYS)) return error->failure();
    // A file system without RENAME_NOREPLACE: look first (another process may win the race; so be it).
    if (std::holds_alternative<struct stat>(look_at(folder, as.c_str(), false))) return false;
    const Status renamed = as_result(rename_over(folder, temporary_name_.c_str(), as.c_str()));
    if (const Failure* failure = failure_of(renamed)) return *failure;
    return true;
}

Result<bool> OutputFile::link_new_name() {
    const Result<bool> linked = link_temporary(name_);
    if (temporary_ == Temporary::NAMED && failure_of(linked) == nullptr && std::get<bool>(linked))
        temporary_ = Temporary::NONE;  // the temporary's name is gone: it is the target now
    if (const Failure* failure = failure_of(linked)) return *failure;
    if (std::get<bool>(linked)) {
        const Status closed = fd_.close();
        if (const Failure* failure = failure_of(closed)) return *failure;
    }
    return linked;
}

Result<bool> OutputFile::rename_over_target() {
    // Under a hidden name first: the rename over the target is then the one step that replaces it.
    if (temporary_ == Temporary::UNNAMED) {
        std::string hidden;
        Result<bool> linked = false;
        for (int i = 0; i < NAME_ATTEMPTS && failure_of(linked) == nullptr && !std::get<bool>(linked); ++i) {
            hidden = hidden_name(name_);
            linked = link_temporary(hidden);
        }
        if (const Failure* failure = failure_of(linked)) return *failure;
        if (!std::get<bool>(linked)) return system_failure(EEXIST);
        temporary_ = Temporary::NAMED;
        temporary_name_ = std::move(hidden);
    }
    const SysStatus renamed = rename_over(folder_.get(), temporary_name_.c_str(), name_.c_str());
    if (const SystemError* error = error_of(renamed)) {
        // The single output may still be written into its target where the folder refuses the rename;
        // the temporary stays for that copy.
        if (refused(error->code) && replace_ == Replace::KEEP_IDENTITY) return false;
        return error->failure();
    }
    temporary_ = Temporary::NONE;
    return true;
}

Status OutputFile::keep_finished_bytes() {
    std::string kept;
    Result<bool> linked = false;
    for (int k = 1; k <= NAME_ATTEMPTS && failure_of(linked) == nullptr && !std::get<bool>(linked); ++k) {
        kept = kept_name(name_, k);
        linked = link_temporary(kept);
    }
    if (const Failure* failure = failure_of(linked)) return *failure;
    if (!std::get<bool>(linked)) return system_failure(EEXIST);
    temporary_ = Temporary::NAMED;
    temporary_name_ = std::move(kept);
    if (Status synced = sync(fd_.get()); failure_of(synced)) return synced;
    return sync_folder(folder_.get());
}

Status OutputFile::copy_in_place() {
    if (Status kept = keep_finished_bytes(); failure_of(kept)) return kept;
    auto from = open_at(folder_.get(), temporary_name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (const SystemError* error = error_of(from)) return error->failure();
    auto to = open_for_writing(folder_.get(), name_, true);
    if (const Failure* failure = failure_of(to)) return *failure;
    // From here the target is emptied: should the copy fail, the whole new content stays under its name.
    temporary_ = Temporary::NONE;
    Fd& target = std::get<Fd>(to);
    Status copied = copy_all(std::get<Fd>(from).get(), target.get(), after_in_place_piece);
    if (failure_of(copied) == nullptr) copied = sync(target.get());
    const Status closed = target.close();
    if (failure_of(copied) == nullptr) copied = closed;
    if (failure_of(copied) != nullptr) return copied;
    ::unlinkat(folder_.get(), temporary_name_.c_str(), 0);
    return fd_.close();
}

Status OutputFile::copy_scratch_in() {
    // The target's folder takes no new name, so meanwhile the bytes keep one in the scratch file's folder
    // where they can; a copy that fails once the target is emptied leaves them under that name.
    const Result<std::string> kept = scratch_->keep_as(name_);
    const std::string* kept_name = std::get_if<std::string>(&kept);
    SysStatus ready = truncate_to_empty(target_fd_.get());
    if (error_of(ready) == nullptr) ready = seek_to_start(scratch_->fd());
    if (const SystemError* error = error_of(ready)) {
        if (kept_name != nullptr) scratch_->forget(*kept_name);
        return error->failure();
    }
    Status copied = copy_all(scratch_->fd(), target_fd_.get(), after_in_place_piece);
    if (failure_of(copied) == nullptr) copied = sync(target_fd_.get());
    if (failure_of(copied) != nullptr) return copied;
    made_target_ = false;  // it is the output now
    const Status closed = target_fd_.close();
    if (failure_of(closed) != nullptr) return closed;
    if (kept_name != nullptr) scratch_->forget(*kept_name);
    return std::monostate{};
}

// ---- The job's single output

PendingOutput::PendingOutput(const std::string& path) {
    auto opened_out = OutputFile::open_single(path, &folder_);
    if (const Failure* failure = failure_of(opened_out))
        failure_ = *failure;
    else
        out_.emplace(std::move(std::get<OutputFile>(opened_out)));
}

Status PendingOutput::write(zomu_core::ByteView piece) {
    if (!out_) return std::monostate{};
    Status written = out_->write(piece);
    if (const Failure* failure = failure_of(written)) {
        failure_ = *failure;
        out_.reset();
    }
    return written;
}

Status PendingOutput::commit() {
    if (failure_) return *failure_;
    Status committed = out_->commit();
    out_.reset();
    return committed;
}

// ---- Whole outputs

Status replace_file(const std::string& path, const std::function<Status(OutputFile&)>& fill) {
    auto opened_out = OutputFile::open_single(path);
    if (const Failure* failure = failure_of(opened_out)) return *failure;
    OutputFile& out = std::get<OutputFile>(opened_out);
    if (Status filled = fill(out); failure_of(filled)) return filled;
    return out.commit();
}

Status replace_file(const std::string& path, zomu_core::ByteView data) {
    return replace_file(path, [data](OutputFile& out) { return out.write(data); });
}

std::uint64_t bytes_needed(std::uint64_t content, bool staged_bundle) {
    return content * (staged_bundle ? 2 : 1);
}

}  // namespace zomu_gui
