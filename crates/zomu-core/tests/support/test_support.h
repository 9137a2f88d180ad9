#pragma once
// Helpers shared by the tests: scratch folders, whole-file I/O and running real command-line tools.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zomu_core.h"

namespace zomu_test {

using zomu_core::Bytes;
using zomu_core::ByteView;

// A folder removed with everything in it when the test ends.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zomu-test-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// The bytes of a text.
inline Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_all(const std::filesystem::path& p, ByteView data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Reads `data` by offset, failing the test on any read past its end or from another thread than the one
// that made the reader.
inline zomu_core::ReadAt reader_of(ByteView data) {
    const std::thread::id owner = std::this_thread::get_id();
    return [data, owner](std::uint64_t offset, std::span<std::uint8_t> out) {
        if (std::this_thread::get_id() != owner)
            ADD_FAILURE() << "read at " << offset << " from another thread";
        if (offset > data.size() || data.size() - offset < out.size()) {
            ADD_FAILURE() << "read of " << out.size() << " bytes at " << offset << " past " << data.size();
            throw std::out_of_range("read past the end");
        }
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    };
}

struct CommandResult {
    int status = -1;  // exit status, or -1 when the command did not exit normally
    std::string out;  // standard output
};

// Runs `command` through /bin/sh and collects its standard output.
inline CommandResult run_command(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int raw = pclose(pipe);
    if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    return result;
}

inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Bytes that look like text with some repetition: compressible, but not trivially.
inline Bytes sample_text(std::size_t size, unsigned seed = 1) {
    static const char* words[] = {"archive ",  "shrink ", "restore ", "chunk ", "delta ", "window ", "zomu ",
                                  "lossless ", "stride ", "entropy ", "\n",     "bytes ", "folder "};
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size + 16);
    while (out.size() < size) {
        const char* w = words[rng() % (sizeof words / sizeof words[0])];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    }
    out.resize(size);
    return out;
}

inline Bytes random_bytes(std::size_t size, unsigned seed = 7) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// The bundle entries of `folder` as the walk orders them (depth first, names in byte order), read here
// with the standard library alone.
inline void entries_of(const std::filesystem::path& folder, const std::string& as,
                       std::vector<zomu_core::BundleEntry>& out) {
    out.push_back({as, {}, true});
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::filesystem::path p = folder / name;
        if (std::filesystem::is_directory(p))
            entries_of(p, as + "/" + name, out);
        else if (std::filesystem::is_regular_file(p))
            out.push_back({as + "/" + name, read_all(p), false});
    }
}

}  // namespace zomu_test
