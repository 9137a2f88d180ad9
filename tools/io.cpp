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
        throw ToolError("read " + path + ": " + failure->message);
    return std::move(std::get<zomu_core::Bytes>(content));
}

void write_file(const std::string& path, zomu_core::ByteView data) {
    const zomu_gui::Status written = zomu_gui::replace_file(path, data);
    if (auto* failure = std::get_if<zomu_core::Failure>(&written))
        throw ToolError("write " + path + ": " + failure->message);
}

InputFile::~InputFile() {
    if (fd >= 0) ::close(fd);
}

void InputFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    const zomu_core::Result<std::size_t> read = zomu_gui::read_fully(fd, offset, out);
    if (const auto* failure = zomu_gui::failure_of(read)) throw ToolError("read " + path + ": " + failure->message);
    if (std::get<std::size_t>(read) < out.size())
        throw ToolError("read " + path + ": " + zomu_gui::FILE_CHANGED);
}

std::unique_ptr<InputFile> open_input(const std::string& path) {
    auto file = std::make_unique<InputFile>();
    file->path = path;
    // As read_regular_file opens: a named pipe must not block the open, and only a regular file is read.
    file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file->fd < 0) throw ToolError("read " + path + ": " + zomu_gui::system_text(errno));
    struct stat st {};
    if (::fstat(file->fd, &st) != 0) throw ToolError("read " + path + ": " + zomu_gui::system_text(errno));
    if (!S_ISREG(st.st_mode)) throw ToolError("read " + path + ": " + zomu_gui::NOT_A_REGULAR_FILE);
    file->size = static_cast<std::uint64_t>(st.st_size);
    return file;
}

bool is_same_file(const std::string& path, const InputFile& file) {
    struct stat named {};
    struct stat open {};
    return ::stat(path.c_str(), &named) == 0 && ::fstat(file.fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

struct OutputStream::State {
    std::string path;
    zomu_gui::PendingOutput out;
};

OutputStream::OutputStream(std::string path)
    : state_(std::make_unique<State>(State{path, zomu_gui::PendingOutput(path)})) {}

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
    std::getline(std::cin, line);  // drops the newline itself
    return line;
}

}  // namespace zomu_tool
