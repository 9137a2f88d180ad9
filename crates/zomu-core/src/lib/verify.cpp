/*
 * Encodes the input, decodes the archive again and hands it back only if the result matches the
 * input byte for byte.
 */
#include "verify.h"

#include <algorithm>
#include <string>

namespace zomu_core {

Failure safe_check_failure(std::uint64_t in_bytes, std::uint64_t back_bytes) {
    return Failure{"SAFE check FAILED — " + std::to_string(in_bytes) + " bytes in, " +
                   std::to_string(back_bytes) + " bytes back after round-trip; output NOT written"};
}

std::optional<Failure> roundtrip_failure(ByteView input, ByteView restored) {
    // The length test must come first: std::equal reads as many bytes from `restored` as `input`
    // has and would run past a shorter one.
    if (input.size() == restored.size() && std::equal(input.begin(), input.end(), restored.begin())) {
        return std::nullopt;
    }
    return safe_check_failure(input.size(), restored.size());
}

Result<Bytes> encode_verified(ByteView input) {
    Bytes archive = encode(input);
    std::optional<Failure> failure = roundtrip_failure(input, decode(archive));
    if (failure) return std::move(*failure);
    return archive;
}

}  // namespace zomu_core
