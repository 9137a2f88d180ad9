#pragma once
// The inputs of an archive job as one stream of bytes: the files the walk found, read again in order,
// each exactly as the walk saw it, and cut into the codec's chunks (with the bundle's fields between the
// files when there are several).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fd.h"
#include "file_io.h"
#include "zomu_core.h"

namespace zomu_gui {

// One regular file of a job's input, as the walk found it.
struct SourceFile {
    std::string path;  // as the walk reached it: the input, or the input joined with the member's path
    std::uint64_t size = 0;
    FileIdentity seen;
    // A file that reported a size of 0, read whole when the walk opened it; it is not read again.
    std::optional<zomu_core::Bytes> held;
};

// Which reading of the inputs a reader makes.
enum class Pass {
    // The reading that the archive is made of: a file must be the one the walk saw when it is opened and
    // still be so when its last byte has been read, or the job fails with FILE_CHANGED.
    ARCHIVE,
    // "Double-check" reading the inputs again to compare them with the archive: the bytes decide.
    CHECK,
};

// Reads the files' data in order, as one run of bytes, each file up to the size the walk saw. One that
// ended early or vanished, or, while the archive is being made, changed in any way, fails with
// "read {path}: file changed while it was read". Failures throw JobFailure with the job's error text:
// "read {path}: {description}", or "read error: {description}" for the job's single input.
class InputReader {
   public:
    InputReader(const std::vector<SourceFile>& files, bool single, Pass pass);
    InputReader(const InputReader&) = delete;
    InputReader& operator=(const InputReader&) = delete;

    // Fills `out` from the data still unread; fewer bytes only at the end of the last file.
    std::size_t read(std::span<std::uint8_t> out);

   private:
    // Opens the file `next_`.
    SysResult<Fd> open_next();
    // Starts on the file `next_`, to be read into `room` bytes: opens it, and makes sure that it is looked
    // at before any of its bytes is used.
    void start_file(std::size_t room);
    // Ends the file `next_` once all its bytes are in, and moves on.
    void end_file();
    // Fails unless the open file is still the one the walk saw (the archive's pass only).
    void check_unchanged_now() const;
    [[noreturn]] void fail(const std::string& description) const;
    [[noreturn]] void changed() const;

    const std::vector<SourceFile>& files_;
    bool single_;
    Pass pass_;
    std::size_t next_ = 0;    // the file being read, or the next to open
    bool started_ = false;    // whether the file `next_` has been started
    Fd fd_;                   // open while a file is being read from disk
    std::uint64_t left_ = 0;  // of the started file's walked size
    std::string folder_;      // the folder of the file last opened
    Fd folder_fd_;            // that folder, open only to look names up in
};

// The codec's chunks of one file's data.
zomu_core::ChunkSource file_chunks(InputReader& reader);

// The codec's chunks of the bundle of `heads`, whose file data `reader` supplies in entry order.
zomu_core::ChunkSource bundle_chunks(std::vector<zomu_core::BundleEntryHead> heads, InputReader& reader);

}  // namespace zomu_gui
