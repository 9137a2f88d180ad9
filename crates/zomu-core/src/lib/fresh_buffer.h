#pragma once
// Fresh buffers for the codec's large outputs, advised as huge pages.

#include <cstddef>

#include "zomu_core.h"

namespace zomu_core {

// `size` zero bytes, advised as huge pages where the buffer spans whole 2 MiB pages.
Bytes fresh_buffer(std::size_t size);

}  // namespace zomu_core
