#pragma once
// The walk that turns a folder into bundle members.

#include <filesystem>
#include <vector>

#include "file_io.h"
#include "input_stream.h"
#include "zomu_core.h"

namespace zomu_gui {

// What the walk gathers for a bundle: the entries' heads in order, and the regular files whose data
// follows, in the same order.
struct WalkedInputs {
    std::vector<zomu_core::BundleEntryHead> heads;
    std::vector<SourceFile> files;
    // What is left of UNSIZED_BUDGET for the files of the job that report a size of 0.
    std::uint64_t unsized_left = UNSIZED_BUDGET;
    // The path of the entry whose failure ended the walk, as the walk reached it.
    std::string failed_at;
};

// The regular file `name` in the folder open as `folder` (AT_FDCWD: `name` is a path), links followed:
// looked at, and checked to be readable; a file that reports a size of 0 is opened and its content read
// and held, taken from `unsized_left`. A name that is not a regular file fails with NOT_A_REGULAR_FILE
// without ever being opened. `path` is the file's path as the job names it.
zomu_core::Result<SourceFile> look_at_file(int folder, const char* name, std::string path,
                                           std::uint64_t& unsized_left);

// Appends the members of the request's input `input` to `out`: a folder and everything below it (the
// member paths beginning with the folder's own name), or one file. Fails with the job's text "read {path}:
// {description}", naming the input as given or, inside a folder, the entry that failed.
Status add_input(const std::string& input, WalkedInputs& out);

// Appends `folder` and everything below it, depth first in byte order of the names, to `out`, with paths
// relative to `base` (see rel_fs). Fails with the operating system's description of the first failure,
// whose entry goes to out.failed_at.
Status walk_fs(const std::filesystem::path& folder, const std::filesystem::path& base, WalkedInputs& out);

}  // namespace zomu_gui
