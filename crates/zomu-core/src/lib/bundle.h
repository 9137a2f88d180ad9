#pragma once
// Internals of the bundle format, shared with its tests and with the lock's neighbours.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zomu_core.h"

namespace zomu_core {

// A zero byte, "ZOMUBUNDLE1", a zero byte.
inline constexpr std::string_view BUNDLE_SIGNATURE{"\0ZOMUBUNDLE1\0", 13};
// Signature plus the 32-bit entry count.
inline constexpr std::size_t BUNDLE_HEADER_LEN = 17;
inline constexpr std::uint64_t BUNDLE_MAX_ENTRIES = 0xFFFFFFFFu;
inline constexpr std::size_t BUNDLE_MAX_PATH = 0xFFFF;
inline constexpr std::uint8_t KIND_FILE = 0;
inline constexpr std::uint8_t KIND_DIR = 1;
// The 16-bit path length in front of the path.
inline constexpr std::size_t PATH_LEN_FIELD = 2;
// Bytes that follow the path: the kind byte and the 64-bit data length.
inline constexpr std::size_t ENTRY_TAIL_LEN = 9;

// True exactly when `text` is well-formed UTF-8: shortest forms only, no surrogates (U+D800 to U+DFFF),
// nothing above U+10FFFF, and no sequence cut off by the end of the text.
bool is_valid_utf8(ByteView text);

// Whether `path` may be a member's path: valid UTF-8 holding no NUL byte. NUL is valid UTF-8, but no file
// system can hold it in a name, and a system call would see the name end there; a bundle with such a path
// is malformed. The one rule for every reader and writer of bundles.
bool is_bundle_path(ByteView path);

// Refuse what the field widths cannot hold, so that a written bundle always reads back as it was given:
// more than BUNDLE_MAX_ENTRIES entries throws std::length_error, a path over BUNDLE_MAX_PATH bytes
// std::length_error, a path that is_bundle_path refuses std::invalid_argument.
void check_entry_count(std::size_t count);
void check_path(const std::string& path);

// What the core's tests look at inside a BundleWriter.
struct BundleTesting {
    // The index of the entry that the next data byte belongs to (heads.size() when all data has arrived).
    static std::size_t current_entry(const BundleWriter& writer);
};

// for_each_bundle_entry with the entries kept: the same answer as unpack gives for the `size` bytes that
// `read_at` reads, the entries exactly when the bytes are a complete, well-formed bundle, never a partial
// list. Memory grows with the number of entries (about 60 bytes and the path each).
std::optional<std::vector<BundleEntryAt>> check_bundle(std::uint64_t size, const ReadAt& read_at);

// The bytes one entry takes in a bundle: its path-length field, path, kind, data length and data.
std::uint64_t packed_entry_size(std::size_t path_len, std::uint64_t data_len);

}  // namespace zomu_core
