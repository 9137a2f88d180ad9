#pragma once
// Whole-file reads for the jobs, and what tells a file changed from the file a look found. Every failure
// comes back as a Failure carrying the operating system's description of it ("No such file or directory"),
// ready to be placed in a job's error text; nothing here throws except std::bad_alloc (and what a caller's
// callback throws).

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "errors.h"
#include "fd.h"
#include "zomu_core.h"

namespace zomu_gui {

// A regular file opened for reading, and what a look at it found.
struct OpenFile {
    Fd fd;
    struct stat st {};
};

// Opens `name` in the open folder `folder` (AT_FDCWD: `name` is a path), links followed, as the regular
// file it must be. A named pipe never blocks the open (O_NONBLOCK changes nothing for a regular file);
// anything but a regular file fails with NOT_A_REGULAR_FILE.
Result<OpenFile> open_regular_file(int folder, const char* name);
// open_regular_file of the path `path`.
Result<OpenFile> open_regular_file(const std::string& path);

// Which file a look found and what it held then: a file is the one the walk saw only while all of this
// stays the same. A write moves the modification time, a rename over the name gives another inode, and a
// change of the metadata moves the change time.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_s = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_s = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity identity_of(const struct stat& st);

// Whether the open file `fd` is still the file that `seen` describes, or the system's failure when it cannot
// be looked at.
zomu_core::Result<bool> is_unchanged(int fd, const FileIdentity& seen);

// The most bytes held for all the files of one job that report a size of 0 (pseudo-files such as those in
// /proc, whose size says nothing of what they hold): such files are read whole when first opened.
inline constexpr std::uint64_t UNSIZED_BUDGET = std::uint64_t{16} << 20;

// Everything the open file `fd` yields from where it stands to its end, taken from `budget`; EFBIG ("File
// too large") when more than `budget` bytes come, or the errno of the read that failed.
SysResult<zomu_core::Bytes> read_unsized(int fd, std::uint64_t& budget);

// Exactly the `seen.size` bytes of the open file `fd` from its start, when the file is still the one that
// `seen` describes once they are read; nothing when it ended early or changed. `between_pieces` is called
// as read_regular_file calls it.
zomu_core::Result<std::optional<zomu_core::Bytes>> read_unchanged(
    int fd, const FileIdentity& seen, const std::function<void()>& between_pieces = nullptr);

// The whole content of the regular file at `path`, links followed. A path that is not a regular file
// fails with NOT_A_REGULAR_FILE without ever blocking on it. `between_pieces`, when given, is called
// before each piece of at most READ_PIECE bytes is read; whatever it throws passes through.
zomu_core::Result<zomu_core::Bytes> read_regular_file(const std::string& path,
                                                      const std::function<void()>& between_pieces = nullptr);
// Small enough that a job reading a large file whole sees the window's request and counts its progress
// many times a second.
inline constexpr std::size_t READ_PIECE = std::size_t{1} << 20;

}  // namespace zomu_gui
