#pragma once
// The walk that turns a folder into bundle members.

#include <filesystem>
#include <vector>

#include "file_io.h"
#include "zomu_core.h"

namespace zomu_gui {

// Appends `folder` and everything below it, depth first in byte order of the names, to `members`, with
// paths relative to `base` (see rel_fs). Fails with the operating system's description of the first
// failure.
Status walk_fs(const std::filesystem::path& folder, const std::filesystem::path& base,
               std::vector<zomu_core::BundleEntry>& members);

}  // namespace zomu_gui
