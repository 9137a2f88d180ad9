#pragma once
// The xz stage: whole buffers to exactly one xz stream and back, with fixed settings.

#include <lzma.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "cancel.h"
#include "meter.h"
#include "zomu_core.h"

namespace zomu_core {

// Input reaches liblzma in pieces of at most this many bytes.
inline constexpr std::size_t XZ_INPUT_PIECE = 8192;

// Preset 6, CRC64. Throws EncodeError.
Bytes xz_c(ByteView input);
// xz_c with `checkpoint` passed after every call of the coder: the same bytes when it never throws.
Bytes xz_c(ByteView input, const Checkpoint& checkpoint);
// xz_c with `checkpoint`, counting on `meter` (when given) the bytes as they reach the coder.
Bytes xz_c(ByteView input, const Checkpoint& checkpoint, FormMeter* meter);
// x86 BCJ then LZMA2 preset 6, no check. Throws EncodeError.
Bytes xz_x86_c(ByteView input);
// Exactly one stream and nothing after it. Throws DecodeError ("xz decode: …").
Bytes xz_d(ByteView stream);
// xz_d with `checkpoint` passed before every call of the coder, counting on `meter` (when given) the
// bytes restored, once per call of the coder, at the decoder's pace through the stream (XzRestoreCost) where
// that is known.
Bytes xz_d(ByteView stream, const Checkpoint& checkpoint, FormMeter* meter = nullptr);
// xz_d, appending the decompressed bytes to `out`. On a throw, `out` holds an unspecified tail.
void xz_d_append(ByteView stream, Bytes& out, const Checkpoint& checkpoint = {}, FormMeter* meter = nullptr);
// The size that one xz stream restores to, as its index says; nothing when its footer or index cannot be
// read. Only the stream's end is looked at: the decode itself still checks everything.
std::optional<std::uint64_t> xz_restored_size(ByteView stream);

// For the progress only: what restoring one xz stream costs, up to each point of it. The decoder's time goes
// with the compressed bytes it reads, about alike per byte whatever they restore to, while a stored chunk
// of the stream's LZMA2 data is only copied, some two hundred times faster per byte (bench/RESULTS.md, "The
// xz decoder's pace through a stream"). Read from the chunks' headers alone; not known where the stream is
// not one block whose chunks these headers walk from end to end (the decode itself still checks
// everything).
class XzRestoreCost {
   public:
    explicit XzRestoreCost(ByteView stream);
    bool known() const { return !ends_.empty(); }
    // What the stream's chunks restore in all.
    std::uint64_t restored() const { return restored_; }
    // Of the whole restore's cost, the part that the decoder's first `taken` bytes of the stream take.
    double share(std::size_t taken) const;

   private:
    std::vector<std::size_t> ends_;  // where each chunk ends in the stream
    std::vector<double> costs_;      // the cost of the chunks up to that end
    std::uint64_t restored_ = 0;
};

enum class XzFilters { lzma2, x86_lzma2 };

// The `count` input bytes starting at `at` (count at most XZ_INPUT_PIECE); the pointer stays valid until the
// next call. Lets a transform be applied piece by piece instead of into a whole new buffer.
using XzInput = std::function<const std::uint8_t*(std::size_t at, std::size_t count)>;
// The most output bytes the stream may have reached and still be wanted; asked again, with the output so
// far, after every call of the coder, so it may shrink while the stream is made. 0 gives up at the first
// output.
using XzLimit = std::function<std::size_t(std::size_t produced)>;

// xz_c (lzma2) or xz_x86_c (x86_lzma2) of the `size` bytes that `input` supplies: the same bytes, since the
// input reaches liblzma in the same pieces. Nothing once the output so far exceeds limit(): the stream is
// then known to be longer than that. Throws EncodeError as xz_c and xz_x86_c do.
std::optional<Bytes> xz_c_bounded(XzFilters filters, std::size_t size, const XzInput& input,
                                  const XzLimit& limit);

// One xz stream restored a piece at a time, with the checks and messages of xz_d.
struct XzReader {
    lzma_stream strm = LZMA_STREAM_INIT;
    ByteView stream;
    std::size_t fed = 0;
    bool ended = false;
    const std::atomic<bool>* cancel = nullptr;  // looked at before each call of the coder
    // Throws DecodeError when liblzma refuses the decoder.
    explicit XzReader(ByteView stream, const std::atomic<bool>* cancel = nullptr);
    XzReader(const XzReader&) = delete;
    XzReader& operator=(const XzReader&) = delete;
    ~XzReader();
    // Starts over on another stream, keeping the decoder's memory (its dictionary above all) where liblzma
    // can: a new reader would fault in a fresh dictionary. Throws as the constructor does.
    void restart(ByteView next);
};
// Restores the stream's next bytes into `out`, from its start, until `out` is full or the stream has ended,
// and returns how many. `reader.ended` turns true once the stream has ended and passed every check (later
// calls then restore nothing). The bytes of `out` need no initial value. Throws DecodeError with xz_d's
// message, and Cancelled when the reader's cancel flag has turned true.
std::size_t xz_read(XzReader& reader, std::span<std::uint8_t> out);

}  // namespace zomu_core
