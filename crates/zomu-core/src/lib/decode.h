#pragma once
// The decoder's reference path.

#include "zomu_core.h"

namespace zomu_core {

// decode on the calling thread alone, each block restored whole into the result before the next is read:
// the reference that decode and decode_to must match, byte for byte and error for error.
Bytes decode_sequential(ByteView archive);

}  // namespace zomu_core
