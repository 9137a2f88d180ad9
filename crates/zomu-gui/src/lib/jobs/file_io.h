#pragma once
// Whole-file reads and writes for the jobs. Every failure comes back as a Failure carrying the operating
// system's description of it ("No such file or directory"), ready to be placed in a job's error text;
// nothing here throws except std::bad_alloc.

#include <string>
#include <variant>

#include "zomu_core.h"

namespace zomu_gui {

// The outcome of an operation that yields no value: std::monostate, or the failure.
using Status = zomu_core::Result<std::monostate>;

// The failure text for a file that exists but is a named pipe, socket or device.
inline constexpr const char* NOT_A_REGULAR_FILE = "not a regular file";

// The system's description of the errno value `err`.
std::string system_text(int err);
// A Failure carrying system_text(err).
zomu_core::Failure system_failure(int err);

// The whole content of the regular file at `path`, links followed. A path that is not a regular file
// fails with NOT_A_REGULAR_FILE without ever blocking on it.
zomu_core::Result<zomu_core::Bytes> read_regular_file(const std::string& path);

// Creates or replaces the file at `path` with `data`. The data goes to a hidden temporary file in the same
// folder first and is renamed over the target only once complete, so a failed write leaves an earlier
// file untouched and no temporary behind. A replaced file is flushed to disk before the rename and keeps
// its permission bits; a link is replaced where it points; an existing file that cannot be written fails
// as a plain write would. Where no temporary can be made, the file is written in place.
Status replace_file(const std::string& path, zomu_core::ByteView data);

// Creates the folder `path` and every missing parent (mode 0777 less the umask); existing folders are
// reused.
Status create_folders(const std::string& path);

}  // namespace zomu_gui
