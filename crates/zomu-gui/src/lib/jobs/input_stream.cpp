// Reading the inputs of an archive job again, in order, as the chunks the codec takes.
#include "input_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "file_io.h"
#include "output_file.h"

namespace zomu_gui {

using zomu_core::CHUNK_SIZE;

void (*after_input_read)(const std::string& path) = nullptr;

InputReader::InputReader(const std::vector<SourceFile>& files, bool single, Pass pass)
    : files_(files), single_(single), pass_(pass) {}

InputReader::~InputReader() {
    if (fd_ >= 0) ::close(fd_);
    if (folder_fd_ >= 0) ::close(folder_fd_);
}

void InputReader::fail(const std::string& description) const {
    if (single_) throw JobFailure("read error: " + description);
    throw JobFailure(read_failure(files_[std::min(next_, files_.size() - 1)].path, description).message);
}

void InputReader::changed() const {
    throw JobFailure(read_failure(files_[std::min(next_, files_.size() - 1)].path, FILE_CHANGED).message);
}

int InputReader::open_next() {
    // Opened by its name in its folder, which stays open while the files in it are read: the folder's
    // path is looked up once, not once per file.
    const std::string& path = files_[next_].path;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const std::string_view folder = std::string_view(path).substr(0, slash == 0 ? 1 : slash);
    if (folder_fd_ < 0 || folder != folder_) {
        if (folder_fd_ >= 0) ::close(folder_fd_);
        folder_.assign(folder);
        folder_fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder_fd_ < 0) return -1;
    }
    return ::openat(folder_fd_, path.c_str() + slash + 1, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

void InputReader::check_unchanged_now() const {
    if (pass_ != Pass::ARCHIVE) return;
    const Status same = check_unchanged(fd_, files_[next_].seen);
    if (const auto* failure = std::get_if<zomu_core::Failure>(&same)) {
        if (failure->message == FILE_CHANGED) changed();
        fail(failure->message);
    }
}

void InputReader::start_file(std::size_t room) {
    const SourceFile& file = files_[next_];
    started_ = true;
    left_ = file.size;
    if (file.held || file.size == 0) return;
    fd_ = open_next();
    if (fd_ < 0) {
        if (errno == ENOENT) changed();
        fail(system_text(errno));
    }
    // A file that fits in the room left is read whole before this call hands on any of its bytes: the
    // look at its end is then also the look before its first byte is used.
    if (file.size > room) check_unchanged_now();
}

void InputReader::end_file() {
    if (fd_ >= 0) {
        check_unchanged_now();
        ::close(fd_);
        fd_ = -1;
    }
    started_ = false;
    ++next_;
}

std::size_t InputReader::read(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size() && next_ < files_.size()) {
        if (!started_) start_file(out.size() - filled);
        const SourceFile& file = files_[next_];
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - filled, left_));
        if (file.held && want > 0) {
            std::memcpy(out.data() + filled, file.held->data() + (file.size - left_), want);
            filled += want;
            left_ -= want;
        } else if (!file.held && want > 0) {
            const ssize_t n = ::read(fd_, out.data() + filled, want);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(system_text(errno));
            }
            if (n == 0) changed();
            filled += static_cast<std::size_t>(n);
            left_ -= static_cast<std::uint64_t>(n);
            if (after_input_read != nullptr && pass_ == Pass::ARCHIVE) after_input_read(file.path);
        }
        if (left_ == 0) end_file();
    }
    return filled;
}

namespace {

// Room past a chunk's end for the entry heads that the bundle writer may add after the chunk is full.
constexpr std::size_t HEAD_ROOM = 64 << 10;

// A chunk's storage as it fills: new memory, left uninitialised and aligned to huge pages, which back all of
// it, so that the pages cost one fault each and only as they fill. The codec frees it once the chunk's
// block is written.
struct ChunkRoom {
    std::shared_ptr<std::uint8_t> data;
    std::size_t size = 0;
    std::size_t capacity = 0;

    explicit ChunkRoom(std::size_t room) : capacity(room) {
        void* memory = nullptr;
        if (::posix_memalign(&memory, zomu_core::HUGE_PAGE, room) != 0) throw std::bad_alloc();
        data = std::shared_ptr<std::uint8_t>(static_cast<std::uint8_t*>(memory), std::free);
        zomu_core::advise_huge_pages(data.get(), room);
    }

    std::uint8_t* end() { return data.get() + size; }

    void append(zomu_core::ByteView piece) {
        if (capacity - size < piece.size()) {
            ChunkRoom larger(std::max(2 * capacity, size + piece.size()));
            std::memcpy(larger.data.get(), data.get(), size);
            larger.size = size;
            *this = std::move(larger);
        }
        std::memcpy(end(), piece.data(), piece.size());
        size += piece.size();
    }

    // Hands the first `len` bytes to `chunk`, which keeps the storage.
    void hand_over(zomu_core::InputChunk& chunk, std::size_t len) {
        chunk.bytes = {data.get(), len};
        chunk.kept = std::move(data);
    }
};

}  // namespace

zomu_core::ChunkSource file_chunks(InputReader& reader) {
    return [&reader](zomu_core::InputChunk& chunk) {
        ChunkRoom room(CHUNK_SIZE);
        const std::size_t got = reader.read({room.data.get(), CHUNK_SIZE});
        room.hand_over(chunk, got);
        return got != 0;
    };
}

namespace {

// The bundle's bytes gathered into chunks: the writer's fields and the files' data, read straight in
// after them, pile up in `pending` until a chunk is full.
struct BundleChunks {
    zomu_core::BundleWriter writer;
    InputReader& reader;
    ChunkRoom pending{CHUNK_SIZE + HEAD_ROOM};
    bool finished = false;

    BundleChunks(std::vector<zomu_core::BundleEntryHead> heads, InputReader& reader)
        : writer(std::move(heads), [this](zomu_core::ByteView piece) { pending.append(piece); }),
          reader(reader) {}

    // Reads the data now due into `pending`, up to a full chunk; false once all data is in.
    bool read_due() {
        const std::uint64_t due = writer.data_due();
        if (due == 0 || pending.size >= CHUNK_SIZE) return due != 0;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(due, CHUNK_SIZE - pending.size));
        const std::size_t got = reader.read({pending.end(), want});
        pending.size += got;
        writer.placed(got);
        return got != 0;
    }

    bool next(zomu_core::InputChunk& chunk) {
        while (pending.size < CHUNK_SIZE && !finished) {
            if (!read_due()) {
                writer.finish();
                finished = true;
            }
        }
        if (pending.size == 0) return false;
        ChunkRoom rest(CHUNK_SIZE + HEAD_ROOM);
        const std::size_t len = std::min(pending.size, CHUNK_SIZE);
        rest.append({pending.data.get() + len, pending.size - len});
        pending.hand_over(chunk, len);
        pending = std::move(rest);
        return true;
    }
};

}  // namespace

zomu_core::ChunkSource bundle_chunks(std::vector<zomu_core::BundleEntryHead> heads, InputReader& reader) {
    auto chunks = std::make_shared<BundleChunks>(std::move(heads), reader);
    return [chunks](zomu_core::InputChunk& chunk) { return chunks->next(chunk); };
}

}  // namespace zomu_gui
