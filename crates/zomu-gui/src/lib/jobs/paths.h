#pragma once
// Every rule about paths and names, each in one place. Two rules split a path into pieces:
// - a file-system path (an input, a folder walked, a file written) splits at "/" only: on Linux "\" is an
//   ordinary byte of a name;
// - a member path read from a bundle, an output name and a path shown to people split at "/" and at "\",
//   since a bundle or a typed path may come from a system that separates with "\".
// Paths are bytes; functions that return text (std::string) turn names that are not valid UTF-8 into
// text with each invalid sequence replaced by U+FFFD. Functions that return std::string_view return a part
// of their argument, its bytes unchanged.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zomu_gui {

// The name ending of every archive the jobs write, and what marks an input as one to restore.
inline constexpr std::string_view ARCHIVE_SUFFIX = ".zomu";

// ---- File-system paths: split at "/" only.

// `path` relative to `base` when `base` is a leading part of it, else `path` whole; "/"-joined text.
// Repeated "/" count as one and "." pieces vanish (except a leading one).
std::string rel_fs(const std::filesystem::path& path, const std::filesystem::path& base);

// The parent folder of `path` as text, or nothing for a root, an empty path or a bare name.
std::optional<std::string> parent_of(std::string_view path);
// parent_of as the leading part of `path` itself, its bytes unchanged.
std::optional<std::string_view> parent_part(std::string_view path);
// parent_part as a path of its own, for the system calls (the folder that "Open folder" opens, say).
std::optional<std::string> parent_path(std::string_view path);

// The final component of `path`, or `path` itself when it has none.
std::string short_name(std::string_view path);

// `path` cut at its last "/" as written: the text before it (absent when there is no "/", empty when the
// only one leads) and the name after it.
struct SlashSplit {
    std::optional<std::string_view> folder;
    std::string_view name;
};
SlashSplit split_at_last_slash(std::string_view path);

// The folder in which the last name of `path` lives, as written: "." without a "/", "/" for a name at
// the root.
std::string folder_of(std::string_view path);

// Whether a path the user gave can reach a system call as it is: one holding a NUL byte would be cut short
// there and name another file.
bool has_nul(std::string_view path);

// ---- Names of the jobs' own files beside an output.

// Fresh names tried before giving up on a name of the jobs' own.
inline constexpr int NAME_ATTEMPTS = 100;

// A fresh hidden name for a temporary of `name` (".{name}.{random}.tmp", the name cut to its first 100
// bytes): unlikely to be taken.
std::string hidden_name(std::string_view name);

// The name that the finished bytes of `name` keep while they are copied into it in place: ".{name}.new"
// for k = 1, else ".{name}.new.{k}"; the name is cut where the whole would be too long for a name.
std::string kept_name(std::string_view name, int k);

// ---- Member paths, output names and display texts: split at "/" and "\".

// Whether `piece` may be given to the system as one name below an output folder: not empty, not "." or
// "..", no "/" and no NUL. Every member component is checked where it is made, whatever made it safe
// before.
bool is_safe_component(std::string_view piece);

// The pieces of `path` between its "/" separators (a member path made safe by member_path, or a path on
// disk below an output folder), each with the part of `path` that ends with it.
struct PathPiece {
    std::string_view piece;
    std::string_view upto;
};
std::vector<PathPiece> slash_pieces(std::string_view path);

// A member's path made safe to join below an output folder: pieces split at "/" and "\", empty and "."
// pieces dropped, ".." removing the piece before it (or nothing at the top), joined by "/". Empty when
// nothing is left.
std::string member_path(std::string_view path);

// A path cut to its last two components joined by "/", as text: /home/ana/docs/report.pdf gives
// docs/report.pdf. A path of fewer than two components comes back whole.
std::string pretty(std::string_view path);

// Whether `name` ends in ARCHIVE_SUFFIX (case matters).
bool has_archive_suffix(std::string_view name);

// The archive of a single file: the input's name with ARCHIVE_SUFFIX added.
std::string file_archive_name(std::string_view input);
// The archive of a bundle: for one input (a folder) its name without trailing separators plus
// ARCHIVE_SUFFIX; for several, "archive.zomu" in the first one's parent folder (or the current one).
std::string bundle_archive_name(const std::vector<std::string>& inputs);
// A restored single file: the archive's name without ARCHIVE_SUFFIX, or with ".out" added when it does not
// end so.
std::string restored_file_name(std::string_view archive);
// The folder a restored bundle goes to: the archive's name without ARCHIVE_SUFFIX, plus "_files".
std::string restored_folder_name(std::string_view archive);

}  // namespace zomu_gui
