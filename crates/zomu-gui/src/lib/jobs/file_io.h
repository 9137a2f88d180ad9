#pragma once
// Whole-file reads for the jobs, and the system's failure texts. Every failure comes back as a Failure
// carrying the operating system's description of it ("No such file or directory"), ready to be placed in
// a job's error text; nothing here throws except std::bad_alloc (and what a caller's callback throws).

#include <functional>
#include <stdexcept>
#include <string>
#include <variant>

#include "zomu_core.h"

namespace zomu_gui {

// The outcome of an operation that yields no value: std::monostate, or the failure.
using Status = zomu_core::Result<std::monostate>;

// The failure text for a file that exists but is a named pipe, socket or device.
inline constexpr const char* NOT_A_REGULAR_FILE = "not a regular file";

// The description of a file that ended or vanished while a job read it.
inline constexpr const char* FILE_CHANGED = "file changed while it was read";

// A failure thrown from deep inside a job's stream (a reader, a sink) carrying the job's whole error
// text; the job turns it back into a Failure.
struct JobFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The system's description of the errno value `err`.
std::string system_text(int err);
// A Failure carrying system_text(err).
zomu_core::Failure system_failure(int err);

// The whole content of the regular file at `path`, links followed. A path that is not a regular file
// fails with NOT_A_REGULAR_FILE without ever blocking on it. `between_pieces`, when given, is called
// before each piece of at most READ_PIECE bytes is read; whatever it throws passes through.
zomu_core::Result<zomu_core::Bytes> read_regular_file(const std::string& path,
                                                      const std::function<void()>& between_pieces = nullptr);
inline constexpr std::size_t READ_PIECE = std::size_t{16} << 20;

}  // namespace zomu_gui
