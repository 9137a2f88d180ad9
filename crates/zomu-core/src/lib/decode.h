#pragma once
// The decoder's reference path, and the decode of a whole archive in memory as a stream.

#include "zomu_core.h"

namespace zomu_core {

// decode on the calling thread alone, each block restored whole into the result before the next is read:
// the reference that decode and decode_to must match, byte for byte and error for error.
Bytes decode_sequential(ByteView archive);

// Restores `archive` to `sink`: the bytes of decode, in order, and on failure the DecodeError that decode
// raises (bytes already handed on stay handed on). Blocks are restored ahead on other threads, at most
// threads + 1 at once.
void decode_to(ByteView archive, const ByteSink& sink, const CodecOptions& options);

}  // namespace zomu_core
