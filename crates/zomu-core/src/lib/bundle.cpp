// The bundle format: several files and folders laid end to end in one buffer, and the strict reader that
// recognises a complete bundle or nothing.
#include "bundle.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "le.h"

namespace zomu_core {
namespace {

ByteView bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::size_t packed_size(std::span<const BundleEntry> entries) {
    std::size_t size = BUNDLE_HEADER_LEN;
    for (const BundleEntry& e : entries)
        size += static_cast<std::size_t>(packed_entry_size(e.path.size(), e.data.size()));
    return size;
}

// Reads one entry from the front of `rest` and moves `rest` past it; nothing when the entry runs past the
// end or its path is not a bundle path.
std::optional<BundleEntry> read_entry(ByteView& rest) {
    std::uint16_t path_len;
    ByteView path;
    if (!get_u16_le(rest, path_len) || !get_bytes(rest, path_len, path)) return std::nullopt;
    if (!is_bundle_path(path)) return std::nullopt;
    std::uint8_t kind;
    std::uint64_t data_len;
    ByteView data;
    if (!get_u8(rest, kind) || !get_u64_le(rest, data_len) || !get_bytes(rest, data_len, data)) {
        return std::nullopt;
    }
    return BundleEntry{std::string(path.begin(), path.end()), Bytes(data.begin(), data.end()),
                       kind != KIND_FILE};
}

}  // namespace

Utf8Sequence utf8_sequence(std::string_view text, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    std::size_t len;
    std::uint8_t second_min = 0x80, second_max = 0xBF;
    if (lead < 0x80) return {1, true};
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) second_min = 0xA0;
        if (lead == 0xED) second_max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) second_min = 0x90;
        if (lead == 0xF4) second_max = 0x8F;
    } else {
        return {1, false};
    }
    std::size_t i = 1;
    for (; i < len && at + i < text.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(text[at + i]);
        const bool fits = i == 1 ? b >= second_min && b <= second_max : (b & 0xC0) == 0x80;
        if (!fits) break;
    }
    return {i, i == len};
}

void check_entry_count(std::size_t count) {
    if (count > BUNDLE_MAX_ENTRIES) throw std::length_error("bundle of more than 4294967295 entries");
}

void check_path(const std::string& path) {
    if (path.size() > BUNDLE_MAX_PATH) {
        throw std::length_error("bundle path longer than 65535 bytes");
    }
    if (!is_valid_utf8(bytes_of(path))) throw std::invalid_argument("bundle path is not valid UTF-8");
    if (!is_bundle_path(bytes_of(path))) throw std::invalid_argument("bundle path holds a NUL byte");
}

std::uint64_t packed_entry_size(std::size_t path_len, std::uint64_t data_len) {
    return PATH_LEN_FIELD + path_len + ENTRY_TAIL_LEN + data_len;
}

bool is_valid_utf8(ByteView text) {
    const std::string_view chars(reinterpret_cast<const char*>(text.data()), text.size());
    std::size_t at = 0;
    while (at < chars.size()) {
        const Utf8Sequence sequence = utf8_sequence(chars, at);
        if (!sequence.well_formed) return false;
        at += sequence.length;
    }
    return true;
}

bool is_bundle_path(ByteView path) {
    return std::find(path.begin(), path.end(), std::uint8_t{0}) == path.end() && is_valid_utf8(path);
}

Bytes pack(std::span<const BundleEntry> entries) {
    check_entry_count(entries.size());
    for (const BundleEntry& entry : entries) check_path(entry.path);
    Bytes out(BUNDLE_SIGNATURE.begin(), BUNDLE_SIGNATURE.end());
    // Reserved once: growing by doubling would copy the data again and need up to twice its size at once.
    out.reserve(packed_size(entries));
    put_u32_le(out, static_cast<std::uint32_t>(entries.size()));
    for (const BundleEntry& entry : entries) {
        put_u16_le(out, static_cast<std::uint16_t>(entry.path.size()));
        out.insert(out.end(), entry.path.begin(), entry.path.end());
        out.push_back(entry.is_dir ? KIND_DIR : KIND_FILE);
        put_u64_le(out, entry.data.size());
        out.insert(out.end(), entry.data.begin(), entry.data.end());
    }
    return out;
}

std::optional<std::vector<BundleEntry>> unpack(ByteView bundle) {
    ByteView rest = bundle;
    ByteView signature;
    if (!get_bytes(rest, BUNDLE_SIGNATURE.size(), signature)) return std::nullopt;
    if (!std::equal(BUNDLE_SIGNATURE.begin(), BUNDLE_SIGNATURE.end(), signature.begin())) return std::nullopt;
    std::uint32_t count;
    if (!get_u32_le(rest, count)) return std::nullopt;
    // The count is not trusted for a reservation: the list grows only with entries actually read.
    std::vector<BundleEntry> entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::optional<BundleEntry> entry = read_entry(rest);
        if (!entry) return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

}  // namespace zomu_core
