#pragma once
// Large new buffers for the whole-file transforms. Their first touch is a page fault per 4 KiB page, which
// on some virtual machines costs more than the transform itself; asking for transparent huge pages makes
// it one fault per 2 MiB. The advice is only a hint: where the kernel does not follow it, nothing changes.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "zomu_core.h"

namespace zomu_core {

// `size` zero bytes, their pages advised as huge where the buffer spans whole 2 MiB pages.
inline Bytes fresh_buffer(std::size_t size) {
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
    Bytes out;
    out.reserve(size);
    const auto start = reinterpret_cast<std::uintptr_t>(out.data());
    const std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (start + size) & ~(HUGE_PAGE - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    out.resize(size);
    return out;
}

}  // namespace zomu_core
