// decode and archive_version on arbitrary bytes: every input either restores to exactly its declared
// length or fails with DecodeError; nothing else may escape, crash or leak.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "le.h"
#include "zomu_core.h"

namespace {

constexpr std::size_t HEADER = 13;
constexpr std::size_t LENGTH_AT = 5;
// The format lets a few bytes declare any content length, and decode reserves it up front; the fuzzer's
// memory limit would report every such input. Larger declarations are left to the unit tests.
constexpr std::uint64_t MAX_DECLARED = 256ull << 20;

bool is_zomu(zomu_core::ByteView in) {
    return in.size() >= 4 && in[0] == 'Z' && in[1] == 'O' && in[2] == 'M' && in[3] == 'U';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using zomu_fuzz::require;
    const zomu_core::ByteView in(data, size);
    if (size >= HEADER && zomu_core::read_u64_le(in, LENGTH_AT) > MAX_DECLARED) return 0;

    const auto version = zomu_core::archive_version(in);
    require(version.has_value() == (size >= 5 && is_zomu(in)), "archive_version answers for ZOMU + 1 byte");
    if (version) require(*version == in[4], "archive_version is the byte at offset 4");

    try {
        const zomu_core::Bytes out = zomu_core::decode(in);
        require(size >= HEADER && is_zomu(in), "decode accepts only a full header");
        require(in[4] == 1 || in[4] == 2, "decode accepts only versions 1 and 2");
        require(out.size() == zomu_core::read_u64_le(in, LENGTH_AT), "decode restores the declared length");
    } catch (const zomu_core::DecodeError&) {
    }
    return 0;
}
