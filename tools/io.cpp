#include <iostream>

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

std::string read_password_stdin() {
    std::string line;
    std::getline(std::cin, line);  // drops the newline itself
    return line;
}

}  // namespace zomu_tool
