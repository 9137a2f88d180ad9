// Verified encoding and the whole-file wrapper.
#include "verify.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "archive_support.h"
#include "container.h"
#include "test_support.h"
#include "xz.h"

namespace zomu_core {
namespace {

// The expected bytes pin the layout down: "ZOMU", a format byte, the original length 1000 as eight
// little-endian bytes (E8 03), then the mode, the payload length 3 in four bytes, and the payload.
TEST(WrapWhole, WritesOneBlockArchive) {
    const Bytes expected = {'Z', 'O', 'M',  'U',  0x02, 0xE8, 0x03, 0, 0, 0, 0,
                            0,   0,   0xB0, 0x03, 0,    0,    0,    1, 2, 3};
    EXPECT_EQ(wrap_whole(MODE_X86, Bytes{1, 2, 3}, 1000), expected);
    // An empty payload still gets its block header, so 13 header bytes and 5 block bytes make 18,
    // ending in a zero length.
    const Bytes empty = wrap_whole(MODE_PCM16, {}, 0);
    ASSERT_EQ(empty.size(), 18u);
    EXPECT_EQ(empty[13], MODE_PCM16);
    EXPECT_EQ(Bytes(empty.end() - 4, empty.end()), Bytes(4, 0));
}

// Verification must not change the output. The failure text is evaluated only if the assertion
// fails, when the variant holds a Failure.
TEST(EncodeVerified, ReturnsExactlyWhatEncodeReturns) {
    const Bytes inputs[] = {
        {}, Bytes(16, 0), zomu_test::sample_text(50000, 4), zomu_test::random_bytes(30000, 3)};
    for (const Bytes& input : inputs) {
        const Result<Bytes> result = encode_verified(input);
        ASSERT_TRUE(std::holds_alternative<Bytes>(result)) << std::get<Failure>(result).message;
        EXPECT_EQ(std::get<Bytes>(result), encode(input)) << input.size();
    }
    // Empty input yields a bare header with no block, unlike wrap_whole above.
    EXPECT_EQ(std::get<Bytes>(encode_verified({})).size(), HEADER_SIZE);
}

TEST(EncodeVerified, MismatchTextNamesBothLengths) {
    const Bytes input(10, 'a');
    EXPECT_FALSE(roundtrip_failure(input, input));
    EXPECT_FALSE(roundtrip_failure({}, {}));
    EXPECT_EQ(roundtrip_failure(input, Bytes(9, 'a'))->message,
              "SAFE check FAILED — 10 bytes in, 9 bytes back after round-trip; output NOT written");
    // Equal lengths must not hide a changed byte.
    Bytes changed = input;
    changed[9] = 'b';
    EXPECT_EQ(roundtrip_failure(input, changed)->message,
              "SAFE check FAILED — 10 bytes in, 10 bytes back after round-trip; output NOT written");
    EXPECT_EQ(roundtrip_failure({}, Bytes{0})->message,
              "SAFE check FAILED — 0 bytes in, 1 bytes back after round-trip; output NOT written");
}

}  // namespace
}  // namespace zomu_core
