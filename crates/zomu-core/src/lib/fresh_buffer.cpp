// Buffers whose pages the kernel is asked to back with huge pages.
#include "fresh_buffer.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace zomu_core {
namespace {

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14
#endif

void advise_whole_huge_pages(const std::uint8_t* data, std::size_t size, int advice) {
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Rounds the start up and the end down, so memory outside the buffer is never advised: with 2
    // MiB pages, 5 MiB starting at address 1 MiB gives the range 2 to 6 MiB.
    const std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (start + size) & ~(HUGE_PAGE - 1);
    // The result is ignored, as a refusal leaves the buffer's contents intact.
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, advice);
}

}  // namespace

void advise_huge_pages(const std::uint8_t* data, std::size_t size) {
    advise_whole_huge_pages(data, size, MADV_HUGEPAGE);
}

void populate_huge_pages(std::uint8_t* data, std::size_t size) {
    advise_whole_huge_pages(data, size, MADV_POPULATE_WRITE);
}

Bytes fresh_buffer(std::size_t size) {
    Bytes out;
    out.reserve(size);
    // Must sit between reserve, which fixes the address, and resize, whose writes first touch the
    // pages.
    advise_huge_pages(out.data(), size);
    out.resize(size);
    return out;
}

}  // namespace zomu_core
