#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "container.h"
#include "delta.h"
#include "gen.h"
#include "le.h"
#include "pcm16.h"
#include "x86.h"
#include "xz.h"

namespace zomu_core {
namespace {

// The result is reserved once from the framing, as the writer would have made it: every chunk block restores
// at most CHUNK_SIZE bytes (a run block exactly its count), a whole-file block brings a buffer of its own.
// Blocks that restore more (only a foreign or hostile archive has them) make the result grow instead, and no
// reservation is larger than this, so that a few bytes of archive cannot claim gigabytes up front.
constexpr std::uint64_t RESERVE_LIMIT = std::uint64_t{1} << 30;

[[noreturn]] void truncated() {
    throw DecodeError("truncated ZOMU archive");
}

bool is_generated(std::uint8_t mode) {
    return mode == MODE_GEN32 || mode == MODE_GEN64;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The block at `at`, with the checks the walk makes before restoring it: framing, then mode.
BlockFrame next_block(ByteView blocks, std::size_t at, std::uint8_t version) {
    const std::optional<BlockFrame> block = frame_block(blocks, at);
    if (!block) truncated();
    if (!mode_accepted(version, block->mode)) throw DecodeError("bad mode " + std::to_string(block->mode));
    return *block;
}

// Run blocks can declare gigabytes in a few bytes. Before expanding a run of them, walk it with every check
// the decode would make (framing, mode, payload fields), so that an archive that is bound to fail within or
// right after the run fails now, without first expanding up to `needed` bytes.
void check_generated_run(ByteView blocks, std::size_t at, std::uint8_t version, std::uint64_t needed) {
    std::uint64_t total = 0;
    while (total < needed) {
        const BlockFrame block = next_block(blocks, at, version);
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

// The result is written once from start to end. Transparent huge pages make the first touch of a large
// result much cheaper (one fault per 2 MiB instead of per 4 KiB); the advice is only a hint.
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

Bytes decode_blocks(ByteView blocks, std::uint8_t version, std::uint64_t length) {
    Bytes out;
    bool after_run = false;
    for (std::size_t at = 0;;) {
        const BlockFrame block = next_block(blocks, at, version);
        const bool run = is_generated(block.mode);
        if (run && !after_run) check_generated_run(blocks, at, version, length - out.size());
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

}  // namespace

std::optional<std::uint8_t> archive_version(ByteView data) {
    if (data.size() < CONTENT_LENGTH_AT ||
        !std::equal(ARCHIVE_MAGIC.begin(), ARCHIVE_MAGIC.end(), data.begin())) {
        return std::nullopt;
    }
    return data[VERSION_AT];
}

Bytes decode(ByteView archive) {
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
    if (length == 0) return {};
    // Sizes come from the file: a result or a block that cannot be held in memory fails the decode.
    try {
        return decode_blocks(archive.subspan(HEADER_SIZE), version, length);
    } catch (const std::bad_alloc&) {
        throw DecodeError("archive too large to restore in memory");
    } catch (const std::length_error&) {
        throw DecodeError("archive too large to restore in memory");
    }
}

}  // namespace zomu_core
