#include "encode.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "cancel.h"
#include "container.h"
#include "delta.h"
#include "encode_meter.h"
#include "gen.h"
#include "pcm16.h"
#include "pool.h"
#include "x86.h"
#include "xz.h"

namespace zomu_core {
namespace {

constexpr std::array<std::uint8_t, 4> ELF_MAGIC = {0x7F, 0x45, 0x4C, 0x46};
constexpr std::array<std::uint8_t, 2> MZ_MAGIC = {0x4D, 0x5A};
constexpr std::size_t WORD64 = 8;

template <std::size_t N>
bool starts_with(ByteView input, const std::array<std::uint8_t, N>& magic) {
    return input.size() >= N && std::equal(magic.begin(), magic.end(), input.begin());
}

// Keeps the challenger only when it is strictly shorter; the loser is released at once.
void offer(Candidate& best, std::uint8_t mode, Bytes&& payload) {
    if (payload.size() < best.payload.size()) best = Candidate{mode, std::move(payload)};
}

void offer(Candidate& best, std::uint8_t mode, std::optional<Bytes>&& payload) {
    if (payload) offer(best, mode, std::move(*payload));
}

// The size the chunked archive of `length` bytes can reach at most, so that its buffer is never moved.
std::size_t chunked_bound(std::size_t length) {
    std::size_t bound = HEADER_SIZE;
    for (std::size_t at = 0; at < length; at += CHUNK_SIZE) {
        bound += BLOCK_HEADER_SIZE + lzma_stream_buffer_bound(std::min(CHUNK_SIZE, length - at));
    }
    return bound;
}

// Replaces `best` by the whole-file archive of `payload` when that is strictly shorter.
void offer_whole(Bytes& best, std::uint8_t mode, const std::optional<Bytes>& payload, std::size_t length) {
    if (!payload || payload->size() > MAX_PAYLOAD) return;
    if (HEADER_SIZE + BLOCK_HEADER_SIZE + payload->size() < best.size())
        best = wrap_whole(mode, *payload, length);
}

// The chunk candidates, numbered in the order that breaks ties: of two payloads of equal length the one
// earlier here wins.
enum CandidateIndex : unsigned { CAND_XZ, CAND_X86, CAND_GEN32, CAND_GEN64, CAND_DELTA64, CAND_DELTA_BYTES };
constexpr unsigned CANDIDATE_KINDS = CAND_DELTA_BYTES + 1;

// A finished candidate's rank: its payload length, then its place in the order. The block of a chunk is
// its candidate of lowest rank, which is exactly what keeping a later one only when strictly shorter gives.
using Rank = std::uint64_t;
constexpr Rank NO_RANK = UINT64_MAX;
constexpr unsigned RANK_INDEX_BITS = 8;
constexpr Rank RANK_INDEX_MASK = (Rank{1} << RANK_INDEX_BITS) - 1;

Rank rank_of(std::size_t length, unsigned index) {
    return (Rank{length} << RANK_INDEX_BITS) | index;
}

unsigned index_of(Rank rank) {
    return static_cast<unsigned>(rank & RANK_INDEX_MASK);
}

// The longest output with which candidate `index` could still rank below `best`. An xz stream only grows,
// so once its output passes this it cannot win: a candidate after the best must be strictly shorter, one
// before it may be as long.
std::size_t output_limit(Rank best, unsigned index) {
    if (best == NO_RANK) return SIZE_MAX;
    const auto length = static_cast<std::size_t>(best >> RANK_INDEX_BITS);
    if (index < index_of(best)) return length;
    return length == 0 ? 0 : length - 1;
}

// Candidate `index` of `chunk` (one that is made by the xz stage), or nothing once it cannot win.
std::optional<Candidate> make_candidate(ByteView chunk, unsigned index, const XzLimit& limit,
                                        const Taken& taken = nullptr) {
    const XzInput whole = [chunk, &taken](std::size_t at, std::size_t count) {
        if (taken) taken(at + count);
        return chunk.data() + at;
    };
    std::optional<Bytes> payload;
    std::uint8_t mode = MODE_XZ;
    switch (index) {
        case CAND_XZ: payload = xz_c_bounded(XzFilters::lzma2, chunk.size(), whole, limit); break;
        case CAND_X86: payload = xz_c_bounded(XzFilters::x86_lzma2, chunk.size(), whole, limit); break;
        case CAND_DELTA64:
            mode = MODE_DELTA64;
            payload = delta_stream(chunk, 0, limit, taken);
            break;
        default: {
            const unsigned stride = choose_stride(chunk);
            mode = static_cast<std::uint8_t>(MODE_DELTA1 - 1 + stride);
            payload = delta_stream(chunk, stride, limit, taken);
        }
    }
    if (!payload) return std::nullopt;
    return Candidate{mode, std::move(*payload)};
}

// One chunk between the source and the sink.
struct ChunkWork {
    InputChunk input;
    std::vector<unsigned> waiting;  // candidates not yet started, in the order they start
    unsigned leader = CAND_XZ;      // the one started first, alone when there is other work
    bool leader_started = false;
    bool leader_done = false;
    unsigned running = 0;
    std::atomic<Rank> best_rank{NO_RANK};  // written under the engine's lock, read by running candidates
    Candidate best;
    std::exception_ptr error;
    ChunkMeter meter;  // for the progress only

    bool done() const { return waiting.empty() && running == 0; }
};

// A chunk that is an arithmetic run gets its run block at once: every xz stream is at least 32 bytes long,
// so nothing after the runs can beat 12 or 20 bytes, and the 32-bit run (12) beats the 64-bit one (20).
// Otherwise the candidates wait, the likeliest winner first.
void prepare(ChunkWork& c, bool executable, unsigned likely) {
    const ByteView chunk = c.input.bytes;
    c.meter.size = chunk.size();
    if (std::optional<Bytes> run = gen32_run(chunk)) {
        c.best_rank = rank_of(run->size(), CAND_GEN32);
        c.best = Candidate{MODE_GEN32, std::move(*run)};
        return;
    }
    if (std::optional<Bytes> run = gen64_run(chunk)) {
        c.best_rank = rank_of(run->size(), CAND_GEN64);
        c.best = Candidate{MODE_GEN64, std::move(*run)};
        return;
    }
    std::vector<unsigned> order = {CAND_XZ};
    if (executable) order.push_back(CAND_X86);
    if (chunk.size() % WORD64 == 0) order.push_back(CAND_DELTA64);
    order.push_back(CAND_DELTA_BYTES);
    c.leader = std::find(order.begin(), order.end(), likely) != order.end() ? likely : CAND_XZ;
    c.waiting.push_back(c.leader);
    for (unsigned index : order)
        if (index != c.leader) c.waiting.push_back(index);
    c.meter.kinds = c.waiting;
    if (executable) c.meter.close = CAND_X86;
}

struct Task {
    ChunkWork* chunk = nullptr;  // none: the side task
    unsigned index = 0;
};

// The state the threads share; everything but `abandon` and the chunks' best_rank is guarded by `lock`.
struct ChunkEngine {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::unique_ptr<ChunkWork>> window;  // pulled and not yet handed to the sink, in order
    std::size_t window_limit = 1;
    bool source_done = false;
    bool executable = false;
    unsigned likely_winner = CAND_XZ;  // the candidate that won the chunk finished last
    bool stopping = false;
    std::atomic<bool> abandon{false};  // running candidates give up at once
    const std::atomic<bool>* cancel = nullptr;
    CodecProgress* progress = nullptr;
    SideTask side;
    bool side_started = false;
    bool side_done = true;
    std::exception_ptr side_error;
    EncodeMeter meter;

    ChunkEngine(const CodecOptions& options, std::uint64_t length, unsigned threads)
        : window_limit(threads + 1),
          cancel(options.cancel),
          progress(options.progress),
          meter(options.progress, length, threads, threads + 1) {}
};

// The next task, under the lock: the side task first (the longest), then the candidates of a chunk whose
// leader has finished (they are bounded by it), then the leader of a chunk not yet begun, and only when
// there is nothing else a candidate that races a running leader (a single chunk's candidates in parallel).
std::optional<Task> pick(ChunkEngine& e) {
    if (e.stopping) return std::nullopt;
    if (e.side && !e.side_started) {
        e.side_started = true;
        return Task{};
    }
    const auto take = [](ChunkWork& c) {
        const Task task{&c, c.waiting.front()};
        c.waiting.erase(c.waiting.begin());
        c.leader_started = true;
        ++c.running;
        return task;
    };
    for (const auto& c : e.window)
        if (c->leader_done && !c->waiting.empty()) return take(*c);
    for (const auto& c : e.window)
        if (!c->leader_started && !c->waiting.empty()) return take(*c);
    for (const auto& c : e.window)
        if (!c->waiting.empty()) return take(*c);
    return std::nullopt;
}

void run_side(ChunkEngine& e) {
    const Checkpoint checkpoint = [&e] {
        if (e.abandon.load(std::memory_order_relaxed)) throw Cancelled{};
        stop_if_cancelled(e.cancel);
        e.meter.form_went();
    };
    e.meter.form_began();
    std::exception_ptr error;
    try {
        e.side(checkpoint);
    } catch (...) {
        error = std::current_exception();
    }
    e.meter.form_ended();
    const std::lock_guard guard(e.lock);
    e.side_done = true;
    e.side_error = error;
    e.changed.notify_all();
}

void run_task(ChunkEngine& e, const Task& task) {
    if (task.chunk == nullptr) return run_side(e);
    ChunkWork& c = *task.chunk;
    // Looked at between the input pieces that reach liblzma: a cancelled candidate gives up there, and its
    // chunk then fails with Cancelled rather than keep a block that was never compared in full.
    bool cancelled = false;
    e.meter.began(c.meter, task.index);
    const XzLimit limit = [&e, &c, &task, &cancelled](std::size_t produced) {
        if (cancel_requested(e.cancel)) cancelled = true;
        if (cancelled || e.abandon.load(std::memory_order_relaxed)) return std::size_t{0};
        e.meter.wrote(c.meter, task.index, produced);
        return output_limit(c.best_rank.load(), task.index);
    };
    const Taken taken = [&e, &c, &task](std::size_t upto) { e.meter.took(c.meter, task.index, upto); };
    std::optional<Candidate> result;
    std::exception_ptr error;
    try {
        result = make_candidate(c.input.bytes, task.index, limit, e.meter.on() ? taken : nullptr);
    } catch (...) {
        error = std::current_exception();
    }
    e.meter.ended(c.meter, task.index,
                  result && !error ? std::optional(result->payload.size()) : std::nullopt);
    if (cancelled && !error) error = std::make_exception_ptr(Cancelled{});
    const std::lock_guard guard(e.lock);
    --c.running;
    if (task.index == c.leader) c.leader_done = true;
    if (error) {
        if (!c.error) c.error = error;
        c.waiting.clear();
    } else if (result) {
        const Rank rank = rank_of(result->payload.size(), task.index);
        if (rank < c.best_rank.load()) {
            c.best = std::move(*result);
            c.best_rank = rank;
        }
    }
    if (c.done() && !c.error) e.likely_winner = index_of(c.best_rank.load());
    e.changed.notify_all();
}

void work(ChunkEngine& e) {
    std::unique_lock guard(e.lock);
    for (;;) {
        if (const std::optional<Task> task = pick(e)) {
            guard.unlock();
            run_task(e, *task);
            guard.lock();
        } else if (e.stopping) {
            return;
        } else {
            e.changed.wait(guard);
        }
    }
}

// The calling thread's part: pulls chunks while the window has room, hands finished ones to the sink in
// order, and works on candidates itself when it has fewer helpers than threads.
void drive(ChunkEngine& e, const ChunkSource& source, const BlockSink& sink, CodecProgress* progress,
           bool caller_works) {
    std::unique_lock guard(e.lock);
    bool first = true;
    for (;;) {
        stop_if_cancelled(e.cancel);
        if (!e.window.empty() && e.window.front()->done()) {
            std::unique_ptr<ChunkWork> c = std::move(e.window.front());
            e.window.pop_front();
            guard.unlock();
            // First, since the chunk may be gone as soon as anything below throws.
            e.meter.handed_on(c->meter);
            if (c->error) std::rethrow_exception(c->error);
            if (progress) progress->bytes += c->input.bytes.size();
            sink(c->best.mode, c->best.payload);
            c.reset();
            guard.lock();
        } else if (e.source_done && e.window.empty() && e.side_done) {
            return;
        } else if (!e.source_done && e.window.size() < e.window_limit) {
            const unsigned likely = e.likely_winner;
            guard.unlock();
            auto c = std::make_unique<ChunkWork>();
            const auto reading = std::chrono::steady_clock::now();
            const bool more = source(c->input) && !c->input.bytes.empty();
            const double read_secs =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - reading).count();
            if (more) {
                if (first) e.executable = is_executable(c->input.bytes);
                first = false;
                prepare(*c, e.executable, likely);
            }
            guard.lock();
            if (more) {
                e.meter.pulled(c->meter, read_secs);
                e.window.push_back(std::move(c));
            } else {
                e.source_done = true;
            }
            e.changed.notify_all();
        } else if (std::optional<Task> task = caller_works ? pick(e) : std::nullopt) {
            guard.unlock();
            run_task(e, *task);
            guard.lock();
        } else {
            e.changed.wait(guard);
        }
    }
}

// Tells the helpers to finish (giving up what they run when the engine failed) and waits for them.
void stop(ChunkEngine& e, WorkerThreads& workers, bool failed) {
    workers.stop([&] {
        const std::lock_guard guard(e.lock);
        e.stopping = true;
        if (failed) e.abandon = true;
        e.changed.notify_all();
    });
}

}  // namespace

bool is_executable(ByteView input) {
    return starts_with(input, ELF_MAGIC) || starts_with(input, MZ_MAGIC);
}

Candidate best_block(ByteView chunk, bool executable) {
    Candidate best{MODE_XZ, xz_c(chunk)};
    if (executable) offer(best, MODE_XZ, xz_x86_c(chunk));
    offer(best, MODE_GEN32, gen32_run(chunk));
    offer(best, MODE_GEN64, gen64_run(chunk));
    // One scratch buffer serves both delta transforms; it is released with the chunk.
    Bytes transformed(chunk.size());
    if (chunk.size() % WORD64 == 0) {
        delta_words_to(chunk, transformed.data());
        offer(best, MODE_DELTA64, xz_c(transformed));
    }
    const unsigned stride = choose_stride(chunk);
    delta_bytes_to(chunk, stride, transformed.data());
    offer(best, static_cast<std::uint8_t>(MODE_DELTA1 - 1 + stride), xz_c(transformed));
    return best;
}

Bytes encode_chunked(ByteView input, bool executable) {
    Bytes out;
    out.reserve(chunked_bound(input.size()));
    put_header(out, input.size());
    for (std::size_t at = 0; at < input.size(); at += CHUNK_SIZE) {
        const Candidate block =
            best_block(input.subspan(at, std::min(CHUNK_SIZE, input.size() - at)), executable);
        put_block(out, block.mode, block.payload);
    }
    return out;
}

Bytes encode_sequential(ByteView input) {
    const bool executable = is_executable(input);
    Bytes best = encode_chunked(input, executable);
    offer_whole(best, MODE_PCM16, wav_payload(input), input.size());
    if (executable) offer_whole(best, MODE_X86, x86_payload(input), input.size());
    return best;
}

void encode_chunks_with(const ChunkSource& source, const BlockSink& sink, const CodecOptions& options,
                        const SideTask& side, std::uint64_t length) {
    const unsigned threads = thread_count(options);
    ChunkEngine e(options, length, threads);
    e.side = side;
    e.side_done = !side;
    WorkerThreads workers;
    const unsigned helpers = threads > 1 ? start_workers(workers, threads, [&e] { work(e); }) : 0;
    try {
        drive(e, source, sink, options.progress, helpers < threads);
    } catch (...) {
        stop(e, workers, true);
        throw;
    }
    stop(e, workers, false);
    if (e.side_error) std::rethrow_exception(e.side_error);
    e.meter.finish();
}

void encode_chunks(const ChunkSource& source, const BlockSink& sink, const CodecOptions& options) {
    encode_chunks_with(source, sink, options, nullptr, 0);
}

void encode_to(std::uint64_t length, const ChunkSource& source, const ByteSink& sink,
               const CodecOptions& options) {
    stop_if_cancelled(options.cancel);
    Bytes header;
    put_header(header, length);
    sink(header);
    // Counts what the source supplies. The engine cuts nothing itself, so a chunk of another size than
    // encode's would give other blocks: that is refused like a wrong total.
    std::uint64_t supplied = 0;
    bool short_chunk_seen = false;
    const ChunkSource counted = [&](InputChunk& chunk) {
        if (!source(chunk)) return false;
        const std::size_t size = chunk.bytes.size();
        if (size == 0) return false;
        if (size > CHUNK_SIZE || short_chunk_seen)
            throw std::logic_error("encode_to: a chunk other than the last is not CHUNK_SIZE bytes long");
        short_chunk_seen = size < CHUNK_SIZE;
        supplied += size;
        if (supplied > length) throw std::logic_error("encode_to: the source supplied more than its length");
        return true;
    };
    // The record's head and its payload go to the sink apart, so that the payload is never copied.
    const BlockSink records = [&](std::uint8_t mode, ByteView payload) {
        Bytes head;
        head.reserve(BLOCK_HEADER_SIZE);
        put_block_head(head, mode, payload.size());
        sink(head);
        if (!payload.empty()) sink(payload);
    };
    encode_chunks_with(counted, records, options, nullptr, length);
    if (supplied != length) throw std::logic_error("encode_to: the source supplied less than its length");
}

bool may_use_whole_file_form(ByteView head) {
    // What the audio form looks at before anything else, and what makes an input an executable.
    constexpr std::array<std::uint8_t, 4> RIFF = {'R', 'I', 'F', 'F'};
    constexpr std::array<std::uint8_t, 4> WAVE = {'W', 'A', 'V', 'E'};
    constexpr std::size_t WAVE_AT = 8;
    const bool riff_wave = head.size() >= WAVE_AT + WAVE.size() && starts_with(head, RIFF) &&
                           starts_with(head.subspan(WAVE_AT), WAVE);
    return riff_wave || is_executable(head);
}

Bytes encode(ByteView input, const CodecOptions& options) {
    const bool executable = is_executable(input);
    std::optional<Bytes> wav;
    std::optional<Bytes> x86;
    const SideTask whole_file = [&](const Checkpoint& checkpoint) {
        FormMeter audio{options.progress, MODE_PCM16};
        wav = wav_payload(input, checkpoint, &audio);
        audio.finish();
        if (!executable) return;
        FormMeter code{options.progress, MODE_X86};
        x86 = x86_payload(input, checkpoint, &code);
        code.finish();
    };
    Bytes out;
    out.reserve(chunked_bound(input.size()));
    put_header(out, input.size());
    std::size_t at = 0;
    const ChunkSource source = [&](InputChunk& chunk) {
        if (at == input.size()) return false;
        chunk.bytes = input.subspan(at, std::min(CHUNK_SIZE, input.size() - at));
        at += chunk.bytes.size();
        return true;
    };
    const BlockSink sink = [&](std::uint8_t mode, ByteView payload) { put_block(out, mode, payload); };
    encode_chunks_with(source, sink, options, whole_file, input.size());
    offer_whole(out, MODE_PCM16, wav, input.size());
    if (executable) offer_whole(out, MODE_X86, x86, input.size());
    return out;
}

Bytes encode(ByteView input) {
    return encode(input, CodecOptions{});
}

}  // namespace zomu_core
