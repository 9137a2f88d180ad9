#pragma once
// Helpers for the job tests: writing small fixtures and reading what a job left on disk.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "test_support.h"

namespace zomu_test {

namespace fs = std::filesystem;

// The failure's message of `result`, or nothing when it succeeded.
template <typename T>
std::optional<std::string> failure_text(const zomu_core::Result<T>& result) {
    if (const auto* failure = std::get_if<zomu_core::Failure>(&result)) return failure->message;
    return std::nullopt;
}

inline std::string text_of(const fs::path& p) {
    const Bytes b = read_all(p);
    return std::string(b.begin(), b.end());
}

inline void write_text(const fs::path& p, const std::string& text) {
    write_all(p, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Every entry below `root` (relative, "/"-joined, sorted), folders marked with a trailing "/".
inline std::vector<std::string> tree_of(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = e.path().lexically_relative(root).generic_string();
        if (e.is_directory() && !e.is_symlink()) rel += "/";
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Expects the archive a job wrote to be `expected`: as it stands, or, with a password, once unlocked with it.
inline void expect_archive_is(const zomu_core::Bytes& written, const zomu_core::Bytes& expected,
                              const char* password, const std::string& name) {
    if (*password == '\0') {
        EXPECT_TRUE(written == expected) << name;
        return;
    }
    const auto opened = zomu_core::decrypt(written, password);
    ASSERT_TRUE(std::holds_alternative<zomu_core::Bytes>(opened)) << name;
    EXPECT_TRUE(std::get<zomu_core::Bytes>(opened) == expected) << name;
}

}  // namespace zomu_test
