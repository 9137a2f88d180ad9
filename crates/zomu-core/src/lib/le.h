#pragma once
// Little-endian reads and writes of the file formats, and the one big-endian form (x86 branch targets).
//
// Three kinds of access:
// - read_*(view, at) and the pointer forms read at a place the caller has checked holds the bytes;
// - put_* appends to a buffer, write_* stores at a place the caller has sized;
// - get_*(rest, value) reads untrusted bytes through a cursor: `rest` is the view still unread, and each
//   call either reads the whole field and moves `rest` past it, or answers false and leaves `rest` as it
//   was. A reader of payloads checks every field this way, so that no offset is written by hand.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zomu_core.h"

namespace zomu_core {

inline std::uint16_t read_u16_le(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t read_u32_le(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t read_u64_le(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    return static_cast<std::uint64_t>(read_u32_le(p)) |
           (static_cast<std::uint64_t>(read_u32_le(p + 4)) << 32);
}

inline std::uint32_t read_u32_be(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

inline std::uint16_t read_u16_le(ByteView b, std::size_t at) {
    return read_u16_le(b.data() + at);
}

inline std::uint32_t read_u32_le(ByteView b, std::size_t at) {
    return read_u32_le(b.data() + at);
}

inline std::uint64_t read_u64_le(ByteView b, std::size_t at) {
    return read_u64_le(b.data() + at);
}

inline std::uint32_t read_u32_be(ByteView b, std::size_t at) {
    return read_u32_be(b.data() + at);
}

inline void write_u16_le(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void write_u32_le(std::uint8_t* at, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &v, sizeof v);
        return;
    }
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void write_u64_le(std::uint8_t* at, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &v, sizeof v);
        return;
    }
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void write_u32_be(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

inline void put_u16_le(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void put_u32_le(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void put_u64_le(Bytes& out, std::uint64_t v) {
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void put_u32_be(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The cursor. `count` may be any 64-bit length read from the input: it is compared with what remains, so a
// huge one can neither overflow nor reach past the end.
inline bool get_bytes(ByteView& rest, std::uint64_t count, ByteView& value) {
    if (count > rest.size()) return false;
    value = rest.first(static_cast<std::size_t>(count));
    rest = rest.subspan(static_cast<std::size_t>(count));
    return true;
}

inline bool skip_bytes(ByteView& rest, std::uint64_t count) {
    ByteView skipped;
    return get_bytes(rest, count, skipped);
}

// One fixed-width field read by `Read`.
template <typename T, T (*Read)(const std::uint8_t*)>
inline bool get_fixed(ByteView& rest, T& value) {
    if (rest.size() < sizeof(T)) return false;
    value = Read(rest.data());
    rest = rest.subspan(sizeof(T));
    return true;
}

inline std::uint8_t read_u8(const std::uint8_t* p) {
    return *p;
}

inline bool get_u8(ByteView& rest, std::uint8_t& value) {
    return get_fixed<std::uint8_t, read_u8>(rest, value);
}

inline bool get_u16_le(ByteView& rest, std::uint16_t& value) {
    return get_fixed<std::uint16_t, read_u16_le>(rest, value);
}

inline bool get_u32_le(ByteView& rest, std::uint32_t& value) {
    return get_fixed<std::uint32_t, read_u32_le>(rest, value);
}

inline bool get_u64_le(ByteView& rest, std::uint64_t& value) {
    return get_fixed<std::uint64_t, read_u64_le>(rest, value);
}

inline bool get_u32_be(ByteView& rest, std::uint32_t& value) {
    return get_fixed<std::uint32_t, read_u32_be>(rest, value);
}

}  // namespace zomu_core
