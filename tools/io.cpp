#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "tool.h"

namespace zomu_tool {

zomu_core::Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw ToolError("read " + path + ": " + std::strerror(errno));
    zomu_core::Bytes data(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!in) throw ToolError("read " + path + ": " + std::strerror(errno));
    return data;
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
