#pragma once
// zomu-tool: a developer command line over the library and the jobs. Each subcommand lives in a cmd_*.cpp
// file and registers itself; any failure prints one line "error: <message>" and exits with status 1.

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "jobs/fd.h"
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
// A regular file open for reading by offset, as the jobs open it; closed at the end of its scope.
struct InputFile {
    std::string path;
    zomu_gui::Fd fd;
    std::uint64_t size = 0;  // as found when opened

    // Fills `out` from `offset` on; a failure throws ToolError "read PATH: <system text>", a file that has
    // shrunk since it was opened "read PATH: file changed while it was read".
    void read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
};
// Opens the regular file at `path`; a failure throws ToolError "read PATH: <system text>" as read_file's.
std::unique_ptr<InputFile> open_input(const std::string& path);
// Whether `path` names the file that `file` has open (links followed).
bool is_same_file(const std::string& path, const InputFile& file);

// A file written piece by piece through the jobs' writer: nothing appears at `path` unless commit succeeds,
// and a failure to open or write is only reported by commit, so that an error of whatever produces the
// pieces comes first, as it did when the whole output was written at the end.
class OutputStream {
   public:
    explicit OutputStream(std::string path);
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    void write(zomu_core::ByteView piece);
    // Gives the file its name; throws ToolError "write PATH: <system text>" for the first failure.
    void commit();

   private:
    struct State;
    std::unique_ptr<State> state_;
};

// One line from standard input, the newline stripped; an empty line is the empty password.
std::string read_password_stdin();

}  // namespace zomu_tool
