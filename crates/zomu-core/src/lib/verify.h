#pragma once
// The round-trip check of encode_verified.

#include <optional>

#include "zomu_core.h"

namespace zomu_core {

// Nothing when `restored` equals `input` (lengths first, then every byte); otherwise the failure
// "SAFE check FAILED — {input length} bytes in, {restored length} bytes back after round-trip; output NOT
// written".
std::optional<Failure> roundtrip_failure(ByteView input, ByteView restored);

}  // namespace zomu_core
