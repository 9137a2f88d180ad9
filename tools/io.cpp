/*
 * Gives the commands file access that throws: failures reported by the zomu_gui file functions
 * become a ToolError that main prints. Content can move whole, through read_file and write_file,
 * or in pieces, with open_input and read_at on one side and an OutputStream on the other. A stream
 * must end with commit, since a failed write shows only there.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>

#include "jobs/fd.h"
#include "jobs/file_io.h"
#include "jobs/output_file.h"
#include "tool.h"

namespace zomu_tool {

zomu_core::Bytes read_file(const std::string& path) {
    auto content = zomu_gui::read_regular_file(path);
    if (auto* failure = std::get_if<zomu_core::Failure>(&content))
        throw ToolError(zomu_gui::read_failure(path, failure->message).message);
    // The move hands over the buffer; returning the variant's member without it would copy the
    // whole file.
    return std::move(std::get<zomu_core::Bytes>(content));
}

void write_file(const std::string& path, zomu_core::ByteView data) {
    const zomu_gui::Status written = zomu_gui::replace_file(path, data);
    if (auto* failure = std::get_if<zomu_core::Failure>(&written))
        throw ToolError("write " + path + ": " + failure->message);
}

void InputFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    const zomu_core::Result<std::size_t> read = zomu_gui::read_fully(fd.get(), offset, out);
    if (const auto* failure = zomu_gui::failure_of(read))
        throw ToolError(zomu_gui::read_failure(path, failure->message).message);
    // A short count is not a failure to read_fully, but it would leave the tail of `out` unfilled.
    if (std::get<std::size_t>(read) < out.size())
        throw ToolError(zomu_gui::read_failure(path, zomu_gui::FILE_CHANGED).message);
}

std::unique_ptr<InputFile> open_input(const std::string& path) {
    auto opened = zomu_gui::open_regular_file(path);
    if (const auto* failure = zomu_gui::failure_of(opened))
        throw ToolError(zomu_gui::read_failure(path, failure->message).message);
    auto file = std::make_unique<InputFile>();
    file->path = path;
    // The size is fixed at opening. If the file shrinks later, reads up to this size come back
    // short and read_at throws.
    file->size = static_cast<std::uint64_t>(std::get<zomu_gui::OpenFile>(opened).st.st_size);
    file->fd = std::move(std::get<zomu_gui::OpenFile>(opened).fd);
    return file;
}

// Compares device and inode, so another spelling of the path or a link to the file still matches.
// A path that cannot be looked up, such as an output not made yet, gives false.
bool is_same_file(const std::string& path, const InputFile& file) {
    struct stat named {};
    struct stat open {};
    return ::stat(path.c_str(), &named) == 0 && ::fstat(file.fd.get(), &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

struct OutputStream::State {
    std::string path;
    zomu_gui::PendingOutput out;
};

OutputStream::OutputStream(std::string path)
    : state_(std::make_unique<State>(State{path, zomu_gui::PendingOutput(path)})) {}

// Defined here because unique_ptr can destroy a State only where its type is complete.
OutputStream::~OutputStream() = default;

void OutputStream::write(zomu_core::ByteView piece) {
    state_->out.write(piece);  // a failure is held, and reported by commit
}

void OutputStream::commit() {
    const zomu_gui::Status committed = state_->out.commit();
    if (const auto* failure = zomu_gui::failure_of(committed))
        throw ToolError("write " + state_->path + ": " + failure->message);
}

std::string read_password_stdin() {
    std::string line;
    // Only the first line counts. Input without a final newline is still taken, and empty input
    // gives an empty password.
    std::getline(std::cin, line);  // drops the newline itself
    return line;
}

}  // namespace zomu_tool
