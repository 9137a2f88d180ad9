// The little-endian helpers and the cursor that every payload reader checks its fields with.
#include "le.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

using zomu_core::Bytes;
using zomu_core::ByteView;

// Eight bytes, the width of the largest field, all different so that a swapped or skipped byte
// changes the value. The cursor tests also compare addresses within this array.
const Bytes FIELD = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

TEST(LittleEndian, ReadsAndWritesAgreeWithTheByteOrder) {
    EXPECT_EQ(zomu_core::read_u16_le(FIELD, 0), 0x0201u);
    // Starts at an odd offset, so the read must not depend on alignment.
    EXPECT_EQ(zomu_core::read_u32_le(FIELD, 1), 0x05040302u);
    EXPECT_EQ(zomu_core::read_u64_le(FIELD, 0), 0x0807060504030201u);
    EXPECT_EQ(zomu_core::read_u32_be(FIELD, 0), 0x01020304u);

    // The put functions append: 2 + 4 + 4 bytes grow the empty vector to ten, with the last field
    // in big-endian order.
    Bytes put;
    zomu_core::put_u16_le(put, 0x0201);
    zomu_core::put_u32_le(put, 0x06050403);
    zomu_core::put_u32_be(put, 0x0708090A);
    EXPECT_EQ(put, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    // The write functions overwrite through a bare pointer and cannot grow the vector, so the room
    // must exist beforehand.
    Bytes written(8, 0);
    zomu_core::write_u64_le(written.data(), 0x0807060504030201u);
    EXPECT_EQ(written, FIELD);
    zomu_core::write_u32_le(written.data(), 0xA0B0C0D0u);
    zomu_core::write_u16_le(written.data() + 4, 0xE0F0);
    // The closing 7 and 8 are left from the write before, which shows that a write touches no more
    // than its own width.
    EXPECT_EQ(written, (Bytes{0xD0, 0xC0, 0xB0, 0xA0, 0xF0, 0xE0, 7, 8}));
    zomu_core::write_u32_be(written.data() + 4, 0x11223344u);
    EXPECT_EQ(written, (Bytes{0xD0, 0xC0, 0xB0, 0xA0, 0x11, 0x22, 0x33, 0x44}));
}

// One cursor read: how many bytes it takes, and the value it gives from FIELD, as a number.
struct GetCase {
    // The value is held in 64 bits whatever the field's width, so one table can serve all the
    // readers.
    const char* name;
    std::size_t width;
    std::uint64_t value;
    std::function<bool(ByteView&, std::uint64_t&)> get;
};

// Gives readers of different result types one signature. The reader is a template argument, so
// each instance is a plain function that fits GetCase::get.
template <typename T, bool (*Get)(ByteView&, T&)>
bool widened(ByteView& rest, std::uint64_t& out) {
    // Starts at zero so that the copy to out is defined even when the read fails and sets nothing.
    T v{};
    const bool ok = Get(rest, v);
    out = v;
    return ok;
}

TEST(Cursor, EachReadTakesItsFieldOrFailsWithoutMoving) {
    const GetCase cases[] = {
        {"u8", 1, 0x01, widened<std::uint8_t, zomu_core::get_u8>},
        {"u16", 2, 0x0201, widened<std::uint16_t, zomu_core::get_u16_le>},
        {"u32", 4, 0x04030201, widened<std::uint32_t, zomu_core::get_u32_le>},
        {"u64", 8, 0x0807060504030201, widened<std::uint64_t, zomu_core::get_u64_le>},
        {"u32 big-endian", 4, 0x01020304, widened<std::uint32_t, zomu_core::get_u32_be>},
    };
    for (const GetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly enough bytes, and more: the field is read and the cursor moves past it.
        for (std::size_t size : {c.width, FIELD.size()}) {
            // The view is either just as long as the field or all eight bytes; for the 64-bit
            // field the two are the same.
            ByteView rest = ByteView(FIELD).first(size);
            std::uint64_t v = 0;
            ASSERT_TRUE(c.get(rest, v));
            EXPECT_EQ(v, c.value);
            // Comparing addresses shows that the cursor advanced within the same bytes instead of
            // pointing at a copy.
            EXPECT_EQ(rest.data(), FIELD.data() + c.width);
            EXPECT_EQ(rest.size(), size - c.width);
        }
        // One byte short, down to nothing: a failure, and the cursor stays where it was.
        for (std::size_t size = 0; size < c.width; ++size) {
            ByteView rest = ByteView(FIELD).first(size);
            std::uint64_t v = 0;
            EXPECT_FALSE(c.get(rest, v)) << size;
            // A reader that moved before checking the length would show here, and a caller could
            // no longer tell where the failure happened.
            EXPECT_EQ(rest.data(), FIELD.data());
            EXPECT_EQ(rest.size(), size);
        }
    }
}

// Counts are 64-bit because they may come straight from a payload. With 8 bytes left, 9 and
// UINT64_MAX must both be refused, so adding the count to a position must not wrap round into
// range. A count of 0 succeeds and leaves the cursor where it is.
TEST(Cursor, SpansAreTakenWholeOrNotAtAll) {
    struct Case {
        std::uint64_t count;
        bool taken;
    };
    const Case cases[] = {{0, true},  {3, true},           {8, true},
                          {9, false}, {UINT32_MAX, false}, {UINT64_MAX, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count));
        ByteView rest = FIELD;
        ByteView span;
        ASSERT_EQ(zomu_core::get_bytes(rest, c.count, span), c.taken);
        if (c.taken) {
            EXPECT_EQ(span.data(), FIELD.data());
            EXPECT_EQ(span.size(), c.count);
            EXPECT_EQ(rest.data(), FIELD.data() + c.count);
            EXPECT_EQ(rest.size(), FIELD.size() - c.count);
        } else {
            // A refused count leaves the cursor whole and the span empty; no shortened span is
            // handed out.
            EXPECT_EQ(rest.data(), FIELD.data());
            EXPECT_EQ(rest.size(), FIELD.size());
            EXPECT_TRUE(span.empty());
        }
        // Skipping follows the same rule as taking, on a fresh cursor.
        ByteView skipped = FIELD;
        EXPECT_EQ(zomu_core::skip_bytes(skipped, c.count), c.taken);
        EXPECT_EQ(skipped.size(), c.taken ? FIELD.size() - c.count : FIELD.size());
    }
}

TEST(Cursor, ReadsFollowOneAnother) {
    ByteView rest = FIELD;
    std::uint8_t a;
    std::uint16_t b;
    ByteView c;
    std::uint32_t d;
    // The && runs the reads from left to right, which matters because each starts where the one
    // before stopped: 1 + 2 + 1 bytes leave the last four.
    ASSERT_TRUE(zomu_core::get_u8(rest, a) && zomu_core::get_u16_le(rest, b) &&
                zomu_core::get_bytes(rest, 1, c));
    EXPECT_EQ(a, 0x01);
    EXPECT_EQ(b, 0x0302);
    EXPECT_EQ(c[0], 0x04);
    ASSERT_TRUE(zomu_core::get_u32_le(rest, d));
    EXPECT_EQ(d, 0x08070605u);
    EXPECT_TRUE(rest.empty());
    // The four reads have used up all eight bytes, so even the smallest field fails now.
    EXPECT_FALSE(zomu_core::get_u8(rest, a));
}

}  // namespace
