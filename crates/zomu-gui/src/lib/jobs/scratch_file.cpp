// Unnamed files of the job's own.
#include "scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "paths.h"
#include "sys_calls.h"

namespace zomu_gui {
namespace {

// An unnamed file in `folder` open for reading and writing, or a hidden one whose name is removed at once.
Result<Fd> open_scratch_in(int folder) {
    // O_EXCL is left out on purpose of keep_as: with O_TMPFILE it would forbid linking the file to
    // a name later.
    SysResult<Fd> unnamed = open_at(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, PRIVATE_MODE);
    // Success and ordinary errors both return here; only an error that no_unnamed_files recognises
    // leads on to the named file.
    if (const SystemError* error = error_of(unnamed); error == nullptr || !no_unnamed_files(error->code))
        return as_result(std::move(unnamed));
    for (int i = 0; i < NAME_ATTEMPTS; ++i) {
        const std::string name = hidden_name("scratch");
        // O_EXCL guarantees that this call created the file, so the unlink below cannot remove
        // somebody else's.
        SysResult<Fd> named =
            open_at(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, PRIVATE_MODE);
        const SystemError* error = error_of(named);
        if (error == nullptr) {
            ::unlinkat(folder, name.c_str(), 0);
            return std::move(std::get<Fd>(named));
        }
        if (error->code != EEXIST) return error->failure();
    }
    return system_failure(EEXIST);
}

}  // namespace

Result<ScratchFile> ScratchFile::open(int folder) {
    ScratchFile scratch;
    // The first failure to make a file is the one reported, so trouble in the caller's folder is
    // not hidden by a later one in a fallback place.
    std::optional<Failure> first;
    if (folder >= 0) {
        auto made = open_scratch_in(folder);
        if (auto* fd = std::get_if<Fd>(&made)) {
            scratch.fd_ = std::move(*fd);
            // A duplicate lets the scratch file keep its folder independently of the caller's
            // descriptor. If duplicating fails the file still works, but keep_as then answers
            // EBADF.
            if (auto home = duplicate(folder); auto* own = std::get_if<Fd>(&home))
                scratch.home_ = std::move(*own);
            return scratch;
        }
        first = std::get<Failure>(made);
    }
    const char* tmpdir = std::getenv("TMPDIR");
    for (const char* place : {tmpdir, "/tmp"}) {
        if (place == nullptr || *place == '\0') continue;
        auto other = open_folder(place);
        auto* home = std::get_if<Fd>(&other);
        if (home == nullptr) continue;
        auto made = open_scratch_in(home->get());
        if (auto* fd = std::get_if<Fd>(&made)) {
            scratch.fd_ = std::move(*fd);
            scratch.home_ = std::move(*home);
            return scratch;
        }
        if (!first) first = std::get<Failure>(made);
    }
    // ENOENT is left for the case where no place could even be opened, since those misses are not
    // recorded.
    return first.value_or(system_failure(ENOENT));
}

Status ScratchFile::write(zomu_core::ByteView piece) {
    const Status written = write_all(fd_.get(), piece);
    // A failed write leaves size_ alone, so it counts only pieces written whole.
    if (failure_of(written) == nullptr) size_ += piece.size();
    return written;
}

zomu_core::ReadAt ScratchFile::reader() const {
    return file_reader(fd_.get(), write_error);
}

Result<std::string> ScratchFile::keep_as(const std::string& name) {
    if (!home_) return system_failure(EBADF);
    for (int k = 1; k <= NAME_ATTEMPTS; ++k) {
        std::string kept = kept_name(name, k);
        const SysStatus linked = link_open_file(fd_.get(), home_.get(), kept.c_str());
        const SystemError* error = error_of(linked);
        if (error == nullptr) {
            // The file's bytes are synced before the folder that holds the new name; if either
            // step fails the name is removed, so a name that is returned has passed both.
            Status durable = sync(fd_.get());
            if (failure_of(durable) == nullptr) durable = sync_folder(home_.get());
            if (const Failure* failure = failure_of(durable)) {
                forget(kept);
                return *failure;
            }
            return kept;
        }
        // Only a taken name is worth another k.
        if (error->code != EEXIST) return error->failure();
    }
    return system_failure(EEXIST);
}

void ScratchFile::forget(const std::string& kept) const {
    ::unlinkat(home_.get(), kept.c_str(), 0);
}

}  // namespace zomu_gui
