#pragma once
// The archive container: a 13-byte header ("ZOMU", the version byte, the content length as u64) followed by
// blocks of (mode byte, payload length as u32, payload). All integers little-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "zomu_core.h"

namespace zomu_core {

inline constexpr std::array<std::uint8_t, 4> ARCHIVE_MAGIC = {'Z', 'O', 'M', 'U'};
inline constexpr std::uint8_t FORMAT_VERSION = 2;  // the only version written
inline constexpr std::size_t VERSION_AT = 4;
inline constexpr std::size_t CONTENT_LENGTH_AT = 5;
inline constexpr std::size_t HEADER_SIZE = ARCHIVE_HEADER_LEN;
inline constexpr std::size_t BLOCK_HEADER_SIZE = 5;  // mode, payload length
inline constexpr std::uint64_t MAX_PAYLOAD = UINT32_MAX;

// Whether an archive of `version` (1 or 2) may hold a block of `mode`.
bool mode_accepted(std::uint8_t version, std::uint8_t mode);

// Appends the version-2 header for `content_length` restored bytes.
void put_header(Bytes& out, std::uint64_t content_length);
// Appends one block. The payload must be at most MAX_PAYLOAD bytes.
void put_block(Bytes& out, std::uint8_t mode, ByteView payload);
// Appends the head of a block (mode, payload length) whose payload of `payload_size` bytes follows.
void put_block_head(Bytes& out, std::uint8_t mode, std::size_t payload_size);

// A version-2 archive of exactly one block covering `input_length` bytes: 18 + payload bytes. Throws
// EncodeError for a payload of more than MAX_PAYLOAD bytes, which no block can record.
Bytes wrap_whole(std::uint8_t mode, ByteView payload, std::uint64_t input_length);

// One block as framed in the block area of an archive (the bytes after the header).
struct BlockFrame {
    std::uint8_t mode = 0;
    ByteView payload;
    std::size_t next = 0;  // offset of the following block in the block area
};

// The block at offset `at` of the block area, or nothing when its header or payload runs past the end.
std::optional<BlockFrame> frame_block(ByteView blocks, std::size_t at);

// Where one block lies in a block area of which only its head has been read.
struct BlockHead {
    std::uint8_t mode = 0;
    std::uint64_t payload_at = 0;  // offset in the block area
    std::uint64_t payload_size = 0;
    std::uint64_t next = 0;  // offset of the following block
};

// The block at offset `at` of a block area of `area_size` bytes, from `head`, the area's bytes from `at` on
// (BLOCK_HEADER_SIZE of them, or fewer when fewer remain); nothing when its header or payload runs past the
// end. frame_block's rule, for a reader that has not got the whole area at hand.
std::optional<BlockHead> frame_block_head(ByteView head, std::uint64_t at, std::uint64_t area_size);

}  // namespace zomu_core
