#include "gen.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "le.h"

namespace zomu_core {
namespace {

constexpr std::size_t GEN32_MIN_CHUNK = 16;
constexpr std::size_t GEN64_MIN_CHUNK = 32;

// One run format: the word type and its payload layout (first, step: word-sized; count: u32 after them).
template <typename Word>
struct RunFormat {
    static constexpr std::size_t WIDTH = sizeof(Word);
    static constexpr std::size_t PAYLOAD = 2 * WIDTH + 4;
    static Word read(ByteView b, std::size_t at) {
        if constexpr (WIDTH == 4)
            return read_u32_le(b, at);
        else
            return read_u64_le(b, at);
    }
    static bool get(ByteView& rest, Word& v) {
        if constexpr (WIDTH == 4)
            return get_u32_le(rest, v);
        else
            return get_u64_le(rest, v);
    }
    static void put(Bytes& out, Word v) {
        if constexpr (WIDTH == 4)
            put_u32_le(out, v);
        else
            put_u64_le(out, v);
    }
    static void store(std::uint8_t* at, Word v) {
        if constexpr (WIDTH == 4)
            write_u32_le(at, v);
        else
            write_u64_le(at, v);
    }
};

static_assert(RunFormat<std::uint32_t>::PAYLOAD <= GEN_FIELDS_MAX &&
              RunFormat<std::uint64_t>::PAYLOAD <= GEN_FIELDS_MAX);

// The fields of a run payload; bytes after them are ignored.
template <typename Word>
struct Run {
    Word first = 0;
    Word step = 0;
    std::uint32_t count = 0;
};

// The fields of `payload`, or nothing when it is too short for them.
template <typename Word>
std::optional<Run<Word>> parse_run(ByteView payload) {
    using F = RunFormat<Word>;
    Run<Word> run;
    if (!F::get(payload, run.first) || !F::get(payload, run.step) || !get_u32_le(payload, run.count)) {
        return std::nullopt;
    }
    return run;
}

// Words compared before a mismatch is looked for: long enough for the comparison to run without a branch
// per word, short enough that a chunk that is no run is given up on soon.
constexpr std::size_t RUN_BLOCK = 256;

// Whether the `n` words of `chunk` are first, first + step, first + 2 step, … (wrapping).
template <typename Word>
bool holds_run(ByteView chunk, std::size_t n, Word first, Word step) {
    using F = RunFormat<Word>;
    // Every word the same: the chunk equals itself one word further on.
    if (step == 0) return std::memcmp(chunk.data(), chunk.data() + F::WIDTH, chunk.size() - F::WIDTH) == 0;
    for (std::size_t block = 0; block < n; block += RUN_BLOCK) {
        const std::size_t end = std::min(n, block + RUN_BLOCK);
        Word differ = 0;
        for (std::size_t i = block; i < end; ++i)
            differ |= static_cast<Word>(F::read(chunk, i * F::WIDTH) ^
                                        static_cast<Word>(first + static_cast<Word>(i) * step));
        if (differ != 0) return false;
    }
    return true;
}

template <typename Word>
std::optional<Bytes> find_run(ByteView chunk, std::size_t min_length) {
    using F = RunFormat<Word>;
    if (chunk.size() < min_length || chunk.size() % F::WIDTH != 0) return std::nullopt;
    const std::size_t n = chunk.size() / F::WIDTH;
    const Word first = F::read(chunk, 0);
    const Word step = static_cast<Word>(F::read(chunk, F::WIDTH) - first);
    if (!holds_run(chunk, n, first, step)) return std::nullopt;
    Bytes payload;
    payload.reserve(F::PAYLOAD);
    F::put(payload, first);
    F::put(payload, step);
    put_u32_le(payload, static_cast<std::uint32_t>(n));
    return payload;
}

[[noreturn]] void damaged_run() {
    throw DecodeError("damaged run block: payload too short for its fields");
}

template <typename Word>
Run<Word> checked_run(ByteView payload) {
    const std::optional<Run<Word>> run = parse_run<Word>(payload);
    if (!run) damaged_run();
    return *run;
}

template <typename Word>
std::uint64_t run_length(ByteView payload) {
    return std::uint64_t{checked_run<Word>(payload).count} * RunFormat<Word>::WIDTH;
}

// The whole words of `run` needed to reach `limit` bytes (so at most one word more).
template <typename Word>
std::uint64_t words_for(const Run<Word>& run, std::uint64_t limit) {
    using F = RunFormat<Word>;
    return std::min<std::uint64_t>(run.count, limit / F::WIDTH + (limit % F::WIDTH != 0));
}

// Appends the first `words` words of `run` to `out`.
template <typename Word>
void append_run(const Run<Word>& run, std::uint64_t words, Bytes& out) {
    using F = RunFormat<Word>;
    if (words == 0) return;
    Word value = run.first;
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(words * F::WIDTH));
    std::uint8_t* dst = out.data() + start;
    if (run.step == 0 && value == 0) {
        std::memset(dst, 0, static_cast<std::size_t>(words * F::WIDTH));
        return;
    }
    for (std::uint64_t i = 0; i < words; ++i, dst += F::WIDTH) {
        F::store(dst, value);
        value = static_cast<Word>(value + run.step);
    }
}

template <typename Word>
void expand_run(ByteView payload, Bytes& out, std::uint64_t limit) {
    const Run<Word> run = checked_run<Word>(payload);
    append_run(run, words_for(run, limit), out);
}

template <typename Word>
void expand_run_pieces(ByteView payload, std::uint64_t limit, std::size_t piece_len, Bytes& piece,
                       const ByteSink& give) {
    using F = RunFormat<Word>;
    const Run<Word> run = checked_run<Word>(payload);
    const std::uint64_t words = words_for(run, limit);
    const std::uint64_t per_piece = std::max<std::uint64_t>(piece_len / F::WIDTH, 1);
    bool same_piece = false;
    for (std::uint64_t word = 0; word < words;) {
        const std::uint64_t count = std::min(words - word, per_piece);
        // A run that does not step repeats its first piece.
        if (!same_piece) {
            const Run<Word> part{static_cast<Word>(run.first + static_cast<Word>(word) * run.step), run.step,
                                 static_cast<std::uint32_t>(count)};
            piece.clear();
            append_run(part, count, piece);
            same_piece = run.step == 0;
        }
        give(ByteView(piece).first(static_cast<std::size_t>(count * F::WIDTH)));
        word += count;
    }
}

}  // namespace

std::optional<Bytes> gen32_run(ByteView chunk) {
    return find_run<std::uint32_t>(chunk, GEN32_MIN_CHUNK);
}

std::optional<Bytes> gen64_run(ByteView chunk) {
    return find_run<std::uint64_t>(chunk, GEN64_MIN_CHUNK);
}

Bytes gen_decode(ByteView payload) {
    Bytes out;
    expand_run<std::uint32_t>(payload, out, UINT64_MAX);
    return out;
}

std::uint64_t gen_length(std::uint8_t mode, ByteView payload) {
    return mode == MODE_GEN64 ? run_length<std::uint64_t>(payload) : run_length<std::uint32_t>(payload);
}

bool gen_payload_complete(std::uint8_t mode, ByteView payload) {
    return mode == MODE_GEN64 ? parse_run<std::uint64_t>(payload).has_value()
                              : parse_run<std::uint32_t>(payload).has_value();
}

void gen_expand(std::uint8_t mode, ByteView payload, Bytes& out, std::uint64_t limit) {
    if (mode == MODE_GEN64)
        expand_run<std::uint64_t>(payload, out, limit);
    else
        expand_run<std::uint32_t>(payload, out, limit);
}

void gen_expand_pieces(std::uint8_t mode, ByteView payload, std::uint64_t limit, std::size_t piece_len,
                       Bytes& piece, const ByteSink& give) {
    if (mode == MODE_GEN64)
        expand_run_pieces<std::uint64_t>(payload, limit, piece_len, piece, give);
    else
        expand_run_pieces<std::uint32_t>(payload, limit, piece_len, piece, give);
}

}  // namespace zomu_core
