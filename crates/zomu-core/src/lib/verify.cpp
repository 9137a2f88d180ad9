#include "verify.h"

#include <algorithm>
#include <string>

namespace zomu_core {

std::optional<Failure> roundtrip_failure(ByteView input, ByteView restored) {
    if (input.size() == restored.size() && std::equal(input.begin(), input.end(), restored.begin())) {
        return std::nullopt;
    }
    return Failure{"SAFE check FAILED — " + std::to_string(input.size()) + " bytes in, " +
                   std::to_string(restored.size()) + " bytes back after round-trip; output NOT written"};
}

Result<Bytes> encode_verified(ByteView input) {
    Bytes archive = encode(input);
    std::optional<Failure> failure = roundtrip_failure(input, decode(archive));
    if (failure) return std::move(*failure);
    return archive;
}

}  // namespace zomu_core
