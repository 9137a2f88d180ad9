#pragma once
// The one writer of every output the jobs make. An output is written into a temporary in the target's
// real folder, reached through a descriptor of that folder, takes the target's name only once it is
// complete, and is removed on every path that does not get that far, an exception included.
//
//     auto out = OutputFile::open_single("/home/ann/report.pdf.zomu");   // or OutputFile::open(folder, …)
//     out.write(piece) …;                                               // as many pieces as there are
//     out.commit();                       // or let it go out of scope: nothing is left behind
//
// Unnamed temporaries (O_TMPFILE) vanish with the process, even a killed one; where the file system has
// none, a named hidden temporary is used, which a killed process may leave.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "errors.h"
#include "fd.h"
#include "scratch_file.h"
#include "zomu_core.h"

namespace zomu_gui {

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

// A regular file being written to the name `name` in a folder.
class OutputFile {
   public:
    // Opens the temporary of `name` (one component) in the open folder `folder`, of which the output keeps
    // a descriptor of its own. A KEEP_IDENTITY output whose target exists and cannot be written fails as a
    // plain write would. One whose folder takes no temporary (read-only, or no O_TMPFILE and no room for a
    // name) opens its target as a plain write does, but without emptying it, and is written into a scratch
    // file elsewhere that is copied into the target only at commit; where not even a scratch file can be
    // made, and where the target is not a regular file, the output is written in place directly.
    static Result<OutputFile> open(int folder, std::string name, Replace replace);

    // The job's single output at `path` (KEEP_IDENTITY). A link at the output's name is followed only when
    // the job's user owns it; another user's link fails with ELOOP. When `folder` is given it receives a
    // descriptor of the folder the output goes to as soon as that is open, even if the output then fails.
    static Result<OutputFile> open_single(const std::string& path, Fd* folder = nullptr);

    // Appends `piece` to the output.
    Status write(zomu_core::ByteView piece);
    // Appends the `length` bytes of the open file `from` at `offset`, in pieces; `each` sees the length of
    // every piece once it is written (and may throw to stop the copy).
    Status copy_from(int from, std::uint64_t offset, std::uint64_t length,
                     const std::function<void(std::uint64_t)>& each);
    // Opens the written bytes again for reading; fails for a target written in place that may not be read.
    Result<Fd> open_for_reading() const;
    // Whether the bytes go straight into the target, with no temporary in between.
    bool written_in_place() const { return temporary_ == Temporary::NONE; }
    // The folder the output is written in (-1 for a path that names no file).
    int folder() const { return folder_.get(); }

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

   private:
    // Where the bytes go until commit: the target itself (NONE), a temporary in the target's folder
    // (UNNAMED, NAMED), or a scratch file outside it, copied into the target at commit (SCRATCH).
    enum class Temporary { NONE, UNNAMED, NAMED, SCRATCH };

    // The steps of open: a KEEP_IDENTITY output's look at an existing target (one that is no regular file
    // is opened to be written into as it is), the temporary in the folder, and where none can be made, the
    // target itself, written through a scratch file elsewhere where one can be made.
    Status look_at_target();
    Status open_temporary();
    Status open_without_temporary();

    // The steps of commit.
    Status finish();
    // Links the temporary to the target's name where no file holds it: true when done, false when the
    // name is taken.
    Result<bool> link_new_name();
    // Renames the temporary over the target: false when the folder refuses the rename of the single
    // output, which may still be copied into its target.
    Result<bool> rename_over_target();
    // Copies the finished bytes into the target, the bytes named beside it until the copy is durable.
    Status copy_in_place();
    // Copies a SCRATCH output's finished bytes into its target, emptied only now.
    Status copy_scratch_in();

    // Replaces the existing regular file `st` at the target's name: by rename where that keeps what it
    // must, in place otherwise.
    Status replace_regular(const struct stat& st);
    // Gives the temporary the name `as` in the folder, without replacing anything there: true when done,
    // false when the name is taken.
    Result<bool> link_temporary(const std::string& as);
    // Names the finished temporary beside the target for a copy in place, and makes it durable.
    Status keep_finished_bytes();
    int out_fd() const { return scratch_ ? scratch_->fd() : fd_.get(); }

    Fd folder_;
    std::string name_;
    Replace replace_ = Replace::BY_RENAME;
    Fd fd_;  // the temporary, or the target itself when written in place
    Temporary temporary_ = Temporary::NONE;
    std::string temporary_name_;          // of a NAMED temporary, in the folder
    std::optional<struct stat> target_;   // the target found at open (KEEP_IDENTITY only)
    Fd target_fd_;                        // a SCRATCH output's target, open for writing but not yet emptied
    bool made_target_ = false;            // whether that target did not exist before the output opened it
    std::optional<ScratchFile> scratch_;  // where a SCRATCH output's bytes wait
};

// The job's single output, opened when a job starts and committed at its end. A failure to open or to
// write it is held, the output abandoned, and reported only by commit: every check that comes before the
// write keeps its place in the job.
class PendingOutput {
   public:
    explicit PendingOutput(const std::string& path);

    // Whether the output is open and has met no failure.
    bool is_open() const { return out_.has_value(); }
    // The open output, or null.
    OutputFile* file() { return out_ ? &*out_ : nullptr; }
    // The folder the output goes to, open even where the output itself could not be; -1 where not even
    // the folder could be.
    int folder() const { return folder_.get(); }
    // Appends `piece`: nothing once a failure is held; the failure when this one fails.
    Status write(zomu_core::ByteView piece);
    // The failure held, or what giving the output its name answers.
    Status commit();

   private:
    Fd folder_;
    std::optional<OutputFile> out_;
    std::optional<Failure> failure_;
};

// Makes the job's single output at `path` (open_single, commit) with what `fill` writes to it, and commits
// it unless `fill` fails. Whatever `fill` throws passes through, and the output is abandoned then.
Status replace_file(const std::string& path, const std::function<Status(OutputFile&)>& fill);
// replace_file with `data` written in one piece.
Status replace_file(const std::string& path, zomu_core::ByteView data);

// What a restore will write before it is done, in bytes: the content, twice when a bundle is first staged
// whole in a scratch file, then copied out member by member.
std::uint64_t bytes_needed(std::uint64_t content, bool staged_bundle);

}  // namespace zomu_gui
