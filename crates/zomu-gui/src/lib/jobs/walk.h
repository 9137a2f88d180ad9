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
};

// The size of the regular file at `path`, links followed: opened, looked at and closed again. A path that
// is not a regular file fails with NOT_A_REGULAR_FILE without ever blocking on it.
zomu_core::Result<std::uint64_t> regular_file_size(const std::string& path);

// Appends `folder` and everything below it, depth first in byte order of the names, to `out`, with paths
// relative to `base` (see rel_fs) and files marked as found under the request's input `input`. Fails with
// the operating system's description of the first failure.
Status walk_fs(const std::filesystem::path& folder, const std::filesystem::path& base, std::size_t input,
               WalkedInputs& out);

}  // namespace zomu_gui
