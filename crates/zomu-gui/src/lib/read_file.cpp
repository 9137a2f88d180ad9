// Reading whole regular files, and the system's failure texts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "file_io.h"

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
    zomu_core::Bytes data(static_cast<std::size_t>(st.st_size));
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
