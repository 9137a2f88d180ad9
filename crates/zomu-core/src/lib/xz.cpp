#include "xz.h"

#include <lzma.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "cancel.h"

namespace zomu_core {
namespace {

// The piece size never changes the output, but keeping it fixed keeps every call sequence the same.
constexpr std::size_t INPUT_PIECE = XZ_INPUT_PIECE;
// The output's size grows in steps of at most this within its capacity, so that only the bytes liblzma is
// about to write get zero-filled (and become resident); the capacity doubles when it is used up.
constexpr std::size_t OUTPUT_STEP = 1024 * 1024;
constexpr std::size_t MIN_OUTPUT_STEP = 64 * 1024;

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

enum class Outcome { done, failed, trailing };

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

// Runs an initialised coder over the whole input, appending its output to `out`; on `failed`, `ret` holds
// liblzma's status.
Outcome run(Coder& coder, ByteView input, Bytes& out, lzma_ret& ret, const Checkpoint& checkpoint) {
    lzma_stream& s = coder.strm;
    const auto piece_at = [input](std::size_t at, std::size_t) { return input.data() + at; };
    std::size_t fed = 0;
    std::size_t produced = out.size();
    s.avail_in = 0;
    for (;;) {
        pass(checkpoint);
        const lzma_action action = feed(s, fed, input.size(), piece_at);
        if (produced == out.size()) grow(out);
        s.next_out = out.data() + produced;
        s.avail_out = out.size() - produced;
        ret = lzma_code(&s, action);
        produced = out.size() - s.avail_out;
        if (ret == LZMA_STREAM_END) {
            out.resize(produced);
            return input_left(s, fed, input.size()) ? Outcome::trailing : Outcome::done;
        }
        if (ret != LZMA_OK) return Outcome::failed;
    }
}

// Runs an initialised encoder over the pieces of `input`; nothing once the output passes limit().
std::optional<Bytes> compress(Coder& coder, std::size_t size, const XzInput& input, const XzLimit& limit,
                              const char* what) {
    // liblzma's bound on a stream's size: the output is never moved while it is written.
    Bytes out;
    out.reserve(lzma_stream_buffer_bound(size));
    lzma_stream& s = coder.strm;
    std::size_t fed = 0;
    std::size_t produced = 0;
    s.avail_in = 0;
    for (;;) {
        const lzma_action action = feed(s, fed, size, input);
        if (produced == out.size()) grow(out);
        s.next_out = out.data() + produced;
        s.avail_out = out.size() - produced;
        const lzma_ret ret = lzma_code(&s, action);
        produced = out.size() - s.avail_out;
        if (ret == LZMA_STREAM_END) {
            out.resize(produced);
            break;
        }
        if (ret != LZMA_OK) throw EncodeError(std::string(what) + ": " + describe(ret));
        if (limit && produced > limit()) return std::nullopt;
    }
    if (limit && produced > limit()) return std::nullopt;
    return out;
}

XzInput whole(ByteView input) {
    return [input](std::size_t at, std::size_t) { return input.data() + at; };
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
    const XzLimit each_call = [&checkpoint] {
        checkpoint();
        return SIZE_MAX;
    };
    return *xz_c_bounded(XzFilters::lzma2, input.size(), whole(input), each_call);
}

Bytes xz_c(ByteView input, const Checkpoint& checkpoint, FormMeter* meter) {
    if (meter == nullptr || meter->progress == nullptr) return xz_c(input, checkpoint);
    const XzInput counted = [input, meter](std::size_t at, std::size_t count) {
        meter->fed(count);
        return input.data() + at;
    };
    const XzLimit each_call = [&checkpoint] {
        pass(checkpoint);
        return SIZE_MAX;
    };
    return *xz_c_bounded(XzFilters::lzma2, input.size(), counted, each_call);
}

Bytes xz_x86_c(ByteView input) {
    return *xz_c_bounded(XzFilters::x86_lzma2, input.size(), whole(input), nullptr);
}

void xz_d_append(ByteView stream, Bytes& out, const Checkpoint& checkpoint) {
    Coder coder;
    const lzma_ret init = lzma_stream_decoder(&coder.strm, UINT64_MAX, 0);
    if (init != LZMA_OK)
        throw DecodeError("internal error: liblzma refused the xz decoder: " + describe(init));
    lzma_ret ret = LZMA_OK;
    switch (run(coder, stream, out, ret, checkpoint)) {
        case Outcome::done: return;
        case Outcome::trailing: throw DecodeError("xz decode: corrupt xz stream");
        case Outcome::failed: break;
    }
    throw DecodeError("xz decode: " + describe(ret));
}

Bytes xz_d(ByteView stream, const Checkpoint& checkpoint) {
    Bytes out;
    out.reserve(std::max(MIN_OUTPUT_STEP, 4 * stream.size()));
    xz_d_append(stream, out, checkpoint);
    return out;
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
    lzma_stream& s = reader.strm;
    std::size_t produced = 0;
    const ByteView stream = reader.stream;
    const auto piece_at = [stream](std::size_t at, std::size_t) { return stream.data() + at; };
    while (!reader.ended) {
        stop_if_cancelled(reader.cancel);
        const lzma_action action = feed(s, reader.fed, stream.size(), piece_at);
        if (produced == out.size()) break;
        s.next_out = out.data() + produced;
        s.avail_out = out.size() - produced;
        const lzma_ret ret = lzma_code(&s, action);
        produced = out.size() - s.avail_out;
        if (ret == LZMA_STREAM_END) {
            if (input_left(s, reader.fed, stream.size())) throw DecodeError("xz decode: corrupt xz stream");
            reader.ended = true;
        } else if (ret != LZMA_OK) {
            throw DecodeError("xz decode: " + describe(ret));
        }
    }
    return produced;
}

}  // namespace zomu_core
