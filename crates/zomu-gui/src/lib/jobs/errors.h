#pragma once
// The one shape of every failure in the jobs: the core's Failure, carried by a Result (a Status where there
// is no value), and the job's error texts built from it, each prefix written here once. Below it, only the
// descriptor layer (fd.h, sys_calls.h) hands out a failed system call's errno, as a SystemError, to the
// callers that decide by its code; what they pass on is its Failure.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "zomu_core.h"

namespace zomu_gui {

using zomu_core::Failure;
using zomu_core::Result;

// The outcome of an operation that yields no value: std::monostate, or the failure.
using Status = Result<std::monostate>;

// The failure text for a file that exists but is a named pipe, socket or device.
inline constexpr const char* NOT_A_REGULAR_FILE = "not a regular file";

// The description of a file that ended, vanished or changed while a job read it.
inline constexpr const char* FILE_CHANGED = "file changed while it was read";

// The system's description of the errno value `err` ("No such file or directory").
std::string system_text(int err);
// A Failure carrying system_text(err).
Failure system_failure(int err);

// A system call's failure with its errno kept as a code (EEXIST, ENOENT, EFBIG, …), for a caller that
// decides by the code rather than by a text; failure() is what it passes on.
struct SystemError {
    int code = 0;
    Failure failure() const { return system_failure(code); }
};
// The value of a system call, or the SystemError it failed with.
template <typename T>
using SysResult = std::variant<T, SystemError>;
using SysStatus = SysResult<std::monostate>;

// The job's error texts: "read error: …" (the single input), "read {path}: …" (an input named, the path
// shown as text), "write error: …" (the job's single output), "extract error: …" (a bundle's members).
Failure read_error(const Failure& failure);
Failure read_failure(std::string_view path, std::string_view description);
Failure write_error(const Failure& failure);
Failure extract_error(const Failure& failure);

// A job's failure thrown from deep inside a stream, where no value can be returned: across the core's void
// callbacks (a ByteSink, a ReadAt, a ChunkSource), which stop the codec only by throwing. It is turned back
// into a Failure in exactly one place, run_job's catch in job.cpp; no code of the jobs catches it before.
struct JobFailure : std::runtime_error {
    explicit JobFailure(Failure failure) : std::runtime_error(failure.message) {}
};

// Throws the failure of `status` as a JobFailure, its text made by `wrap`; nothing on success.
void must(const Status& status, Failure (*wrap)(const Failure&));

// The failure of `result`, or null on success. Only of a result that outlives the pointer: never of a
// temporary.
template <typename T>
const Failure* failure_of(const Result<T>& result) {
    return std::get_if<Failure>(&result);
}
template <typename T>
const Failure* failure_of(const Result<T>&& result) = delete;

// The SystemError of `result`, or null on success; as failure_of, never of a temporary.
template <typename T>
const SystemError* error_of(const SysResult<T>& result) {
    return std::get_if<SystemError>(&result);
}
template <typename T>
const SystemError* error_of(const SysResult<T>&& result) = delete;

// `result` with its SystemError passed on as the Failure.
template <typename T>
Result<T> as_result(SysResult<T>&& result) {
    if (const SystemError* error = error_of(result)) return error->failure();
    return std::move(std::get<T>(result));
}

}  // namespace zomu_gui
