#pragma once
// Path helpers shared by the jobs and the screens. Paths are UTF-8 text; names that are not valid UTF-8
// become text with each invalid sequence replaced by U+FFFD.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zomu_core.h"

namespace zomu_gui {

struct ZomuApp;

// The dropped paths when there are any, else the trimmed path field as one entry, else nothing.
std::vector<std::string> effective_inputs(const ZomuApp& app);

// Takes the paths dropped during one frame: a non-empty drop replaces `inputs` and empties `path_input`,
// `error` and `receipt`; an empty one changes nothing.
void take_drop(ZomuApp& app, std::vector<std::string> dropped);

// Appends `folder` and everything below it, depth first in byte order of the names, to `members`, with
// paths relative to `base`. Returns the operating system's description of the first failure, if any.
std::optional<std::string> walk_fs(const std::filesystem::path& folder, const std::filesystem::path& base,
                                   std::vector<zomu_core::BundleEntry>& members);

// `path` relative to `base` when `base` is a leading part of it, else `path` whole; "/"-joined text.
std::string rel_fs(const std::filesystem::path& path, const std::filesystem::path& base);

// The parent folder of `path`, or nothing for a root, an empty path or a bare name.
std::optional<std::string> parent_of(std::string_view path);
// parent_of as the leading part of `path` itself, its bytes unchanged.
std::optional<std::string_view> parent_part(std::string_view path);

// The final component of `path`, or `path` itself when it has none.
std::string short_name(std::string_view path);

// `bytes` as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string to_text(std::string_view bytes);

// `text` without the characters of the Unicode White_Space property at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace zomu_gui
