#pragma once
// The inputs of an archive job as one stream of bytes: the files the walk found, read again in order,
// each up to the size the walk saw, and cut into the codec's chunks (with the bundle's fields between the
// files when there are several).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zomu_core.h"

namespace zomu_gui {

// One regular file of a job's input, as the walk found it.
struct SourceFile {
    std::string path;
    std::uint64_t size = 0;
    std::size_t input = 0;  // the index of the request's input it was found under
};

// Reads the files' data in order, as one run of bytes. A file read again after the walk is taken up to
// the size the walk saw: one that grew is cut there; one that shrank or vanished fails with
// "read {input}: file changed while it was read". Failures throw JobFailure with the job's error text:
// "read {input}: {description}", or "read error: {description}" for the job's single input.
class InputReader {
   public:
    InputReader(const std::vector<SourceFile>& files, const std::vector<std::string>& inputs, bool single);
    ~InputReader();
    InputReader(const InputReader&) = delete;
    InputReader& operator=(const InputReader&) = delete;

    // Fills `out` from the data still unread; fewer bytes only at the end of the last file.
    std::size_t read(std::span<std::uint8_t> out);

   private:
    // Opens the file `next_`, or returns -1 with errno set.
    int open_next();
    [[noreturn]] void fail(const std::string& description) const;
    [[noreturn]] void changed() const;

    const std::vector<SourceFile>& files_;
    const std::vector<std::string>& inputs_;
    bool single_;
    std::size_t next_ = 0;    // the file being read, or the next to open
    int fd_ = -1;             // open while a file is being read
    std::uint64_t left_ = 0;  // of the open file's walked size
    std::string folder_;      // the folder of the file last opened
    int folder_fd_ = -1;      // that folder, open only to look names up in
};

// The codec's chunks of one file's data.
zomu_core::ChunkSource file_chunks(InputReader& reader);

// The codec's chunks of the bundle of `heads`, whose file data `reader` supplies in entry order.
zomu_core::ChunkSource bundle_chunks(std::vector<zomu_core::BundleEntryHead> heads, InputReader& reader);

}  // namespace zomu_gui
