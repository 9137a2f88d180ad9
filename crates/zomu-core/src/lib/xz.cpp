#include "xz.h"

#include <lzma.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "cancel.h"
#include "xz_pace.h"

namespace zomu_core {
namespace {

// The piece size never changes the output, but keeping it fixed keeps every call sequence the same.
constexpr std::size_t INPUT_PIECE = XZ_INPUT_PIECE;
// The output's size grows in steps of at most this within its capacity, so that only the bytes liblzma is
// about to write get zero-filled (and become resident); the capacity doubles when it is used up.
constexpr std::size_t OUTPUT_STEP = 1024 * 1024;
constexpr std::size_t MIN_OUTPUT_STEP = 64 * 1024;
// The most memory that reading a stream's index for its size may take; one stream's index is tiny.
constexpr std::uint64_t INDEX_MEMLIMIT = std::uint64_t{1} << 20;

std::string describe(lzma_ret ret) {
    switch (ret) {
        case LZMA_MEM_ERROR: return "cannot allocate memory";
        case LZMA_MEMLIMIT_ERROR: return "memory usage limit reached";
        case LZMA_FORMAT_ERROR: return "file format not recognized";
        case LZMA_OPTIONS_ERROR: return "unsupported options";
        case LZMA_DATA_ERROR: return "compressed data is corrupt";
        case LZMA_BUF_ERROR: return "premature eof";
        case LZMA_UNSUPPORTED_CHECK: return "unsupported integrity check";
        case LZMA_PROG_ERROR: return "programming error";
        default: return "unexpected liblzma status " + std::to_string(static_cast<int>(ret));
    }
}

// Owns one liblzma coder for the length of a call.
struct Coder {
    lzma_stream strm = LZMA_STREAM_INIT;
    Coder() = default;
    Coder(const Coder&) = delete;
    Coder& operator=(const Coder&) = delete;
    ~Coder() { lzma_end(&strm); }
};

// What stopped a coder's loop.
enum class Outcome { done, trailing, failed, full, stopped };

// Makes room for more output at the end of `out`, within its capacity when there is any.
void grow(Bytes& out) {
    if (out.capacity() == out.size()) out.reserve(std::max(out.capacity() * 2, out.size() + MIN_OUTPUT_STEP));
    out.resize(out.size() + std::min(OUTPUT_STEP, out.capacity() - out.size()));
}

// Hands the coder its next piece of the `size` bytes of input, at most INPUT_PIECE, once it has taken the
// last: `piece_at(fed, n)` gives the `n` bytes at `fed`, which the coder may read until it has taken them.
// The action for the coder's next call: LZMA_FINISH once all the input is handed over and taken.
template <typename PieceAt>
lzma_action feed(lzma_stream& s, std::size_t& fed, std::size_t size, const PieceAt& piece_at) {
    if (s.avail_in == 0 && fed < size) {
        const std::size_t piece = std::min(INPUT_PIECE, size - fed);
        s.next_in = piece_at(fed, piece);
        s.avail_in = piece;
        fed += piece;
    }
    return (fed == size && s.avail_in == 0) ? LZMA_FINISH : LZMA_RUN;
}

// Whether input is left that the coder has not taken: after the stream's end, bytes that follow it.
bool input_left(const lzma_stream& s, std::size_t fed, std::size_t size) {
    return s.avail_in != 0 || fed < size;
}

// What a coder's loop reads and what runs around each call of the coder. The input is the `size` bytes that
// `piece_at` supplies (see feed). room(produced) is where the coder may write after the `produced` bytes it
// has written, empty when there is nowhere; before() runs before each call (a checkpoint, which may throw);
// keep_going(produced) is asked after each call that leaves the stream open.
template <typename PieceAt, typename Room, typename Before, typename KeepGoing>
struct Loop {
    std::size_t size;
    PieceAt piece_at;
    Room room;
    Before before;
    KeepGoing keep_going;
};
template <typename PieceAt, typename Room, typename Before, typename KeepGoing>
Loop(std::size_t, PieceAt, Room, Before, KeepGoing) -> Loop<PieceAt, Room, Before, KeepGoing>;

// Why a coder's loop stopped, and liblzma's last status (its failure when `outcome` is failed).
struct Stop {
    Outcome outcome;
    lzma_ret ret;
};

// Runs an initialised coder, of whose input `fed` bytes are handed over and of whose output `produced` bytes
// are written, until the stream ends (done, or trailing when input is left after its end), liblzma fails,
// room() gives none (full) or keep_going() says no (stopped). Every use of liblzma goes through this loop.
template <typename PieceAt, typename Room, typename Before, typename KeepGoing>
Stop pump(lzma_stream& s, std::size_t& fed, std::size_t& produced,
          const Loop<PieceAt, Room, Before, KeepGoing>& loop) {
    for (;;) {
        loop.before();
        const lzma_action action = feed(s, fed, loop.size, loop.piece_at);
        const std::span<std::uint8_t> room = loop.room(produced);
        if (room.empty()) return {Outcome::full, LZMA_OK};
        s.next_out = room.data();
        s.avail_out = room.size();
        const lzma_ret ret = lzma_code(&s, action);
        produced += room.size() - s.avail_out;
        if (ret == LZMA_STREAM_END)
            return {input_left(s, fed, loop.size) ? Outcome::trailing : Outcome::done, ret};
        if (ret != LZMA_OK) return {Outcome::failed, ret};
        if (!loop.keep_going(produced)) return {Outcome::stopped, ret};
    }
}

// The room of output that grows at the end of `out` as the coder fills it.
auto growing(Bytes& out) {
    return [&out](std::size_t produced) {
        if (produced == out.size()) grow(out);
        return std::span<std::uint8_t>(out).subspan(produced);
    };
}

// The pieces of a whole buffer in memory.
auto pieces_of(ByteView input) {
    return [input](std::size_t at, std::size_t) { return input.data() + at; };
}

void no_check() {}
bool always(std::size_t) {
    return true;
}

// A decoder's loop fails when the stream is followed by more bytes or liblzma fails.
void throw_if_decode_failed(const Stop& stop) {
    if (stop.outcome == Outcome::trailing) throw DecodeError("xz decode: corrupt xz stream");
    if (stop.outcome == Outcome::failed) throw DecodeError("xz decode: " + describe(stop.ret));
}

// Runs an initialised encoder over the pieces of `input`; nothing once the output passes limit().
std::optional<Bytes> compress(Coder& coder, std::size_t size, const XzInput& input, const XzLimit& limit,
                              const char* what) {
    // liblzma's bound on a stream's size: the output is never moved while it is written.
    Bytes out;
    out.reserve(lzma_stream_buffer_bound(size));
    const auto piece_at = [&input](std::size_t at, std::size_t count) { return input(at, count); };
    const auto within_limit = [&limit](std::size_t produced) {
        return !limit || produced <= limit(produced);
    };
    std::size_t fed = 0;
    std::size_t produced = 0;
    coder.strm.avail_in = 0;
    const Stop stop =
        pump(coder.strm, fed, produced, Loop{size, piece_at, growing(out), no_check, within_limit});
    if (stop.outcome == Outcome::failed) throw EncodeError(std::string(what) + ": " + describe(stop.ret));
    if (stop.outcome == Outcome::stopped) return std::nullopt;
    out.resize(produced);
    if (!within_limit(produced)) return std::nullopt;
    return out;
}

XzInput whole(ByteView input) {
    return pieces_of(input);
}

void init_lzma2(Coder& coder) {
    const lzma_ret ret = lzma_easy_encoder(&coder.strm, 6, LZMA_CHECK_CRC64);
    if (ret != LZMA_OK) throw EncodeError("internal error: liblzma refused the xz encoder: " + describe(ret));
}

void init_x86_lzma2(Coder& coder) {
    lzma_options_lzma lzma2{};
    if (lzma_lzma_preset(&lzma2, 6)) throw EncodeError("lzma opts: preset 6 is not available");
    const lzma_filter filters[] = {
        {LZMA_FILTER_X86, nullptr},
        {LZMA_FILTER_LZMA2, &lzma2},
        {LZMA_VLI_UNKNOWN, nullptr},
    };
    const lzma_ret ret = lzma_stream_encoder(&coder.strm, filters, LZMA_CHECK_NONE);
    if (ret != LZMA_OK) throw EncodeError("x86 encoder: " + describe(ret));
}

}  // namespace

std::optional<Bytes> xz_c_bounded(XzFilters filters, std::size_t size, const XzInput& input,
                                  const XzLimit& limit) {
    Coder coder;
    if (filters == XzFilters::lzma2) {
        init_lzma2(coder);
        return compress(coder, size, input, limit, "xz encode");
    }
    init_x86_lzma2(coder);
    return compress(coder, size, input, limit, "x86 encode");
}

Bytes xz_c(ByteView input) {
    return *xz_c_bounded(XzFilters::lzma2, input.size(), whole(input), nullptr);
}

Bytes xz_c(ByteView input, const Checkpoint& checkpoint) {
    if (!checkpoint) return xz_c(input);
    // A limit that is never reached: only its call after each call of the coder is wanted.
    const XzLimit each_call = [&checkpoint](std::size_t) {
        checkpoint();
        return SIZE_MAX;
    };
    return *xz_c_bounded(XzFilters::lzma2, input.size(), whole(input), each_call);
}

Bytes xz_c(ByteView input, const Checkpoint& checkpoint, FormMeter* meter) {
    if (meter == nullptr || meter->progress == nullptr) return xz_c(input, checkpoint);
    // Counted at the coder's pace through the stream, so that the count follows its time.
    std::uint64_t told = 0;
    const XzInput counted = [input, meter, &told](std::size_t at, std::size_t count) {
        const auto size = static_cast<double>(input.size());
        const auto stands =
            static_cast<std::uint64_t>(size * xz_cost_share(static_cast<double>(at + count), size));
        if (stands > told) meter->fed(stands - told);
        told = std::max(told, stands);
        return input.data() + at;
    };
    const XzLimit each_call = [&checkpoint](std::size_t) {
        pass(checkpoint);
        return SIZE_MAX;
    };
    return *xz_c_bounded(XzFilters::lzma2, input.size(), counted, each_call);
}

Bytes xz_x86_c(ByteView input) {
    return *xz_c_bounded(XzFilters::x86_lzma2, input.size(), whole(input), nullptr);
}

XzRestoreCost::XzRestoreCost(ByteView stream) {
    // The stream's header, then its first block's: its size, in four-byte units less one, is its first byte
    // (0 there begins the index: a stream of no blocks).
    std::size_t at = LZMA_STREAM_HEADER_SIZE;
    if (stream.size() <= at || stream[at] == 0) return;
    const std::size_t block = at;
    at += (std::size_t{stream[at]} + 1) * 4;
    // The block's LZMA2 chunks, each begun by its control byte: 1 or 2 for a stored chunk (then its size less
    // one, in two bytes), 0x80 and up for a compressed one (the high bits of its restored size less one in
    // the control byte's low five, then the rest of it in two bytes and its compressed size less one in two,
    // then a properties byte from 0xC0 on); 0 ends them.
    constexpr std::uint8_t END = 0x00, STORED_RESET = 0x01, STORED = 0x02, LZMA = 0x80, LZMA_PROPS = 0xC0;
    constexpr double STORED_COST = 1.0 / 200;  // of a stored byte, against a compressed byte read
    // A chunk may be as short as four bytes: the ends kept are at least this part of the stream apart, the
    // cost between them counted as even, so that a stream of tiny chunks takes no more memory than any.
    constexpr std::size_t MOST_ENDS = 4096;
    const std::size_t apart = stream.size() / MOST_ENDS;
    std::size_t from = 0;  // where the part of the stream up to the last end kept begins
    const auto byte = [stream](std::size_t i) { return std::size_t{stream[i]}; };
    double cost = 0;
    std::vector<std::size_t> ends;
    std::vector<double> costs;
    std::uint64_t restored = 0;
    for (;;) {
        if (at >= stream.size()) return;
        const std::uint8_t control = stream[at];
        if (control == END) break;
        std::size_t head = 3, packed = 0, unpacked = 0;
        if (control == STORED_RESET || control == STORED) {
            if (at + head > stream.size()) return;
            unpacked = (byte(at + 1) << 8 | byte(at + 2)) + 1;
            packed = unpacked;
            cost += STORED_COST * static_cast<double>(packed);
        } else if (control >= LZMA) {
            head = control >= LZMA_PROPS ? 6 : 5;
            if (at + head > stream.size()) return;
            unpacked = ((byte(at) & 0x1F) << 16 | byte(at + 1) << 8 | byte(at + 2)) + 1;
            packed = (byte(at + 3) << 8 | byte(at + 4)) + 1;
            cost += static_cast<double>(packed);
        } else {
            return;
        }
        if (packed > stream.size() - at - head) return;
        at += head + packed;
        restored += unpacked;
        if (!ends.empty() && ends.back() - from < apart) {
            ends.back() = at;
            costs.back() = cost;
        } else {
            from = ends.empty() ? 0 : ends.back();
            ends.push_back(at);
            costs.push_back(cost);
        }
    }
    // The block ends with padding to four bytes and its check, and the index follows: the stream has no
    // other block.
    const unsigned check = stream[LZMA_STREAM_HEADER_SIZE - 5] & 0x0F;
    const std::size_t check_size = check == 0 ? 0 : std::size_t{4} << ((check - 1) / 3);
    at = block + (at + 1 - block + 3) / 4 * 4 + check_size;
    if (at >= stream.size() || stream[at] != 0 || !(cost > 0)) return;
    ends_ = std::move(ends);
    costs_ = std::move(costs);
    restored_ = restored;
}

double XzRestoreCost::share(std::size_t taken) const {
    if (ends_.empty()) return 0;
    const std::size_t i = std::upper_bound(ends_.begin(), ends_.end(), taken) - ends_.begin();
    if (i == ends_.size()) return 1;
    const std::size_t from = i == 0 ? 0 : ends_[i - 1];
    const double before = i == 0 ? 0 : costs_[i - 1];
    const double part =
        static_cast<double>(taken - std::min(taken, from)) / static_cast<double>(ends_[i] - from);
    return (before + part * (costs_[i] - before)) / costs_.back();
}

void xz_d_append(ByteView stream, Bytes& out, const Checkpoint& checkpoint, FormMeter* meter) {
    Coder coder;
    const lzma_ret init = lzma_stream_decoder(&coder.strm, UINT64_MAX, 0);
    if (init != LZMA_OK)
        throw DecodeError("internal error: liblzma refused the xz decoder: " + describe(init));
    const auto check = [&checkpoint] { pass(checkpoint); };
    std::size_t fed = 0;
    std::size_t produced = out.size();
    // Counted once per call of the coder, not per byte: the bytes restored, or where the stream's cost is
    // known, the bytes it restores in all by the part of that cost behind the decoder.
    if (meter != nullptr && meter->progress == nullptr) meter = nullptr;
    const std::optional<XzRestoreCost> cost =
        meter != nullptr ? std::optional<XzRestoreCost>(stream) : std::nullopt;
    const std::size_t start = produced;
    std::size_t counted = 0;
    const auto count_output = [meter, &cost, &coder, &fed, start, &counted](std::size_t now) {
        if (meter == nullptr) return true;
        std::size_t stands = now - start;
        if (cost->known()) {
            const double share = cost->share(fed - coder.strm.avail_in);
            stands = static_cast<std::size_t>(share * static_cast<double>(cost->restored()));
        }
        if (stands > counted) meter->fed(stands - counted);
        counted = std::max(counted, stands);
        return true;
    };
    coder.strm.avail_in = 0;
    const Stop stop = pump(coder.strm, fed, produced,
                           Loop{stream.size(), pieces_of(stream), growing(out), check, count_output});
    out.resize(produced);
    throw_if_decode_failed(stop);
    count_output(produced);
}

Bytes xz_d(ByteView stream, const Checkpoint& checkpoint, FormMeter* meter) {
    Bytes out;
    out.reserve(std::max(MIN_OUTPUT_STEP, 4 * stream.size()));
    xz_d_append(stream, out, checkpoint, meter);
    return out;
}

std::optional<std::uint64_t> xz_restored_size(ByteView stream) {
    if (stream.size() < 2 * LZMA_STREAM_HEADER_SIZE) return std::nullopt;
    lzma_stream_flags footer{};
    const std::uint8_t* footer_at = stream.data() + stream.size() - LZMA_STREAM_HEADER_SIZE;
    if (lzma_stream_footer_decode(&footer, footer_at) != LZMA_OK) return std::nullopt;
    if (footer.backward_size > stream.size() - 2 * LZMA_STREAM_HEADER_SIZE) return std::nullopt;
    const auto index_size = static_cast<std::size_t>(footer.backward_size);
    const std::uint8_t* index_at = footer_at - index_size;
    lzma_index* index = nullptr;
    std::uint64_t memlimit = INDEX_MEMLIMIT;
    std::size_t pos = 0;
    if (lzma_index_buffer_decode(&index, &memlimit, nullptr, index_at, &pos, index_size) != LZMA_OK)
        return std::nullopt;
    const std::uint64_t size = lzma_index_uncompressed_size(index);
    lzma_index_end(index, nullptr);
    return size;
}

Bytes xz_d(ByteView stream) {
    return xz_d(stream, Checkpoint{});
}

XzReader::XzReader(ByteView stream, const std::atomic<bool>* cancel) : cancel(cancel) {
    restart(stream);
}

void XzReader::restart(ByteView next) {
    const lzma_ret init = lzma_stream_decoder(&strm, UINT64_MAX, 0);
    if (init != LZMA_OK)
        throw DecodeError("internal error: liblzma refused the xz decoder: " + describe(init));
    strm.avail_in = 0;
    stream = next;
    fed = 0;
    ended = false;
}

XzReader::~XzReader() {
    lzma_end(&strm);
}

std::size_t xz_read(XzReader& reader, std::span<std::uint8_t> out) {
    if (reader.ended) return 0;
    const auto check = [&reader] { stop_if_cancelled(reader.cancel); };
    const auto room = [out](std::size_t produced) { return out.subspan(produced); };
    std::size_t produced = 0;
    const ByteView stream = reader.stream;
    const Stop stop =
        pump(reader.strm, reader.fed, produced, Loop{stream.size(), pieces_of(stream), room, check, always});
    throw_if_decode_failed(stop);
    reader.ended = stop.outcome == Outcome::done;
    return produced;
}

}  // namespace zomu_core
