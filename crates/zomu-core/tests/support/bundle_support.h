#pragma once
// Bundles laid out by hand, independently of pack, and the check that the offset reader answers exactly
// what unpack answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "bundle.h"
#include "le.h"
#include "test_support.h"

namespace zomu_test {

using zomu_core::BundleEntry;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes le16(std::uint16_t v) {
    Bytes out;
    zomu_core::put_u16_le(out, v);
    return out;
}
inline Bytes le32(std::uint32_t v) {
    Bytes out;
    zomu_core::put_u32_le(out, v);
    return out;
}
inline Bytes le64(std::uint64_t v) {
    Bytes out;
    zomu_core::put_u64_le(out, v);
    return out;
}

// One entry laid out by hand.
inline Bytes raw_entry(const Bytes& path, std::uint8_t kind, const Bytes& data, std::uint64_t data_len) {
    return le16(static_cast<std::uint16_t>(path.size())) + path + Bytes{kind} + le64(data_len) + data;
}
inline Bytes raw_entry(std::string_view path, std::uint8_t kind, std::string_view data) {
    return raw_entry(bytes_of(path), kind, bytes_of(data), data.size());
}
inline Bytes raw_bundle(std::uint32_t count, const Bytes& entries) {
    return bytes_of(zomu_core::BUNDLE_SIGNATURE) + le32(count) + entries;
}

// unpack's answer, after checking that check_bundle and for_each_bundle_entry, reading the same bytes by
// offset, give the same answer: the same entries whose data lies where they say, or absent.
inline std::optional<std::vector<BundleEntry>> unpack_and_check(ByteView bundle) {
    std::optional<std::vector<BundleEntry>> want = zomu_core::unpack(bundle);
    const auto got = zomu_core::check_bundle(bundle.size(), reader_of(bundle));
    EXPECT_EQ(got.has_value(), want.has_value()) << "check_bundle and unpack disagree";
    if (got && want) {
        EXPECT_EQ(got->size(), want->size());
        for (std::size_t i = 0; i < std::min(got->size(), want->size()); ++i) {
            const auto& g = (*got)[i];
            EXPECT_EQ(g.path, (*want)[i].path) << "entry " << i;
            EXPECT_EQ(g.is_dir, (*want)[i].is_dir) << "entry " << i;
            if (g.data_offset > bundle.size() || bundle.size() - g.data_offset < g.data_len) {
                ADD_FAILURE() << "entry " << i << " runs past the end";
                continue;
            }
            const ByteView data = bundle.subspan(g.data_offset, g.data_len);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), (*want)[i].data.begin(), (*want)[i].data.end()))
                << "entry " << i;
        }
    }
    std::size_t visited = 0;
    const bool whole = zomu_core::for_each_bundle_entry(bundle.size(), reader_of(bundle),
                                                        [&](const zomu_core::BundleEntryAt&) { ++visited; });
    EXPECT_EQ(whole, want.has_value()) << "for_each_bundle_entry and unpack disagree";
    if (whole && want) {
        EXPECT_EQ(visited, want->size());
    }
    return want;
}

// Folders with and without data, an empty file, a non-ASCII name and a few KiB of random bytes.
inline std::vector<zomu_core::BundleEntry> sample_entries() {
    return {
        {"photos", {}, true},
        {"photos/empty", {}, true},
        {"photos/ünïcødé — 写真.txt", bytes_of("héllo\n"), false},
        {"photos/zero-length", {}, false},
        {"photos/blob.bin", random_bytes(5000), false},
        {"odd-dir", bytes_of("a folder that carries data"), true},
    };
}

}  // namespace zomu_test
