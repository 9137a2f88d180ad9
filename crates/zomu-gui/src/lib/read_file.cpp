// Reading whole regular files, and the system's failure texts.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "file_io.h"
#include "fresh_buffer.h"

namespace zomu_gui {
namespace {

// Closes the descriptor when the scope ends.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

constexpr std::size_t MIN_GROWTH = 64 * 1024;
constexpr std::size_t LARGE_BUFFER = 32 << 20;  // from here on the buffer comes straight from mmap
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older kernels refuse it, which costs nothing
#endif

// A buffer of `size` bytes for a whole file. The first touch of fresh memory is paid page by page, and on
// a virtual machine dearly (several seconds per GiB in 4 KiB faults); a large buffer is therefore backed by
// huge pages where the kernel allows and faulted in with one call. Both requests are hints: if the kernel
// declines them the buffer is simply faulted in as it is filled.
zomu_core::Bytes whole_file_buffer(std::size_t size) {
    zomu_core::Bytes data;
    data.reserve(size);
    if (size >= LARGE_BUFFER) {
        zomu_core::advise_huge_pages(data.data(), size);
        zomu_core::advise_huge_pages(data.data(), size, MADV_POPULATE_WRITE);
    }
    data.resize(size);
    return data;
}

}  // namespace

std::string system_text(int err) {
    return std::system_category().message(err);
}

std::variant<zomu_core::Bytes, std::string> read_regular_file(const std::string& path) {
    // O_NONBLOCK: opening a named pipe must not wait for a writer; it changes nothing for a regular file.
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return system_text(errno);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return system_text(errno);
    if (!S_ISREG(st.st_mode)) return std::string(NOT_A_REGULAR_FILE);

    // The size is a hint: a file that grows or shrinks while it is read is taken as far as its end.
    zomu_core::Bytes data = whole_file_buffer(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size()) {
            unsigned char probe = 0;
            const ssize_t n = ::read(file.fd, &probe, 1);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                return system_text(errno);
            }
            data.resize(data.size() + std::max(MIN_GROWTH, data.size() / 2));
            data[filled++] = probe;
            continue;
        }
        const ssize_t n = ::read(file.fd, data.data() + filled, data.size() - filled);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_text(errno);
        }
        filled += static_cast<std::size_t>(n);
    }
    data.resize(filled);
    return data;
}

}  // namespace zomu_gui
