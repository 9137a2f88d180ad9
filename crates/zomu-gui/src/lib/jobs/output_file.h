#pragma once
// The one writer of every output the jobs make. An output is written into a temporary in the target's
// real folder, reached through a directory descriptor, takes the target's name only once it is complete,
// and is removed on every path that does not get that far, an exception included.
//
//     FolderHandle folder = …;                      // the target's folder
//     auto out = OutputFile::open(folder.fd, "report.pdf", Replace::KEEP_IDENTITY);
//     out.write(piece) …;                           // as many pieces as there are
//     out.commit();                                 // or let it go out of scope: nothing is left behind
//
// Unnamed temporaries (O_TMPFILE) vanish with the process, even a killed one; where the file system has
// none, a named hidden temporary is used, which a killed process may leave.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "file_io.h"
#include "zomu_core.h"

namespace zomu_gui {

// An open descriptor, closed at the end of its scope.
struct FolderHandle {
    int fd = -1;

    FolderHandle() = default;
    explicit FolderHandle(int fd) : fd(fd) {}
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle();
};

// How a finished output takes the place of an existing file of its name.
enum class Replace {
    // The job's single output: renamed over the target where that keeps the target's identity (its one
    // name, owner and group); otherwise, or where the folder refuses the rename, the finished bytes are
    // copied into the target in place, opened as a plain write opens it. Before that copy begins they are
    // named ".{name}.new" (or ".{name}.new.2", …) beside the target and synced, and that name goes only
    // once the copy is complete and synced: a crash in between leaves the whole new content under it.
    KEEP_IDENTITY,
    // A bundle member: always by rename, never by writing into an existing file (which may have other
    // names outside the output folder). A link at the name is refused with ELOOP, a folder with EISDIR.
    BY_RENAME,
};

// A regular file being written to the name `name` in the folder `folder`.
struct OutputFile {
    // Opens the temporary of `name` (one component) in `folder`, which must stay open until the output is
    // committed or abandoned. A KEEP_IDENTITY output whose target exists and cannot be written fails as a
    // plain write would. One whose folder takes no temporary (read-only, or no O_TMPFILE and no room for a
    // name) opens its target as a plain write does, but without emptying it, and is written into a scratch
    // file elsewhere that is copied into the target only at commit; where not even a scratch file can be
    // made, and where the target is not a regular file, the output is written in place directly.
    static zomu_core::Result<OutputFile> open(int folder, std::string name, Replace replace);

    // Appends `piece` to the output.
    Status write(zomu_core::ByteView piece);
    // Appends `length` bytes of the open file `from`, starting at `offset`, in pieces; `each` sees the
    // length of every piece once it is written (and may throw to stop the copy).
    Status copy_from(int from, std::uint64_t offset, std::uint64_t length,
                     const std::function<void(std::uint64_t)>& each);
    // Opens the written bytes again for reading (-1 with errno when they cannot be: a target written in
    // place that may not be read).
    int open_for_reading() const;
    // Gives the written bytes the target's name. The output is finished either way: a failure leaves no
    // temporary behind and the target as it was, except where the bytes were being copied in place.
    Status commit();
    // Closes and removes the temporary; the target stays as it was. Also done at the end of the scope of
    // an output that was not committed.
    void abandon() noexcept;

    OutputFile() = default;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Where the bytes go until commit: the target itself (NONE), a temporary in the target's folder
    // (UNNAMED, NAMED), or a scratch file outside it, copied into the target at commit (SCRATCH).
    enum class Temporary { NONE, UNNAMED, NAMED, SCRATCH };

    int folder = -1;
    std::string name;
    Replace replace = Replace::BY_RENAME;
    int fd = -1;  // the temporary, or the target itself when written in place
    Temporary temporary = Temporary::NONE;
    std::string temporary_name;         // of a NAMED temporary, in `folder`
    std::optional<struct stat> target;  // the target found at open (KEEP_IDENTITY only)
    int target_fd = -1;                 // a SCRATCH output's target, open for writing but not yet emptied
    FolderHandle scratch_home;          // the folder a SCRATCH output's scratch file was made in
    bool made_target = false;           // whether that target did not exist before the output opened it
};

// The job's single output at `path`, opened for writing. A link at the output's name is followed only
// when the job's user owns it; another user's link fails with ELOOP. `folder` receives the descriptor of
// the folder the output is written in and must outlive the output. With `space_needed` above 0, a file
// system with less free space than that fails with ENOSPC before any temporary is made.
zomu_core::Result<OutputFile> open_single_output(const std::string& path, FolderHandle& folder,
                                                 std::uint64_t space_needed = 0);

// Writes `data` to `path` as the job's single output (open_single_output, the writes, commit).
// `between_pieces`, when given, is called before each WRITE_PIECE bytes are written; whatever it throws
// passes through, and the output is abandoned then.
Status replace_file(const std::string& path, zomu_core::ByteView data,
                    const std::function<void()>& between_pieces = nullptr);
inline constexpr std::size_t WRITE_PIECE = std::size_t{1} << 20;

// ---- Scratch files

// A file of the job's own without a name, for bytes that must not be seen before they are checked (a
// locked archive's plaintext before its tag is verified, a bundle before it is known to be complete). It
// vanishes when it is closed, and with the process however that ends. Where a file system has no unnamed
// files, a hidden file is made and its name removed at once.
struct ScratchFile {
    int fd = -1;
    std::uint64_t size = 0;  // bytes written so far
    FolderHandle home;       // the folder it was made in

    // A scratch file on the file system of the open folder `folder`; where none can be made there, in
    // $TMPDIR or /tmp.
    static zomu_core::Result<ScratchFile> open(int folder);
    // Appends `piece`.
    Status write(zomu_core::ByteView piece);
    // Reads what was written, from any offset below `size`.
    zomu_core::ReadAt reader() const;

    ScratchFile() = default;
    ScratchFile(ScratchFile&& other) noexcept;
    ScratchFile& operator=(ScratchFile&& other) noexcept;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile();
};

// A reader of the open file `fd`; a failure throws JobFailure with `prefix` followed by the system's
// description (or, for a file shorter than asked, FILE_CHANGED).
zomu_core::ReadAt file_reader(int fd, std::string prefix);

// ---- Free space

// What a restore will write before it is done, in bytes: the content (twice when a bundle is first
// staged whole in an unnamed temporary, then copied out member by member), plus the decrypted archive
// when a locked archive is opened into a temporary first.
struct SpaceNeeded {
    std::uint64_t content = 0;
    bool staged_bundle = false;
    std::uint64_t decrypted_archive = 0;  // 0 when not locked, or when decrypted in memory
};
std::uint64_t bytes_needed(const SpaceNeeded& need);

// ENOSPC when the file system holding the open folder `folder` has fewer than `bytes` free for the job's
// user (f_bavail × f_frsize); success when it has enough, or when the free space cannot be learnt (the
// writes themselves then decide).
Status check_free_space(int folder, std::uint64_t bytes);

// The folder `path`, opened only to be named by the *at calls, following links as any path the user gave
// is followed; -1 with errno on failure.
int open_folder_path(const std::string& path);

// ---- Test hooks

// Called right after an output's temporary is opened, with its descriptor; nothing by default. A test
// may throw from it to stand for a failure that strikes while a temporary is open.
extern void (*after_temporary_opens)(int fd);
// Called after each piece of the finished bytes copied into a target in place; nothing by default. A test
// may stop the process here to stand for a crash in the middle of the copy.
extern void (*after_in_place_piece)();

}  // namespace zomu_gui
