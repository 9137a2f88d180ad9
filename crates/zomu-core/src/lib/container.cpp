/*
 * Writes and reads the archive's framing without interpreting payloads. The writers append to the
 * caller's buffer, header first and then blocks. Both framing readers share the bounds checks of
 * frame_block_head, and a caller walks the blocks by passing each result's next back in as at.
 */
#include "container.h"

#include <algorithm>

#include "le.h"

namespace zomu_core {

bool mode_accepted(std::uint8_t version, std::uint8_t mode) {
    if (version == 1) return mode <= 4 || mode == MODE_GEN32;
    return mode <= MODE_DELTA8 || mode == MODE_DELTA64 || mode == MODE_PCM16 || mode == MODE_X86 ||
           mode == MODE_GEN64 || mode == MODE_GEN32;
}

std::optional<std::uint64_t> archive_content_length(ByteView data) {
    // The size test comes first, so the comparison and the length read stay in bounds; the version
    // byte is not checked.
    if (data.size() < HEADER_SIZE || !std::equal(ARCHIVE_MAGIC.begin(), ARCHIVE_MAGIC.end(), data.begin()))
        return std::nullopt;
    return read_u64_le(data, CONTENT_LENGTH_AT);
}

void put_header(Bytes& out, std::uint64_t content_length) {
    out.insert(out.end(), ARCHIVE_MAGIC.begin(), ARCHIVE_MAGIC.end());
    out.push_back(FORMAT_VERSION);
    put_u64_le(out, content_length);
}

void put_block_head(Bytes& out, std::uint8_t mode, std::size_t payload_size) {
    out.push_back(mode);
    put_u32_le(out, static_cast<std::uint32_t>(payload_size));
}

void put_block(Bytes& out, std::uint8_t mode, ByteView payload) {
    put_block_head(out, mode, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
}

Bytes wrap_whole(std::uint8_t mode, ByteView payload, std::uint64_t input_length) {
    // Checked before put_block_head narrows the size to 32 bits, which would drop the high bits.
    if (payload.size() > MAX_PAYLOAD) throw EncodeError("whole-file payload too large for one block");
    Bytes out;
    out.reserve(HEADER_SIZE + BLOCK_HEADER_SIZE + payload.size());
    put_header(out, input_length);
    put_block(out, mode, payload);
    return out;
}

std::optional<BlockHead> frame_block_head(ByteView head, std::uint64_t at, std::uint64_t area_size) {
    // Testing at first keeps the unsigned subtraction from wrapping.
    if (at >= area_size || area_size - at < BLOCK_HEADER_SIZE || head.size() < BLOCK_HEADER_SIZE)
        return std::nullopt;
    const std::uint64_t length = read_u32_le(head, 1);
    const std::uint64_t payload_at = at + BLOCK_HEADER_SIZE;
    // Compared with what remains: with area_size 20 and at 8, payload_at is 13, so length 7 fits
    // and 8 is refused.
    if (length > area_size - payload_at) return std::nullopt;
    return BlockHead{head[0], payload_at, length, payload_at + length};
}

std::optional<BlockFrame> frame_block(ByteView blocks, std::size_t at) {
    // The clamp keeps subspan valid for an at past the end; the empty head then yields nothing.
    const std::optional<BlockHead> head =
        frame_block_head(blocks.subspan(std::min(at, blocks.size())), at, blocks.size());
    if (!head) return std::nullopt;
    return BlockFrame{head->mode, blocks.subspan(head->payload_at, head->payload_size), head->next};
}

}  // namespace zomu_core
