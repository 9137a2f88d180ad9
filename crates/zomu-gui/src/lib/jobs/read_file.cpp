// Reading whole regular files, and telling whether a file changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "fd.h"
#include "file_io.h"
#include "zomu_core.h"

namespace zomu_gui {
namespace {

constexpr std::size_t MIN_GROWTH = 64 * 1024;
constexpr std::size_t LARGE_BUFFER = 32 << 20;  // from here on the buffer comes straight from mmap

// Faults in the huge pages of [data, data + size) with one request per core, each for its own slice, so
// that the faults of fresh memory are taken in parallel rather than one by one in the read that follows. A
// hint like the rest: a helper thread that cannot be started leaves its slice to the calling thread.
void populate_on_all_cores(std::uint8_t* data, std::size_t size) {
    using zomu_core::HUGE_PAGE;
    const unsigned slices = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Slice i starts at the first huge-page boundary at or after i/slices of the buffer.
    auto boundary = [&](unsigned i) -> std::size_t {
        if (i == slices) return size;
        const std::uintptr_t at = (start + size / slices * i + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        return std::min<std::size_t>(at - start, size);
    };
    auto populate = [](std::uint8_t* from, std::size_t length) {
        zomu_core::populate_huge_pages(from, length);
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < slices; ++i) {
        const std::size_t from = boundary(i);
        const std::size_t length = boundary(i + 1) - from;
        try {
            helpers.emplace_back(populate, data + from, length);
        } catch (const std::system_error&) {
            populate(data + from, length);
        }
    }
    populate(data, boundary(1));
    for (std::thread& helper : helpers) helper.join();
}

// A buffer of `size` bytes for a whole file. The first touch of fresh memory is paid page by page; a large
// buffer is therefore backed by huge pages where the kernel allows and faulted in ahead of the read, on all
// cores. Both requests are hints: if the kernel declines them the
// buffer is simply faulted in as it is filled.
zomu_core::Bytes whole_file_buffer(std::size_t size) {
    zomu_core::Bytes data;
    data.reserve(size);
    if (size >= LARGE_BUFFER) {
        zomu_core::advise_huge_pages(data.data(), size);
        populate_on_all_cores(data.data(), size);
    }
    data.resize(size);
    return data;
}

}  // namespace

Result<OpenFile> open_regular_file(int folder, const char* name) {
    auto opened = open_at(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (const SystemError* error = error_of(opened)) return error->failure();
    OpenFile file{std::move(std::get<Fd>(opened))};
    const SysResult<struct stat> looked = look_at_open(file.fd.get());
    if (const SystemError* error = error_of(looked)) return error->failure();
    file.st = std::get<struct stat>(looked);
    if (!S_ISREG(file.st.st_mode)) return Failure{NOT_A_REGULAR_FILE};
    return file;
}

Result<OpenFile> open_regular_file(const std::string& path) {
    return open_regular_file(AT_FDCWD, path.c_str());
}

FileIdentity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev),         static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),        static_cast<std::int64_t>(st.st_mtim.tv_sec),
            static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::int64_t>(st.st_ctim.tv_sec),
            static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

zomu_core::Result<bool> is_unchanged(int fd, const FileIdentity& seen) {
    const SysResult<struct stat> looked = look_at_open(fd);
    if (const SystemError* error = error_of(looked)) return error->failure();
    return identity_of(std::get<struct stat>(looked)) == seen;
}

SysResult<zomu_core::Bytes> read_unsized(int fd, std::uint64_t& budget) {
    zomu_core::Bytes data;
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size()) {
            if (filled > budget) return SystemError{EFBIG};
            // Whole multiples of MIN_GROWTH: some pseudo-files take only reads of whole records.
            data.resize(std::max(MIN_GROWTH, 2 * data.size()));
        }
        const SysResult<std::size_t> read = read_some(fd, {data.data() + filled, data.size() - filled});
        if (const SystemError* error = error_of(read)) return *error;
        if (std::get<std::size_t>(read) == 0) break;
        filled += std::get<std::size_t>(read);
    }
    if (filled > budget) return SystemError{EFBIG};
    budget -= filled;
    data.resize(filled);
    return data;
}

zomu_core::Result<std::optional<zomu_core::Bytes>> read_unchanged(
    int fd, const FileIdentity& seen, const std::function<void()>& between_pieces) {
    zomu_core::Bytes data = whole_file_buffer(static_cast<std::size_t>(seen.size));
    std::size_t filled = 0;
    while (filled < data.size()) {
        if (between_pieces) between_pieces();
        const std::size_t want = std::min(READ_PIECE, data.size() - filled);
        const Result<std::size_t> read = read_fully(fd, filled, {data.data() + filled, want});
        if (const Failure* failure = failure_of(read)) return *failure;
        if (std::get<std::size_t>(read) < want) return std::nullopt;
        filled += want;
    }
    const Result<bool> same = is_unchanged(fd, seen);
    if (const Failure* failure = failure_of(same)) return *failure;
    if (!std::get<bool>(same)) return std::nullopt;
    return data;
}

zomu_core::Result<zomu_core::Bytes> read_regular_file(const std::string& path,
                                                      const std::function<void()>& between_pieces) {
    auto opened = open_regular_file(path);
    if (const Failure* failure = failure_of(opened)) return *failure;
    const Fd& file = std::get<OpenFile>(opened).fd;
    const struct stat& st = std::get<OpenFile>(opened).st;

    // The size is a hint: a file that grows or shrinks while it is read is taken as far as its end.
    zomu_core::Bytes data = whole_file_buffer(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size()) {
            // A byte past the size the look found: the file grew, and the buffer with it.
            std::uint8_t probe = 0;
            const SysResult<std::size_t> read = read_some(file.get(), {&probe, 1});
            if (const SystemError* error = error_of(read)) return error->failure();
            if (std::get<std::size_t>(read) == 0) break;
            data.resize(data.size() + std::max(MIN_GROWTH, data.size() / 2));
            data[filled++] = probe;
            continue;
        }
        if (between_pieces) between_pieces();
        const std::size_t want = std::min(READ_PIECE, data.size() - filled);
        const SysResult<std::size_t> read = read_some(file.get(), {data.data() + filled, want});
        if (const SystemError* error = error_of(read)) return error->failure();
        if (std::get<std::size_t>(read) == 0) break;
        filled += std::get<std::size_t>(read);
    }
    data.resize(filled);
    return data;
}

}  // namespace zomu_gui
