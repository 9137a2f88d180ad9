// unpack on arbitrary bytes, and pack/unpack round trips of member lists built from the same bytes.
// unpack answers a complete list or nothing, never throws; no path it accepts holds a NUL byte, which would
// end the name at a system call; what it accepts packs back to a bundle that unpacks to the same list; a
// list whose paths are all valid UTF-8 (checked here independently, by RFC 3629) without NUL comes back
// entry for entry, and pack refuses any other. check_bundle, reading the same bytes
// by offset, answers exactly what unpack answers and never reads past the end.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bundle.h"
#include "fuzz_support.h"
#include "zomu_core.h"

namespace {

using zomu_core::BundleEntry;
using zomu_core::Bytes;
using zomu_fuzz::require;

constexpr std::size_t MAX_MEMBERS = 24;
constexpr std::size_t MAX_PATH = 300;

bool same(const std::vector<BundleEntry>& a, const std::vector<BundleEntry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].path != b[i].path || a[i].data != b[i].data || a[i].is_dir != b[i].is_dir) return false;
    }
    return true;
}

// The length of the UTF-8 sequence that starts at s[i], or 0 when none valid starts there.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF)
        len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() - i < len) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return len;
}

bool holds_nul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = utf8_sequence(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// check_bundle agrees with unpack entry for entry, each entry's data lying where it says.
void check_offset_reader(zomu_core::ByteView in, const std::optional<std::vector<BundleEntry>>& want) {
    const zomu_core::ReadAt read_at = [in](std::uint64_t offset, std::span<std::uint8_t> out) {
        require(offset <= in.size() && in.size() - offset >= out.size(),
                "check_bundle reads within the size");
        std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    };
    const auto got = zomu_core::check_bundle(in.size(), read_at);
    require(got.has_value() == want.has_value(), "check_bundle accepts exactly what unpack accepts");
    if (!got) return;
    require(got->size() == want->size(), "check_bundle finds as many entries as unpack");
    for (std::size_t i = 0; i < got->size(); ++i) {
        const zomu_core::BundleEntryAt& g = (*got)[i];
        const BundleEntry& w = (*want)[i];
        require(g.path == w.path && g.is_dir == w.is_dir && g.data_len == w.data.size(),
                "check_bundle's entry is unpack's");
        require(
            std::equal(w.data.begin(), w.data.end(), in.begin() + static_cast<std::ptrdiff_t>(g.data_offset)),
            "check_bundle's offset points at unpack's data");
    }
}

void check_unpack(zomu_core::ByteView in) {
    const std::optional<std::vector<BundleEntry>> entries = zomu_core::unpack(in);
    check_offset_reader(in, entries);
    if (!entries) return;
    for (const BundleEntry& e : *entries) {
        require(valid_utf8(e.path), "unpack accepts only UTF-8 paths");
        require(!holds_nul(e.path), "unpack accepts no path holding NUL");
    }
    const Bytes again = zomu_core::pack(*entries);
    require(again.size() <= in.size(), "an unpacked list packs to no more than the bytes it came from");
    const auto back = zomu_core::unpack(again);
    require(back && same(*back, *entries), "an unpacked list packs and unpacks to itself");
}

void check_round_trip(FuzzedDataProvider& fdp) {
    std::vector<BundleEntry> entries(fdp.ConsumeIntegralInRange<std::size_t>(0, MAX_MEMBERS));
    bool all_valid = true;
    for (BundleEntry& e : entries) {
        e.path = fdp.ConsumeRandomLengthString(MAX_PATH);
        e.is_dir = fdp.ConsumeBool();
        const std::string data = fdp.ConsumeRandomLengthString(fdp.remaining_bytes());
        e.data.assign(data.begin(), data.end());
        all_valid = all_valid && valid_utf8(e.path) && !holds_nul(e.path);
    }
    if (!all_valid) {
        // pack refuses what would not read back, rather than write a bundle that unpack rejects whole.
        bool refused = false;
        try {
            zomu_core::pack(entries);
        } catch (const std::invalid_argument&) {
            refused = true;
        }
        require(refused, "pack refuses a path that is not UTF-8 or holds NUL");
        return;
    }
    const auto back = zomu_core::unpack(zomu_core::pack(entries));
    require(back && same(*back, entries), "unpack(pack(list)) == list");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_unpack({data, size});
    FuzzedDataProvider fdp(data, size);
    check_round_trip(fdp);
    return 0;
}
