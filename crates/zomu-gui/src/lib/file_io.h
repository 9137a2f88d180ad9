#pragma once
// Whole-file reads and writes for the jobs. Every failure comes back as the operating system's description
// of it ("No such file or directory"), ready to be placed in a job's error text; nothing here throws
// except std::bad_alloc.

#include <optional>
#include <string>
#include <variant>

#include "zomu_core.h"

namespace zomu_gui {

// The failure text for a file that exists but is a named pipe, socket or device.
inline constexpr const char* NOT_A_REGULAR_FILE = "not a regular file";

// The system's description of the errno value `err`.
std::string system_text(int err);

// The whole content of the regular file at `path`, links followed, or the failure's text. A path that is
// not a regular file fails with NOT_A_REGULAR_FILE without ever blocking on it.
std::variant<zomu_core::Bytes, std::string> read_regular_file(const std::string& path);

// Creates or replaces the file at `path` with `data`, or returns the failure's text. The data goes to a
// hidden temporary file in the same folder first and is renamed over the target only once complete, so a
// failed write leaves an earlier file untouched and no temporary behind. A replaced file is flushed to disk
// before the rename and keeps its permission bits; a link is replaced where it points; an existing file that
// cannot be written fails as a plain write would. Where no temporary can be made, the file is written in
// place.
std::optional<std::string> replace_file(const std::string& path, zomu_core::ByteView data);

// Creates the folder `path` and every missing parent (mode 0777 less the umask); existing folders are
// reused. Returns the failure's text, if any.
std::optional<std::string> create_folders(const std::string& path);

}  // namespace zomu_gui
