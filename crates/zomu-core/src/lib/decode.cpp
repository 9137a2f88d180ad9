#include "decode.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "cancel.h"
#include "container.h"
#include "delta.h"
#include "gen.h"
#include "le.h"
#include "pcm16.h"
#include "pool.h"
#include "x86.h"
#include "xz.h"

namespace zomu_core {
namespace {

// The result is reserved once from the framing, as the writer would have made it: every chunk block restores
// at most CHUNK_SIZE bytes (a run block exactly its count), a whole-file block brings a buffer of its own.
// Blocks that restore more (only a foreign or hostile archive has them) make the result grow instead, and no
// reservation is larger than this, so that a few bytes of archive cannot claim gigabytes up front.
constexpr std::uint64_t RESERVE_LIMIT = std::uint64_t{1} << 30;
// A block's payload is read from a file this much at a time.
constexpr std::size_t READ_PIECE = std::size_t{1} << 20;

[[noreturn]] void truncated() {
    throw DecodeError("truncated ZOMU archive");
}

bool is_generated(std::uint8_t mode) {
    return mode == MODE_GEN32 || mode == MODE_GEN64;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The block area of an archive (the bytes after its header): in memory, or read through a ReadAt.
struct BlockArea {
    std::uint64_t size = 0;
    ByteView memory;                  // the whole area, when it is in memory
    const ReadAt* read_at = nullptr;  // otherwise: reads the archive, whose block area starts at HEADER_SIZE
};

BlockArea area_in_memory(ByteView blocks) {
    return BlockArea{blocks.size(), blocks, nullptr};
}

void check_mode(std::uint8_t version, std::uint8_t mode) {
    if (!mode_accepted(version, mode)) throw DecodeError("bad mode " + std::to_string(mode));
}

// A block's payload read into `storage`, a piece at a time, each counted in `read` (when given) as it
// comes. A buffer kept from an earlier block is only zero-filled where it grows; one too small is let go
// rather than copied into a larger one, for a new one in huge pages that grows a piece at a time too, since
// touching fresh memory first costs far more than reading into it (bench/RESULTS.md).
void read_payload(const ReadAt& read_at, std::uint64_t offset, std::size_t wanted, Bytes& storage,
                  std::atomic<std::uint64_t>* read) {
    if (storage.capacity() < wanted) {
        storage = Bytes();
        storage.reserve(wanted);
        advise_huge_pages(storage.data(), wanted);
    }
    storage.resize(std::min(storage.size(), wanted));
    for (std::size_t done = 0; done < wanted;) {
        const std::size_t n = std::min(READ_PIECE, wanted - done);
        if (storage.size() < done + n) storage.resize(done + n);
        read_at(offset + done, std::span(storage).subspan(done, n));
        if (read != nullptr) *read += n;
        done += n;
    }
}

// What the walk counts as it frames a block: the bytes it reads of a file, and, for a whole-file block,
// what its restore will count (see FormMeter), made known before the payload is read, so that the stage's
// total does not grow in the middle of it.
struct FrameCount {
    CodecProgress* progress = nullptr;
    std::uint64_t whole_file_units = 0;  // what a whole-file block's restore counts
    std::uint64_t announced = 0;         // out: of those, what was made known for the block framed
};

void count_framed(FrameCount* count, std::uint8_t mode) {
    if (count == nullptr || count->progress == nullptr || (mode != MODE_PCM16 && mode != MODE_X86)) return;
    count->progress->whole_file_total.fetch_add(count->whole_file_units, std::memory_order_relaxed);
    count->announced = count->whole_file_units;
}

// The block at `at`, with the checks the walk makes before restoring it: framing, then mode. An area that
// is not in memory has the block's payload read into `storage` (of a run block only its fields), and only
// once the framing has shown that the file holds it, so that no length field claims memory the file
// cannot fill. `count`, when given, counts what is framed and read.
BlockFrame next_block(const BlockArea& area, std::uint64_t at, std::uint8_t version, Bytes& storage,
                      FrameCount* count = nullptr) {
    if (area.read_at == nullptr) {
        const std::optional<BlockFrame> block = frame_block(area.memory, static_cast<std::size_t>(at));
        if (!block) truncated();
        check_mode(version, block->mode);
        count_framed(count, block->mode);
        return *block;
    }
    std::array<std::uint8_t, BLOCK_HEADER_SIZE> head_bytes{};
    if (at < area.size && area.size - at >= BLOCK_HEADER_SIZE) (*area.read_at)(HEADER_SIZE + at, head_bytes);
    const std::optional<BlockHead> head = frame_block_head(head_bytes, at, area.size);
    if (!head) truncated();
    check_mode(version, head->mode);
    count_framed(count, head->mode);
    const std::uint64_t wanted = is_generated(head->mode)
                                     ? std::min<std::uint64_t>(head->payload_size, GEN_FIELDS_MAX)
                                     : head->payload_size;
    std::atomic<std::uint64_t>* read = count && count->progress ? &count->progress->read : nullptr;
    if (read != nullptr) *read += BLOCK_HEADER_SIZE;
    read_payload(*area.read_at, HEADER_SIZE + head->payload_at, static_cast<std::size_t>(wanted), storage,
                 read);
    return BlockFrame{head->mode, storage, static_cast<std::size_t>(head->next)};
}

// Run blocks can declare gigabytes in a few bytes. Before expanding a run of them, walk it with every check
// the decode would make (framing, mode, payload fields), so that an archive that is bound to fail within or
// right after the run fails now, without first expanding up to `needed` bytes.
void check_generated_run(const BlockArea& area, std::uint64_t at, std::uint8_t version,
                         std::uint64_t needed) {
    Bytes storage;
    std::uint64_t total = 0;
    while (total < needed) {
        const BlockFrame block = next_block(area, at, version, storage);
        if (!is_generated(block.mode)) return;
        total = saturating_add(total, gen_length(block.mode, block.payload));
        at = block.next;
    }
}

// How much to reserve for the result, from the framing alone (see RESERVE_LIMIT).
std::uint64_t plausible_size(ByteView blocks, std::uint8_t version, std::uint64_t length) {
    std::uint64_t total = 0;
    for (std::size_t at = 0; total < length && total < RESERVE_LIMIT;) {
        const std::optional<BlockFrame> block = frame_block(blocks, at);
        if (!block || !mode_accepted(version, block->mode)) break;
        if (is_generated(block->mode)) {
            if (!gen_payload_complete(block->mode, block->payload)) break;
            total += std::min<std::uint64_t>(gen_length(block->mode, block->payload), CHUNK_SIZE);
        } else if (block->mode != MODE_PCM16 && block->mode != MODE_X86) {
            total += CHUNK_SIZE;
        }
        at = block->next;
    }
    return std::min({total, length, RESERVE_LIMIT});
}

void append(Bytes& out, Bytes&& restored) {
    if (out.empty())
        out = std::move(restored);
    else
        out.insert(out.end(), restored.begin(), restored.end());
}

// Appends the restored bytes of one block; `needed` is how many more bytes the result still lacks.
void restore_block(std::uint8_t mode, ByteView payload, Bytes& out, std::uint64_t needed) {
    const std::size_t start = out.size();
    if (mode == MODE_XZ) {
        xz_d_append(payload, out);
    } else if (mode >= MODE_DELTA1 && mode <= MODE_DELTA8) {
        xz_d_append(payload, out);
        undelta_bytes(out.data() + start, out.size() - start, mode);
    } else if (mode == MODE_DELTA64) {
        xz_d_append(payload, out);
        undelta_words(out.data() + start, out.size() - start);
    } else if (mode == MODE_PCM16) {
        append(out, restore_pcm16(payload));
    } else if (mode == MODE_X86) {
        append(out, restore_x86(payload));
    } else {
        gen_expand(mode, payload, out, needed);
    }
}

// The sequential walk, one block after the other on the calling thread, each restored whole into the result.
Bytes decode_blocks_sequential(ByteView blocks, std::uint8_t version, std::uint64_t length) {
    const BlockArea area = area_in_memory(blocks);
    Bytes unused;
    Bytes out;
    bool after_run = false;
    for (std::size_t at = 0;;) {
        const BlockFrame block = next_block(area, at, version, unused);
        const bool run = is_generated(block.mode);
        if (run && !after_run) check_generated_run(area, at, version, length - out.size());
        after_run = run;
        if (at == 0) {
            out.reserve(static_cast<std::size_t>(plausible_size(blocks, version, length)));
            advise_huge_pages(out.data(), out.capacity());
        }
        restore_block(block.mode, block.payload, out, length - out.size());
        at = block.next;
        if (out.size() >= length) {
            out.resize(static_cast<std::size_t>(length));
            return out;
        }
    }
}

constexpr std::size_t WORD64 = 8;

// Blocks are restored and handed on a piece at a time. Pieces this small stay in the cache between the
// coder and the sink, and their buffers go round again, so that a decode touches little new memory.
constexpr std::size_t PIECE = std::size_t{1} << 20;
// How many restored pieces of one block may wait for the sink: enough for a helper thread to work well ahead
// on the next block while the sink takes this one, few enough that waiting pieces stay a small part of a
// decode's memory (a helper with no room moves on to a later block in the window).
constexpr std::size_t PIECES_AHEAD = 8;

// The restore of one xz-based block, a piece at a time.
struct BlockReader {
    XzReader xz;
    Undelta undelta;
    BlockReader(std::uint8_t mode, ByteView payload, const std::atomic<bool>* cancel) : xz(payload, cancel) {
        undelta.mode = mode;
    }
    void restart(std::uint8_t mode, ByteView payload) {
        xz.restart(payload);
        undelta = Undelta{};
        undelta.mode = mode;
    }
};

// Replaces `piece` by the next piece of the block; true when the block has ended and passed its checks.
// A buffer that went round before keeps its length (see recycle), so that growing it back to PIECE bytes
// zero-fills nothing the coder is about to overwrite.
bool read_piece(BlockReader& reader, Bytes& piece) {
    piece.resize(PIECE);
    piece.resize(xz_read(reader.xz, piece));
    reader.undelta.apply(piece.data(), piece.size());
    return reader.xz.ended;
}

// One block between the framing walk and the sink. The fields after `payload` are guarded by the engine's
// lock, except `reader`, which only the thread that has set `busy` touches.
struct BlockWork {
    std::size_t at = 0;  // offset in the block area
    BlockFrame frame;
    Bytes payload;                     // what frame.payload views, when the area is not in memory
    std::exception_ptr framing_error;  // framing or mode rejected: nothing is restored
    bool busy = false;                 // a thread is restoring the block's next piece
    bool ended = false;                // restored to its end, or failed
    std::deque<Bytes> ready;  // restored pieces (a whole-file block's bytes in one) not yet handed on
    std::unique_ptr<BlockReader> reader;
    std::exception_ptr error;
    std::uint64_t announced = 0;  // what the walk made known of a whole-file block's count (FrameCount)

    bool restored_ahead() const { return !framing_error && !is_generated(frame.mode); }
    bool wants_work() const { return restored_ahead() && !busy && !ended && ready.size() < PIECES_AHEAD; }
};

// The state the threads share, guarded by `lock`.
struct BlockEngine {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::unique_ptr<BlockWork>> window;  // framed and not yet handed to the sink, in order
    std::vector<Bytes> spare;                       // piece buffers to reuse, their pages already touched
    std::vector<std::unique_ptr<BlockReader>> spare_readers;  // of blocks that ended well, to start over
    bool stopping = false;
    const std::atomic<bool>* cancel = nullptr;
    CodecProgress* progress = nullptr;  // counts the passes of whole-file blocks' restores
};

// Restores the next piece of `b` (a whole-file block in full) into `piece`; true when the block has ended.
// The block's first piece starts `spare_reader` on it where there is one. A reader whose block ended well
// is left in `spare_reader`. Never throws: a failure is kept for the moment the block's turn comes, since an
// earlier block may fail first or end the content before it.
bool restore_piece(BlockWork& b, Bytes& piece, std::unique_ptr<BlockReader>& spare_reader,
                   const BlockEngine& e, std::exception_ptr& error) {
    const std::atomic<bool>* cancel = e.cancel;
    try {
        const std::uint8_t mode = b.frame.mode;
        if (mode == MODE_PCM16 || mode == MODE_X86) {
            FormMeter meter{e.progress, mode};
            meter.announced = b.announced;
            piece = mode == MODE_PCM16 ? restore_pcm16(b.frame.payload, checkpoint_for(cancel), &meter)
                                       : restore_x86(b.frame.payload, checkpoint_for(cancel), &meter);
            meter.finish();
            return true;
        }
        if (!b.reader && spare_reader) {
            b.reader = std::move(spare_reader);
            b.reader->restart(mode, b.frame.payload);
        } else if (!b.reader) {
            b.reader = std::make_unique<BlockReader>(mode, b.frame.payload, cancel);
        }
        if (!read_piece(*b.reader, piece)) return false;
        spare_reader = std::move(b.reader);
    } catch (...) {
        error = std::current_exception();
        b.reader.reset();
    }
    return true;
}

// Restores the next piece of `b` on this thread; called with the lock held and returns with it held.
void restore_step(BlockEngine& e, BlockWork& b, std::unique_lock<std::mutex>& guard) {
    b.busy = true;
    Bytes piece;
    if (!e.spare.empty()) {
        piece = std::move(e.spare.back());
        e.spare.pop_back();
    }
    std::unique_ptr<BlockReader> spare_reader;
    if (!b.reader && !e.spare_readers.empty()) {
        spare_reader = std::move(e.spare_readers.back());
        e.spare_readers.pop_back();
    }
    guard.unlock();
    std::exception_ptr error;
    const bool ended = restore_piece(b, piece, spare_reader, e, error);
    guard.lock();
    b.busy = false;
    b.ended = ended;
    if (error)
        b.error = error;
    else
        b.ready.push_back(std::move(piece));
    if (spare_reader) e.spare_readers.push_back(std::move(spare_reader));
    e.changed.notify_all();
}

// Keeps a piece's buffer, with its length, for another piece; a whole-file block's bytes are let go.
void recycle(BlockEngine& e, Bytes&& piece) {
    if (piece.capacity() == 0 || piece.capacity() > PIECE) return;
    e.spare.push_back(std::move(piece));
}

// A helper thread: restores the earliest block that has room for another piece.
void work(BlockEngine& e) {
    std::unique_lock guard(e.lock);
    while (!e.stopping) {
        const auto wanting =
            std::find_if(e.window.begin(), e.window.end(),
                         [](const std::unique_ptr<BlockWork>& b) { return b->wants_work(); });
        if (wanting != e.window.end())
            restore_step(e, **wanting, guard);
        else
            e.changed.wait(guard);
    }
}

// The calling thread's side of a decode: frames blocks ahead while the window has room, and takes them in
// order through every check of the sequential walk.
class BlockWalk {
   public:
    BlockWalk(BlockEngine& e, const BlockArea& area, std::uint8_t version, std::uint64_t length,
              const ByteSink& sink, CodecProgress* progress, std::size_t window_limit)
        : e_(e),
          area_(area),
          version_(version),
          length_(length),
          sink_(sink),
          progress_(progress),
          window_limit_(window_limit) {}

    void run() {
        std::unique_lock guard(e_.lock);
        bool after_run = false;
        for (;;) {
            stop_if_cancelled(e_.cancel);
            // An empty window takes one block, whose first piece then goes on before the blocks after it
            // are read (see hand_on_restored); otherwise the window is filled up.
            if (e_.window.empty())
                frame_next(guard);
            else
                while (room()) frame_next(guard);
            BlockWork& b = *e_.window.front();
            if (b.framing_error) std::rethrow_exception(b.framing_error);
            const bool run = is_generated(b.frame.mode);
            if (run && !after_run) {
                guard.unlock();
                check_generated_run(area_, b.at, version_, length_ - produced_);
                guard.lock();
            }
            after_run = run;
            if (run) {
                guard.unlock();
                expand_run(b.frame);
                guard.lock();
            } else {
                hand_on_restored(b, guard);
            }
            // Nothing reads the payload of a block handed on: its buffer, pages touched and size kept, takes
            // the payload of a block framed later, so that framing neither faults in nor zero-fills new
            // pages.
            spare_payloads_.push_back(std::move(b.payload));
            e_.window.pop_front();
            if (produced_ >= length_) return;
        }
    }

   private:
    // Whether another block may be framed: the content still wants bytes, no block before has ended the
    // walk, and the window has room.
    bool room() const { return produced_ < length_ && !ended_ && e_.window.size() < window_limit_; }

    // Frames the next block, reading its payload, and puts it in the window for the helpers; a failure to
    // frame or read a block ends the walk at that block, and is raised when the walk reaches it. Called
    // with the lock held and returns with it held.
    void frame_next(std::unique_lock<std::mutex>& guard) {
        auto b = std::make_unique<BlockWork>();
        b->at = at_;
        if (!spare_payloads_.empty()) {
            b->payload = std::move(spare_payloads_.back());
            spare_payloads_.pop_back();
        }
        guard.unlock();
        try {
            // A whole-file block restores the whole content.
            FrameCount count{progress_, saturating_add(length_, length_ / INVERSE_PASS_BYTES_PER_UNIT)};
            b->frame = next_block(area_, at_, version_, b->payload, &count);
            b->announced = count.announced;
            at_ = b->frame.next;
        } catch (...) {
            b->framing_error = std::current_exception();
            ended_ = true;
        }
        guard.lock();
        e_.window.push_back(std::move(b));
        e_.changed.notify_all();
    }

    // Hands on bytes of the content, never past its length.
    void give(ByteView bytes) {
        const std::uint64_t needed = length_ - std::min(length_, produced_);
        const ByteView part =
            bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), needed)));
        if (!part.empty()) {
            stop_if_cancelled(e_.cancel);
            sink_(part);
            if (progress_) progress_->bytes += part.size();
        }
        produced_ += bytes.size();
    }

    void give_in_pieces(ByteView bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += CHUNK_SIZE)
            give(bytes.subspan(at, std::min(CHUNK_SIZE, bytes.size() - at)));
    }

    // The block's pieces in order, restored here when no helper has the block in hand; the block is read to
    // its end (and through its checks) even when the content's length is reached before, as the sequential
    // walk restores a block whole before cutting. The blocks after it are framed one at a time between its
    // pieces, so that the first bytes go on as soon as the first piece is restored while the helpers
    // still get blocks of their own to work on ahead. Called with the lock held and returns with it held.
    void hand_on_restored(BlockWork& b, std::unique_lock<std::mutex>& guard) {
        for (;;) {
            if (!b.ready.empty()) {
                Bytes piece = std::move(b.ready.front());
                b.ready.pop_front();
                e_.changed.notify_all();
                guard.unlock();
                give_in_pieces(piece);
                guard.lock();
                recycle(e_, std::move(piece));
                if (room()) frame_next(guard);
            } else if (b.ended) {
                if (b.error) std::rethrow_exception(b.error);
                return;
            } else if (!b.busy) {
                restore_step(e_, b, guard);
            } else if (room()) {
                frame_next(guard);  // a helper restores this block's next piece: read ahead meanwhile
            } else {
                e_.changed.wait(guard);
            }
        }
    }

    // A run block, only as far as the content still needs, a piece at a time.
    void expand_run(const BlockFrame& frame) {
        gen_expand_pieces(frame.mode, frame.payload, length_ - produced_, PIECE, run_piece_,
                          [this](ByteView piece) { give(piece); });
    }

    BlockEngine& e_;
    const BlockArea& area_;
    std::uint8_t version_;
    std::uint64_t length_;
    const ByteSink& sink_;
    CodecProgress* progress_;
    std::size_t window_limit_;
    std::size_t at_ = 0;
    bool ended_ = false;
    std::uint64_t produced_ = 0;
    Bytes run_piece_;                    // the current piece of a run block, its buffer kept from run to run
    std::vector<Bytes> spare_payloads_;  // payload buffers of blocks handed on (see run)
};

// Restores the blocks of a version-1 or -2 archive whose content length is not 0.
void decode_blocks_to(const BlockArea& area, std::uint8_t version, std::uint64_t length, const ByteSink& sink,
                      const CodecOptions& options) {
    const unsigned threads = thread_count(options);
    BlockEngine e;
    e.cancel = options.cancel;
    e.progress = options.progress;
    WorkerThreads workers;
    if (threads > 1) start_workers(workers, threads, [&e] { work(e); });
    const auto stop = [&] {
        workers.stop([&] {
            const std::lock_guard guard(e.lock);
            e.stopping = true;
            e.changed.notify_all();
        });
    };
    try {
        BlockWalk(e, area, version, length, sink, options.progress, threads + 1).run();
    } catch (...) {
        stop();
        throw;
    }
    stop();
}

// The header's checks; the version and content length of an archive that passes them.
std::pair<std::uint8_t, std::uint64_t> read_header(ByteView archive) {
    if (archive.size() < HEADER_SIZE ||
        !std::equal(ARCHIVE_MAGIC.begin(), ARCHIVE_MAGIC.end(), archive.begin())) {
        throw DecodeError("not a ZOMU archive");
    }
    const std::uint8_t version = archive[VERSION_AT];
    const std::uint64_t length = read_u64_le(archive, CONTENT_LENGTH_AT);
    if (version != 1 && version != 2) {
        throw DecodeError("unsupported ZOMU format version " + std::to_string(version) +
                          " — please update ZOMU");
    }
    return {version, length};
}

[[noreturn]] void too_large() {
    throw DecodeError("archive too large to restore in memory");
}

// decode_to and decode_from after the header.
void decode_area_to(const BlockArea& area, std::uint8_t version, std::uint64_t length, const ByteSink& sink,
                    const CodecOptions& options) {
    if (length == 0) return;
    // Sizes come from the file: a block that cannot be held in memory fails the decode.
    try {
        decode_blocks_to(area, version, length, sink, options);
    } catch (const std::bad_alloc&) {
        too_large();
    } catch (const std::length_error&) {
        too_large();
    }
}

}  // namespace

std::optional<std::uint8_t> archive_version(ByteView data) {
    if (data.size() < CONTENT_LENGTH_AT ||
        !std::equal(ARCHIVE_MAGIC.begin(), ARCHIVE_MAGIC.end(), data.begin())) {
        return std::nullopt;
    }
    return data[VERSION_AT];
}

void decode_to(ByteView archive, const ByteSink& sink, const CodecOptions& options) {
    stop_if_cancelled(options.cancel);
    const auto [version, length] = read_header(archive);
    decode_area_to(area_in_memory(archive.subspan(HEADER_SIZE)), version, length, sink, options);
}

void decode_from(std::uint64_t size, const ReadAt& read_at, const ByteSink& sink,
                 const CodecOptions& options) {
    stop_if_cancelled(options.cancel);
    Bytes header(static_cast<std::size_t>(std::min<std::uint64_t>(size, HEADER_SIZE)));
    if (header.size() == HEADER_SIZE) read_at(0, header);
    const auto [version, length] = read_header(header);
    decode_area_to(BlockArea{size - HEADER_SIZE, {}, &read_at}, version, length, sink, options);
}

Bytes decode(ByteView archive, const CodecOptions& options) {
    // Named apart: a lambda below uses them, which clang 14 does not allow for structured bindings.
    const std::pair<std::uint8_t, std::uint64_t> header = read_header(archive);
    const std::uint8_t version = header.first;
    const std::uint64_t length = header.second;
    if (length == 0) return {};
    const ByteView blocks = archive.subspan(HEADER_SIZE);
    // The result is reserved once, from the framing, when the first bytes arrive; it is written from start
    // to end, and transparent huge pages make the first touch of a large result much cheaper (one fault per
    // 2 MiB instead of per 4 KiB); the advice is only a hint.
    Bytes out;
    const ByteSink sink = [&](ByteView restored) {
        if (out.capacity() == 0) {
            out.reserve(static_cast<std::size_t>(plausible_size(blocks, version, length)));
            advise_huge_pages(out.data(), out.capacity());
        }
        out.insert(out.end(), restored.begin(), restored.end());
    };
    try {
        decode_blocks_to(area_in_memory(blocks), version, length, sink, options);
    } catch (const std::bad_alloc&) {
        too_large();
    } catch (const std::length_error&) {
        too_large();
    }
    return out;
}

Bytes decode(ByteView archive) {
    return decode(archive, CodecOptions{});
}

Bytes decode_sequential(ByteView archive) {
    const auto [version, length] = read_header(archive);
    if (length == 0) return {};
    try {
        return decode_blocks_sequential(archive.subspan(HEADER_SIZE), version, length);
    } catch (const std::bad_alloc&) {
        too_large();
    } catch (const std::length_error&) {
        too_large();
    }
}

}  // namespace zomu_core
