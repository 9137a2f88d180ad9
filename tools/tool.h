#pragma once
// zomu-tool: a developer command line over the library and the jobs. Each subcommand lives in a cmd_*.cpp
// file and registers itself; any failure prints one line "error: <message>" and exits with status 1.

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "zomu_core.h"

namespace zomu_tool {

using Args = std::span<const std::string>;

struct Command {
    std::string_view name;
    std::string_view usage;  // the arguments, e.g. "IN OUT"; usage_error() shows it
    int (*run)(Args args);   // args exclude the subcommand's own name
};

// Makes `command` known to main; use it as the initialiser of a file-scope static.
bool register_command(Command command);

// A failure that main reports as "error: <message>" with exit status 1.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The failure "usage: <usage of the running command>".
ToolError usage_error();
// Throws usage_error() unless args has exactly `count` entries.
void expect_args(Args args, std::size_t count);

// The whole regular file at `path` (read as the jobs read it); a failure throws ToolError
// "read PATH: <system text>".
zomu_core::Bytes read_file(const std::string& path);
// Creates or replaces the file through the jobs' writer: a failed write leaves an earlier file untouched and
// nothing behind.
void write_file(const std::string& path, zomu_core::ByteView data);
// One line from standard input, the newline stripped; an empty line is the empty password.
std::string read_password_stdin();

}  // namespace zomu_tool
