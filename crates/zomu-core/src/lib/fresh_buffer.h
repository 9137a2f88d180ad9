#pragma once
// Large new buffers (transform outputs, decoded archives, whole files read by the jobs). Their first touch
// is a page fault per 4 KiB page, which on some virtual machines costs more than the work itself; asking
// for transparent huge pages makes it one fault per 2 MiB. The advice is only a hint: where the kernel does not follow it, nothing changes.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "zomu_core.h"

namespace zomu_core {

inline constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;

// Gives `advice` (MADV_HUGEPAGE, …) for the whole 2 MiB pages inside [data, data + size); a hint only.
inline void advise_huge_pages(const std::uint8_t* data, std::size_t size, int advice = MADV_HUGEPAGE) {
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (start + size) & ~(HUGE_PAGE - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, advice);
}

// `size` zero bytes, their pages advised as huge where the buffer spans whole 2 MiB pages.
inline Bytes fresh_buffer(std::size_t size) {
    Bytes out;
    out.reserve(size);
    advise_huge_pages(out.data(), size);
    out.resize(size);
    return out;
}

}  // namespace zomu_core
