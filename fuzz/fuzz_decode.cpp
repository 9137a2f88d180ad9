// decode, decode_from and archive_version on arbitrary bytes: every input either restores to exactly its
// declared length or fails with DecodeError, and decode_from, its progress counted, does exactly what decode
// does; nothing else may escape, crash or leak.
//
// An input that begins with 'Z' is taken as an archive as it stands (the seeds are valid archives of every
// mode). Any other input is a recipe for one: header fields, then blocks whose xz fields the target
// compresses itself, so that the fuzzer reaches the checks behind the xz stage (the audio and executable
// layouts, the delta sums) instead of failing at a stream's integrity check.
#include <fuzzer/FuzzedDataProvider.h>
#include <lzma.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "le.h"
#include "zomu_core.h"

namespace {

using zomu_core::Bytes;
using zomu_core::ByteView;

constexpr std::size_t HEADER = 13;
constexpr std::size_t LENGTH_AT = 5;
// The format lets a few bytes declare any content length; inputs that declare more are skipped, so that
// the fuzzer's memory limit reports real faults. Larger declarations are left to the unit tests.
constexpr std::uint64_t MAX_DECLARED = 256ull << 20;
constexpr std::size_t MAX_BLOCKS = 4;
constexpr std::size_t MAX_FIELD = 4096;

bool is_zomu(ByteView in) {
    return in.size() >= 4 && in[0] == 'Z' && in[1] == 'O' && in[2] == 'M' && in[3] == 'U';
}

// One xz stream of `data` at preset 0 without a check: cheap to make, and as valid a stream as any.
Bytes xz_quick(ByteView data) {
    Bytes out(lzma_stream_buffer_bound(data.size()));
    std::size_t written = 0;
    if (lzma_easy_buffer_encode(0, LZMA_CHECK_NONE, nullptr, data.data(), data.size(), out.data(), &written,
                                out.size()) != LZMA_OK) {
        std::abort();
    }
    out.resize(written);
    return out;
}

Bytes take(FuzzedDataProvider& fdp) {
    return fdp.ConsumeBytes<std::uint8_t>(fdp.ConsumeIntegralInRange<std::size_t>(0, MAX_FIELD));
}

// A length field: mostly the true length of what follows, sometimes any value.
void put_length(FuzzedDataProvider& fdp, Bytes& out, std::size_t true_length) {
    zomu_core::put_u32_le(out, fdp.ConsumeBool() ? static_cast<std::uint32_t>(true_length)
                                                 : fdp.ConsumeIntegral<std::uint32_t>());
}

Bytes audio_payload(FuzzedDataProvider& fdp) {
    Bytes p;
    const auto channels = fdp.ConsumeIntegral<std::uint8_t>();
    p.push_back(channels);
    zomu_core::put_u32_le(p, fdp.ConsumeIntegralInRange<std::uint32_t>(0, MAX_FIELD));  // frames
    for (unsigned c = 0; c < channels; ++c) p.push_back(fdp.ConsumeIntegralInRange<std::uint8_t>(0, 5));
    for (int part = 0; part < 2; ++part) {  // head, then tail
        const Bytes bytes = take(fdp);
        put_length(fdp, p, bytes.size());
        zomu_fuzz::append(p, bytes);
    }
    zomu_fuzz::append(p, xz_quick(take(fdp)));
    return p;
}

Bytes executable_payload(FuzzedDataProvider& fdp) {
    const Bytes code = xz_quick(take(fdp));
    Bytes side;
    Bytes lists[3];  // call targets, jump targets, bitmap
    for (Bytes& list : lists) list = take(fdp);
    for (const Bytes& list : lists) put_length(fdp, side, list.size());
    for (const Bytes& list : lists) zomu_fuzz::append(side, list);
    Bytes p;
    put_length(fdp, p, code.size());
    zomu_fuzz::append(p, code);
    zomu_fuzz::append(p, xz_quick(side));
    return p;
}

Bytes block_payload(FuzzedDataProvider& fdp, std::uint8_t mode) {
    switch (mode) {
        case zomu_core::MODE_PCM16: return audio_payload(fdp);
        case zomu_core::MODE_X86: return executable_payload(fdp);
        case zomu_core::MODE_GEN32:
        case zomu_core::MODE_GEN64: return fdp.ConsumeBytes<std::uint8_t>(fdp.ConsumeIntegralInRange(0, 24));
        default: return xz_quick(take(fdp));  // the xz and delta modes; a mode no version accepts
    }
}

Bytes archive_from_recipe(FuzzedDataProvider& fdp) {
    Bytes a = {'Z', 'O', 'M', 'U'};
    a.push_back(fdp.ConsumeIntegralInRange<std::uint8_t>(0, 3));
    zomu_core::put_u64_le(a, fdp.ConsumeIntegralInRange<std::uint64_t>(0, 1u << 20));
    const std::size_t blocks = fdp.ConsumeIntegralInRange<std::size_t>(1, MAX_BLOCKS);
    for (std::size_t i = 0; i < blocks && fdp.remaining_bytes() > 0; ++i) {
        const auto mode = fdp.ConsumeIntegral<std::uint8_t>();
        const Bytes payload = block_payload(fdp, mode);
        a.push_back(mode);
        put_length(fdp, a, payload.size());
        zomu_fuzz::append(a, payload);
    }
    return a;
}

// decode_from, reading the archive by offset and counting its progress (which walks a whole-file block's xz
// streams for their cost), ends as decode did: with all of what decode restored, handed on in order, or with
// the same error text (after handing on what it restored before the failing block).
void check_decode_from(ByteView in, ByteView restored, const std::string& error) {
    using zomu_fuzz::require;
    const zomu_core::ReadAt read_at = [in](std::uint64_t offset, std::span<std::uint8_t> out) {
        require(offset <= in.size() && in.size() - offset >= out.size(),
                "decode_from reads within the archive");
        std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    };
    std::size_t handed_on = 0;
    const zomu_core::ByteSink sink = [&](ByteView piece) {
        if (!error.empty()) return;
        require(handed_on + piece.size() <= restored.size() &&
                    std::equal(piece.begin(), piece.end(),
                               restored.begin() + static_cast<std::ptrdiff_t>(handed_on)),
                "decode_from hands on decode's bytes");
        handed_on += piece.size();
    };
    std::string streamed_error;
    zomu_core::CodecProgress progress;
    try {
        zomu_core::decode_from(in.size(), read_at, sink, zomu_core::CodecOptions{2, &progress});
    } catch (const zomu_core::DecodeError& e) {
        streamed_error = e.what();
    }
    require(streamed_error == error, "decode_from fails exactly as decode does");
    if (error.empty()) require(handed_on == restored.size(), "decode_from restores all that decode does");
}

void check_decode(ByteView in) {
    using zomu_fuzz::require;
    if (in.size() >= HEADER && zomu_core::read_u64_le(in, LENGTH_AT) > MAX_DECLARED) return;

    const auto version = zomu_core::archive_version(in);
    require(version.has_value() == (in.size() >= 5 && is_zomu(in)),
            "archive_version answers for ZOMU + 1 byte");
    if (version) require(*version == in[4], "archive_version is the byte at offset 4");

    Bytes out;
    std::string error;
    try {
        out = zomu_core::decode(in);
        require(in.size() >= HEADER && is_zomu(in), "decode accepts only a full header");
        require(in[4] == 1 || in[4] == 2, "decode accepts only versions 1 and 2");
        require(out.size() == zomu_core::read_u64_le(in, LENGTH_AT), "decode restores the declared length");
    } catch (const zomu_core::DecodeError& e) {
        error = e.what();
    }
    check_decode_from(in, out, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] == 'Z') {
        check_decode({data, size});
    } else {
        FuzzedDataProvider fdp(data, size);
        check_decode(archive_from_recipe(fdp));
    }
    return 0;
}
