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
#include "paths.h"
#include "test_hooks.h"

namespace zomu_gui {

using zomu_core::CHUNK_SIZE;

void (*after_input_read)(const std::string& path) = nullptr;

InputReader::InputReader(const std::vector<SourceFile>& files, bool single, Pass pass)
    : files_(files), single_(single), pass_(pass) {}

void InputReader::fail(const std::string& description) const {
    if (single_) throw JobFailure(read_error(Failure{description}));
    throw JobFailure(read_failure(files_[std::min(next_, files_.size() - 1)].path, description));
}

void InputReader::changed() const {
    throw JobFailure(read_failure(files_[std::min(next_, files_.size() - 1)].path, FILE_CHANGED));
}

SysResult<Fd> InputReader::open_next() {
    // Opened by its name in its folder, which stays open while the files in it are read: the folder's
    // path is looked up once, not once per file.
    const std::string& path = files_[next_].path;
    const SlashSplit split = split_at_last_slash(path);
    if (!split.folder || split.name.empty())
        return open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const std::string_view folder = split.folder->empty() ? std::string_view("/") : *split.folder;
    if (!folder_fd_ || folder != folder_) {
        folder_fd_ = Fd();
        folder_.assign(folder);
        auto opened_folder = open_folder(folder_);
        if (const SystemError* error = error_of(opened_folder)) return *error;
        folder_fd_ = std::move(std::get<Fd>(opened_folder));
    }
    // The name runs to the end of the path, so it ends where the path's text does.
    return open_at(folder_fd_.get(), split.name.data(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

void InputReader::check_unchanged_now() const {
    if (pass_ != Pass::ARCHIVE) return;
    const Result<bool> same = is_unchanged(fd_.get(), files_[next_].seen);
    if (const Failure* failure = failure_of(same)) fail(failure->message);
    if (!std::get<bool>(same)) changed();
}

void InputReader::start_file(std::size_t room) {
    const SourceFile& file = files_[next_];
    started_ = true;
    left_ = file.size;
    if (file.held || file.size == 0) return;
    auto opened_file = open_next();
    if (const SystemError* error = error_of(opened_file)) {
        // A file the walk saw that is gone has changed; any other failure is the system's.
        if (error->code == ENOENT) changed();
        fail(error->failure().message);
    }
    fd_ = std::move(std::get<Fd>(opened_file));
    // A file that fits in the room left is read whole before this call hands on any of its bytes: the
    // look at its end is then also the look before its first byte is used.
    if (file.size > room) check_unchanged_now();
}

void InputReader::end_file() {
    if (fd_) {
        check_unchanged_now();
        fd_ = Fd();
    }
    started_ = false;
    ++next_;
}

std::size_t InputReader::read(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size() && next_ < files_.size()) {
        if (!started_) start_file(out.size() - filled);
        const SourceFile& file = files_[next_];
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - filled, left_));
        if (file.held && want > 0) {
            std::memcpy(out.data() + filled, file.held->data() + (file.size - left_), want);
            filled += want;
            left_ -= want;
        } else if (!file.held && want > 0) {
            const SysResult<std::size_t> read = read_some(fd_.get(), {out.data() + filled, want});
            if (const SystemError* error = error_of(read)) fail(error->failure().message);
            const std::size_t n = std::get<std::size_t>(read);
            if (n == 0) changed();
            filled += n;
            left_ -= n;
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
