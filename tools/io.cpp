#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "jobs/file_io.h"
#include "tool.h"

namespace zomu_tool {

zomu_core::Bytes read_file(const std::string& path) {
    auto content = zomu_gui::read_regular_file(path);
    if (auto* failure = std::get_if<zomu_core::Failure>(&content))
        throw ToolError("read " + path + ": " + failure->message);
    return std::move(std::get<zomu_core::Bytes>(content));
}

void write_file(const std::string& path, zomu_core::ByteView data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (out) out.close();
    if (!out) {
        const int err = errno;
        std::remove(path.c_str());
        throw ToolError("write " + path + ": " + std::strerror(err));
    }
}

std::string read_password_stdin() {
    std::string line;
    std::getline(std::cin, line);  // drops the newline itself
    return line;
}

}  // namespace zomu_tool
