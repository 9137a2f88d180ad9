#pragma once
// Building archives by hand, reading back the blocks of an archive, and decoding it through both entry
// points, for the codec's tests.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "container.h"
#include "le.h"
#include "test_support.h"
#include "xz.h"
#include "zomu_core.h"

namespace zomu_test {

using zomu_core::Bytes;
using zomu_core::ByteView;

inline Bytes archive_header(std::uint8_t version, std::uint64_t content_length) {
    Bytes out = {'Z', 'O', 'M', 'U', version};
    zomu_core::put_u64_le(out, content_length);
    return out;
}

inline void add_block(Bytes& archive, std::uint8_t mode, ByteView payload) {
    archive.push_back(mode);
    zomu_core::put_u32_le(archive, static_cast<std::uint32_t>(payload.size()));
    archive.insert(archive.end(), payload.begin(), payload.end());
}

inline Bytes gen32_payload(std::uint32_t first, std::uint32_t step, std::uint32_t count) {
    Bytes p;
    zomu_core::put_u32_le(p, first);
    zomu_core::put_u32_le(p, step);
    zomu_core::put_u32_le(p, count);
    return p;
}

inline Bytes gen64_payload(std::uint64_t first, std::uint64_t step, std::uint32_t count) {
    Bytes p;
    zomu_core::put_u64_le(p, first);
    zomu_core::put_u64_le(p, step);
    zomu_core::put_u32_le(p, count);
    return p;
}

// xz_c, remembered: creating a preset-6 encoder is slow under the sanitizers, and the tests compress the
// same few buffers many times.
inline Bytes xz_cached(const Bytes& data) {
    static std::map<Bytes, Bytes> cache;
    auto it = cache.find(data);
    if (it == cache.end()) it = cache.emplace(data, zomu_core::xz_c(data)).first;
    return it->second;
}

// An x86 side stream: the byte lengths of the call list, the jump list and the bitmap, then the three as
// given (a list need not be whole targets).
inline Bytes x86_side_stream(const Bytes& calls, const Bytes& jumps, const Bytes& bitmap) {
    Bytes s;
    zomu_core::put_u32_le(s, static_cast<std::uint32_t>(calls.size()));
    zomu_core::put_u32_le(s, static_cast<std::uint32_t>(jumps.size()));
    zomu_core::put_u32_le(s, static_cast<std::uint32_t>(bitmap.size()));
    s.insert(s.end(), calls.begin(), calls.end());
    s.insert(s.end(), jumps.begin(), jumps.end());
    s.insert(s.end(), bitmap.begin(), bitmap.end());
    return s;
}

// A MODE_X86 payload: the length of the compressed code stream, it, then the compressed side stream.
inline Bytes x86_block(const Bytes& code, const Bytes& side) {
    const Bytes z = xz_cached(code);
    Bytes payload;
    zomu_core::put_u32_le(payload, static_cast<std::uint32_t>(z.size()));
    payload.insert(payload.end(), z.begin(), z.end());
    const Bytes y = xz_cached(side);
    payload.insert(payload.end(), y.begin(), y.end());
    return payload;
}

struct Block {
    std::uint8_t mode;
    Bytes payload;
};

// Every block of a well-formed archive, in order.
inline std::vector<Block> blocks_of(ByteView archive) {
    std::vector<Block> out;
    const ByteView blocks = archive.subspan(zomu_core::HEADER_SIZE);
    for (std::size_t at = 0; at < blocks.size();) {
        const auto frame = zomu_core::frame_block(blocks, at);
        if (!frame) {
            ADD_FAILURE() << "block at " << at << " runs past the end";
            break;
        }
        out.push_back({frame->mode, Bytes(frame->payload.begin(), frame->payload.end())});
        at = frame->next;
    }
    return out;
}

// What a decoder made of an archive: all its bytes, or its error text.
struct DecodeOutcome {
    bool ok = false;
    Bytes bytes;
    std::string error;
    bool operator==(const DecodeOutcome&) const = default;
};

template <typename F>
DecodeOutcome outcome_of(F&& decoder) {
    DecodeOutcome o;
    try {
        o.bytes = decoder();
        o.ok = true;
    } catch (const zomu_core::DecodeError& e) {
        o.error = e.what();
    }
    return o;
}

// decode_from on `archive` read by offset: never past its end, only on this thread, and the pieces handed on
// never longer than a chunk.
inline DecodeOutcome decode_from_outcome(ByteView archive, unsigned threads) {
    return outcome_of([&] {
        Bytes out;
        const zomu_core::ByteSink sink = [&](ByteView piece) {
            EXPECT_LE(piece.size(), zomu_core::CHUNK_SIZE);
            out.insert(out.end(), piece.begin(), piece.end());
        };
        zomu_core::decode_from(archive.size(), reader_of(archive), sink, zomu_core::CodecOptions{threads});
        return out;
    });
}

// Checks that decode_from, on one and on two threads, makes of `archive` what `reference` says.
inline void expect_decode_from_gives(ByteView archive, const DecodeOutcome& reference,
                                     const std::string& what) {
    for (unsigned threads : {1u, 2u}) {
        EXPECT_EQ(decode_from_outcome(archive, threads), reference)
            << what << "decode_from on " << threads << " threads against " << reference.error;
    }
}

// The message of the DecodeError that `decode` raises, or "(no error)"; decode_from must give the same.
inline std::string decode_error(ByteView archive) {
    const DecodeOutcome reference = outcome_of([&] { return zomu_core::decode(archive); });
    expect_decode_from_gives(archive, reference, "");
    return reference.ok ? "(no error)" : reference.error;
}

// What `decode` returns or throws, after checking that decode_from gives the same.
inline Bytes decoded(ByteView archive) {
    const DecodeOutcome reference = outcome_of([&] { return zomu_core::decode(archive); });
    expect_decode_from_gives(archive, reference, "");
    if (!reference.ok) throw zomu_core::DecodeError(reference.error);
    return reference.bytes;
}

inline Bytes u32_words(std::uint32_t first, std::uint32_t count) {
    Bytes out;
    for (std::uint32_t i = 0; i < count; ++i) zomu_core::put_u32_le(out, first + i);
    return out;
}

inline Bytes u64_words(std::uint64_t first, std::uint32_t count) {
    Bytes out;
    for (std::uint32_t i = 0; i < count; ++i) zomu_core::put_u64_le(out, first + i);
    return out;
}

}  // namespace zomu_test
