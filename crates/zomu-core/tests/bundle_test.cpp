// The bundle format: its exact layout, the round trip, and the strict reader that answers absent for
// anything short of a complete bundle.
#include "bundle.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "bundle_support.h"

namespace zomu_core {
namespace {

using zomu_test::bytes_of;
using zomu_test::le16;
using zomu_test::raw_bundle;
using zomu_test::raw_entry;
using zomu_test::sample_entries;
using zomu_test::operator+;

// Every bundle these tests read goes through unpack and through the offset reader, which must agree.
using zomu_test::unpack_and_check;

void expect_same_entries(const std::vector<BundleEntry>& got, const std::vector<BundleEntry>& want) {
    // A fatal assertion, because the loop indexes both lists by the size of the first. It leaves
    // this helper but not the calling test.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].path, want[i].path) << "entry " << i;
        EXPECT_EQ(got[i].data, want[i].data) << "entry " << i;
        EXPECT_EQ(got[i].is_dir, want[i].is_dir) << "entry " << i;
    }
}

TEST(Bundle, PackLaysOutTheDocumentedBytes) {
    // Written out by hand and not built with the helpers, so that an error shared by pack and the
    // helpers would still show. Integers are little-endian: the count 1 is 01 00 00 00, and the
    // data length 2 takes eight bytes. The total is 17 + 2 + 5 + 1 + 8 + 2 = 35 bytes.
    const Bytes expected = {0x00, 'Z',  'O',  'M',  'U',  'B',  'U',  'N',  'D', 'L',
                            'E',  '1',  0x00,                         // signature
                            0x01, 0x00, 0x00, 0x00,                   // one entry
                            0x05, 0x00, 'a',  '.',  't',  'x',  't',  // path
                            0x00,                                     // a file
                            0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'h', 'i'};
    const std::vector<BundleEntry> one = {{"a.txt", bytes_of("hi"), false}};
    EXPECT_EQ(pack(one), expected);

    const std::vector<BundleEntry> dir = {{"d", {}, true}};
    // Ties the raw helpers to pack's output. The tests of malformed input build on those helpers.
    EXPECT_EQ(pack(dir), raw_bundle(1, raw_entry("d", 1, "")));
}

TEST(Bundle, EmptyListIsSeventeenBytesAndUnpacksToAnEmptyList) {
    const Bytes packed = pack({});
    EXPECT_EQ(packed, raw_bundle(0, {}));
    // Thirteen bytes of signature and four of count.
    EXPECT_EQ(packed.size(), 17u);
    const auto entries = unpack_and_check(packed);
    // An empty list and an absent result are different answers, so presence is checked before
    // emptiness.
    ASSERT_TRUE(entries.has_value());
    EXPECT_TRUE(entries->empty());
}

TEST(Bundle, RoundTripKeepsEveryEntryInOrder) {
    const std::vector<BundleEntry> entries = sample_entries();
    const auto back = unpack_and_check(pack(entries));
    ASSERT_TRUE(back.has_value());
    expect_same_entries(*back, entries);
}

TEST(Bundle, ReaderAcceptsWhatTheFormatAllows) {
    // Any nonzero kind is a directory; bytes after the last entry are ignored.
    const Bytes bundle =
        raw_bundle(3, raw_entry("a", 2, "") + raw_entry("b", 0xFF, "xy") + raw_entry("c", 0, "z")) +
        bytes_of("trailing garbage");
    // The kinds 2 and 0xFF both come back as plain true, so the exact kind byte is not kept. The
    // data of directory "b" is kept.
    const auto entries = unpack_and_check(bundle);
    ASSERT_TRUE(entries.has_value());
    expect_same_entries(*entries,
                        {{"a", {}, true}, {"b", bytes_of("xy"), true}, {"c", bytes_of("z"), false}});
}

TEST(Bundle, EveryTruncationIsAbsent) {
    const Bytes bundle =
        pack(std::vector<BundleEntry>{{"dir", {}, true}, {"dir/f", bytes_of("data"), false}});
    // Shows that the whole bundle is readable, so that each refusal below comes from the cut and
    // nothing else.
    ASSERT_TRUE(unpack_and_check(bundle).has_value());
    // The bundle has 17 + 14 + 20 = 51 bytes. The prefix of 31 is the subtle one: it ends exactly
    // after the first entry, and only the count of 2 shows that something is missing.
    for (std::size_t len = 0; len < bundle.size(); ++len) {
        EXPECT_FALSE(unpack_and_check(ByteView(bundle).first(len)).has_value())
            << "prefix of " << len << " bytes";
    }
}

TEST(Bundle, MalformedBundlesAreAbsent) {
    std::string nul_climb;
    // The explicit length 4 keeps the NUL and the slash, which a plain literal would lose. Each
    // piece is then two dots and a NUL, which does not compare equal to "..".
    for (int i = 0; i < 40; ++i) nul_climb += std::string_view("..\0/", 4);
    nul_climb += "tmp/victim.txt";
    // Both entries are well formed, so the cases that use them fail on the count alone.
    const Bytes two = raw_entry("a", 0, "1") + raw_entry("b", 0, "2");
    // The data starts at offset 31, and 31 + (2^64 - 1) wraps to 30, which lies inside the 34-byte
    // bundle. The reader must therefore compare the length with what remains and not trust a sum.
    const Bytes huge_len = raw_entry(bytes_of("big"), 0, bytes_of("abc"), ~std::uint64_t{0});
    const Bytes one_past = raw_entry(bytes_of("big"), 0, bytes_of("abc"), 4);
    Bytes bad_signature = raw_bundle(1, raw_entry("a", 0, ""));
    // Index 12 is the last signature byte, normally zero. Everything else stays valid, so a reader
    // that compared one byte too few would accept this.
    bad_signature[12] = 0x01;
    // The smallest valid bundle less one byte: the signature is whole but the count is cut.
    Bytes sixteen = raw_bundle(0, {});
    sixteen.pop_back();
    const struct {
        const char* name;
        Bytes input;
    } cases[] = {
        {"signature alone", bytes_of(BUNDLE_SIGNATURE)},
        {"sixteen bytes", sixteen},
        {"wrong signature", bad_signature},
        {"count 3, two entries", raw_bundle(3, two)},
        {"count far beyond the data", raw_bundle(0xFFFFFFFF, two)},
        {"data length that overflows", raw_bundle(1, huge_len)},
        {"data one byte past the end", raw_bundle(1, one_past)},
        {"path length past the end", raw_bundle(1, le16(200) + bytes_of("short"))},
        {"invalid UTF-8 in the second path",
         raw_bundle(2, raw_entry("ok", 0, "") + raw_entry("b\xC0\xAF", 0, ""))},
        // NUL is valid UTF-8, but a system call would take the name to end there.
        {"NUL inside a name", raw_bundle(1, raw_entry(std::string_view("a\0b.txt", 7), 0, "x"))},
        {"NUL pieces that climb out",
         raw_bundle(2, raw_entry("photos", 1, "") + raw_entry(nul_climb, 0, "owned"))},
        {"a name that is one NUL", raw_bundle(1, raw_entry(std::string_view("\0", 1), 1, ""))},
    };
    for (const auto& c : cases) EXPECT_FALSE(unpack_and_check(c.input).has_value()) << c.name;
}

TEST(Bundle, PackRefusesWhatWouldNotReadBack) {
    // The longest path is tested from both sides: at the limit it must survive the round trip, and
    // one byte more must be refused.
    const std::string longest(BUNDLE_MAX_PATH, 'p');
    const std::vector<BundleEntry> fits = {{longest, bytes_of("x"), false}};
    const auto back = unpack_and_check(pack(fits));
    ASSERT_TRUE(back.has_value());
    expect_same_entries(*back, fits);

    const std::vector<BundleEntry> too_long = {{longest + "p", {}, false}};
    EXPECT_THROW(pack(too_long), std::length_error);
    // The invalid path follows a valid one, so checking the first entry is not enough.
    const std::vector<BundleEntry> not_utf8 = {{"ok", {}, true}, {"bad\xFF", {}, false}};
    EXPECT_THROW(pack(not_utf8), std::invalid_argument);
    const std::vector<BundleEntry> nul = {{"ok", {}, true}, {std::string("a\0b", 3), {}, false}};
    EXPECT_THROW(pack(nul), std::invalid_argument);
}

TEST(Utf8, StrictValidationTable) {
    // The rows sit in pairs around the limits of the second byte: after E0 it starts at A0, after
    // ED it ends at 9F, after F0 it starts at 90 and after F4 it ends at 8F. So ED 9F BF is valid
    // and ED A0 80 is not.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC2\x80", true},           // U+0080
        {"\xDF\xBF", true},           // U+07FF
        {"\xE0\xA0\x80", true},       // U+0800
        {"\xED\x9F\xBF", true},       // U+D7FF, last before the surrogates
        {"\xEE\x80\x80", true},       // U+E000, first after them
        {"\xEF\xBF\xBF", true},       // U+FFFF
        {"\xF0\x90\x80\x80", true},   // U+10000
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC0\xAF", false},          // overlong "/"
        {"\xC1\xBF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong "/"
        {"\xE0\x9F\xBF", false},      // overlong U+07FF
        {"\xF0\x80\x80\xAF", false},  // overlong "/"
        {"\xF0\x8F\xBF\xBF", false},  // overlong U+FFFF
        {"\xED\xA0\x80", false},      // U+D800
        {"\xED\xBF\xBF", false},      // U+DFFF
        {"\xF4\x90\x80\x80", false},  // U+110000
        {"\xF5\x80\x80\x80", false},  // lead byte beyond the range
        {"\xFF", false},
        {"\x80", false},          // lone continuation
        {"a\xE2\x82", false},     // cut off at the end
        {"\xF0\x9F\x98", false},  // cut off at the end
        {"\xC3(", false},         // continuation missing
        {"\xE2\x28\xA1", false},  // continuation missing
    };
    for (const auto& c : cases) {
        // The length is found from the terminating NUL, so a row with a NUL inside would be cut
        // short here. Such names are tested with the malformed bundles.
        const std::string_view text(c.text);
        EXPECT_EQ(is_valid_utf8(bytes_of(text)), c.valid) << testing::PrintToString(text);
        // The same string becomes the path of an otherwise valid bundle, so the verdict here
        // depends on the path alone. The first row also shows that an empty path is accepted.
        EXPECT_EQ(unpack_and_check(raw_bundle(1, raw_entry(text, 0, ""))).has_value(), c.valid)
            << testing::PrintToString(text);
    }
}

// Every string in `strings` judged by Python's strict UTF-8 decoder: a '1' or '0' per string.
std::string python_utf8_verdicts(const std::vector<Bytes>& strings) {
    zomu_test::ScratchDir dir;
    Bytes records;
    for (const Bytes& s : strings) {
        // Each record is one length byte and then the string, which limits a string to 255 bytes.
        // The longest one passed here has four.
        records.push_back(static_cast<std::uint8_t>(s.size()));
        records.insert(records.end(), s.begin(), s.end());
    }
    zomu_test::write_all(dir / "records", records);
    const std::string script = std::string(ZOMU_SOURCE_DIR) + "/crates/zomu-core/tests/utf8_oracle.py";
    // All strings go through a single run of the interpreter, since starting one for each would be
    // far too slow. The paths are quoted because a shell reads this line.
    const auto r = zomu_test::run_command("/usr/bin/python3 " + zomu_test::quoted(script) + " < " +
                                          zomu_test::quoted(dir / "records"));
    // This does not stop the test. A failed run is also caught by the caller, which compares the
    // number of verdicts with the number of strings.
    EXPECT_EQ(r.status, 0);
    return r.out;
}

TEST(Utf8, AgreesWithPythonsDecoderOnEveryShortSequence) {
    // Every string of one or two bytes, every three-byte string that starts like a three-byte sequence,
    // and four-byte strings that start like a four-byte sequence with boundary continuation bytes.
    const std::uint8_t edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    std::vector<Bytes> strings;
    // Gives 256 strings of one byte and 65536 of two. The later loops add 16 * 256 * 10 = 40960
    // and 8 * 256 * 100 = 204800, which makes 311552 in all.
    for (unsigned a = 0; a < 256; ++a) {
        strings.push_back({static_cast<std::uint8_t>(a)});
        for (unsigned b = 0; b < 256; ++b)
            strings.push_back({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)});
    }
    for (unsigned a = 0xE0; a <= 0xEF; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            for (std::uint8_t c : edges)
                strings.push_back({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), c});
        }
    }
    // The leads F5 to F7 have the bit pattern of a four-byte sequence but lie beyond U+10FFFF, so
    // the two decoders are compared on refusing them too.
    for (unsigned a = 0xF0; a <= 0xF7; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            for (std::uint8_t c : edges) {
                for (std::uint8_t d : edges)
                    strings.push_back({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), c, d});
            }
        }
    }
    const std::string verdicts = python_utf8_verdicts(strings);
    // Verdicts are matched to strings by position, so a missing or extra one would make the
    // comparison below meaningless or read past the end.
    ASSERT_EQ(verdicts.size(), strings.size());
    int disagreements = 0;
    // Stops after ten disagreements, since one wrong rule could otherwise print thousands of
    // failures.
    for (std::size_t i = 0; i < strings.size() && disagreements < 10; ++i) {
        const bool python_valid = verdicts[i] == '1';
        if (is_valid_utf8(strings[i]) != python_valid) {
            ++disagreements;
            ADD_FAILURE() << "disagree on " << testing::PrintToString(strings[i]) << ", python says "
                          << python_valid;
        }
    }
}

}  // namespace
}  // namespace zomu_core
