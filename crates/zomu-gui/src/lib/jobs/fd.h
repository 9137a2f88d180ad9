#pragma once
// The descriptor primitives that the jobs' files are built on: the one owner of an open descriptor, the
// calls that open and change one, and the loops that reading, writing and copying need. Together with
// sys_calls.h (the calls on names in folders) this is the descriptor layer: errno is read there and
// nowhere else. A call whose caller decides by the code comes back as a SysResult (its SystemError keeps
// the errno); the loops give the one Failure shape, carrying the system's description of what failed
// ("No space left on device").

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "errors.h"
#include "zomu_core.h"

namespace zomu_gui {

// An open descriptor, closed at the end of its scope; -1 when it holds none.
class Fd {
   public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor now; the failure the close reports (a write that could not be made, say).
    Status close();

   private:
    int fd_ = -1;
};

// The mode of a file of the job's own whose content no one else may see: a scratch file, and the
// temporary of a replacement until it is given the replaced file's bits.
inline constexpr mode_t PRIVATE_MODE = 0600;

// openat(folder, name, flags, mode): `name` in the open folder `folder`, or the path `name` when `folder`
// is AT_FDCWD. O_CLOEXEC is the caller's to give, as every other flag.
SysResult<Fd> open_at(int folder, const char* name, int flags, mode_t mode = 0);

// The folder `path`, opened only to be named by the *at calls, following links as any path the user gave
// is followed.
SysResult<Fd> open_folder(const std::string& path);

// A second descriptor of the open file `fd`, for an owner of its own.
SysResult<Fd> duplicate(int fd);

// What fstat says of the open file `fd`.
SysResult<struct stat> look_at_open(int fd);

// Sets the permission bits of the open file `fd` to `mode`.
SysStatus change_mode(int fd, mode_t mode);

// Empties the open file `fd`.
SysStatus truncate_to_empty(int fd);

// Moves the offset of the open file `fd` back to its start.
SysStatus seek_to_start(int fd);

// The path through which the open file `fd` can be linked or opened again, an unnamed one included.
std::string descriptor_path(int fd);

// Whether an O_TMPFILE failure `err` means that the file system has no unnamed files (rather than that the
// folder refuses new files of any kind).
bool no_unnamed_files(int err);

// A reader of the open file `fd` for the codec. A failure, or a file shorter than asked (FILE_CHANGED),
// throws JobFailure with the text `wrap` makes of it.
zomu_core::ReadAt file_reader(int fd, Failure (*wrap)(const Failure&));

// Writes all of `data` to `fd`.
Status write_all(int fd, zomu_core::ByteView data);

// Copies everything `from` holds from where it stands into `to`; `each`, when given, is called after every
// piece.
Status copy_all(int from, int to, void (*each)() = nullptr);

// Copies the `length` bytes of `from` at `offset` into `to`, in pieces; `each` sees the length of every
// piece once it is written (and may throw to stop the copy). A source that ends before the range does fails
// with EIO.
Status copy_range(int from, std::uint64_t offset, std::uint64_t length, int to,
                  const std::function<void(std::uint64_t)>& each);

// Reads what one read of `fd` gives into `out`: 0 only at the end of the file.
SysResult<std::size_t> read_some(int fd, std::span<std::uint8_t> out);

// Fills `out` from the bytes of `fd` at `offset`, as far as the file goes: the count read, fewer than asked
// only where the file ends.
zomu_core::Result<std::size_t> read_fully(int fd, std::uint64_t offset, std::span<std::uint8_t> out);

// Makes the data of `fd` durable.
Status sync(int fd);

// Makes the entries of the folder open as `folder` durable. A folder that cannot be opened for reading
// cannot be synced; its entries then reach the disk when the system writes them back.
Status sync_folder(int folder);

// ENOSPC when the file system holding the open folder `folder` has fewer than `bytes` free for the job's
// user (f_bavail × f_frsize); success when it has enough, or when the free space cannot be learnt (the
// writes themselves then decide).
Status check_free_space(int folder, std::uint64_t bytes);

}  // namespace zomu_gui
