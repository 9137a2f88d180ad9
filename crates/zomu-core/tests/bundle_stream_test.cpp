// The bundle as a stream: the writer gives pack's bytes however the data arrives, refuses what pack refuses
// and what its heads do not declare; the offset reader agrees with unpack on damaged bundles too.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bundle_support.h"
#include "split_support.h"

namespace zomu_core {
namespace {

using zomu_test::bytes_of;
using zomu_test::Collector;
using zomu_test::le16;
using zomu_test::le64;
using zomu_test::raw_bundle;
using zomu_test::raw_entry;
using zomu_test::unpack_and_check;
using zomu_test::operator+;

// A head holds path, kind and data length but no data, so a writer built from heads knows each
// entry's bounds before any byte arrives. A directory's length is copied too, since a directory
// entry may carry data.
std::vector<BundleEntryHead> heads_of(const std::vector<BundleEntry>& entries) {
    std::vector<BundleEntryHead> heads;
    for (const BundleEntry& e : entries) heads.push_back({e.path, e.is_dir, e.data.size()});
    return heads;
}

// Joins the data with no marks between entries. The writer has to find where one entry ends and
// the next begins from the lengths in the heads.
Bytes all_data(const std::vector<BundleEntry>& entries) {
    Bytes data;
    for (const BundleEntry& e : entries) data.insert(data.end(), e.data.begin(), e.data.end());
    return data;
}

std::vector<std::vector<BundleEntry>> entry_lists() {
    std::vector<BundleEntry> sizes;
    // Sizes just below, at and above 16 and 65536, plus 3145733 bytes, so that an entry may end on
    // either side of a boundary or run far past one.
    for (std::size_t size : {0, 1, 15, 16, 17, 65535, 65536, 65537, (3 << 20) + 5})
        sizes.push_back(
            {"f" + std::to_string(size), zomu_test::random_bytes(size, static_cast<unsigned>(size)), false});
    return {
        {},
        {{"a.txt", bytes_of("hi"), false}},
        {{"d", {}, true}},
        {{"empty", {}, false}, {"also empty", {}, true}},
        [] {
            // The list ends in an empty file. No data follows its head, so the writer must put
            // that head out without a write to prompt it.
            std::vector<BundleEntry> entries = zomu_test::sample_entries();
            entries.push_back({"trailing-empty", {}, false});
            return entries;
        }(),
        {{std::string(BUNDLE_MAX_PATH, 'p'), bytes_of("x"), false}},
        sizes,
    };
}

TEST(BundleStream, WriterGivesThePackBytesWhateverThePieces) {
    for (const auto& entries : entry_lists()) {
        const Bytes want = pack(entries);
        // The size follows from the heads alone, so it can be known before any data is at hand.
        EXPECT_EQ(bundle_size(heads_of(entries)), want.size());
        const Bytes data = all_data(entries);
        auto splits = zomu_test::splits_of(data.size(), static_cast<unsigned>(entries.size()));
        // This split makes every piece end where an entry ends. Entries without data add pieces of
        // length zero.
        zomu_test::Split per_entry{"one piece per entry", {}};
        for (const BundleEntry& e : entries) per_entry.pieces.push_back(e.data.size());
        splits.push_back(per_entry);
        for (const auto& split : splits) {
            Collector out;
            BundleWriter writer(heads_of(entries), out.sink());
            zomu_test::feed(data, split, [&](ByteView piece) { writer.write(piece); });
            writer.finish();
            EXPECT_TRUE(out.bytes == want) << entries.size() << " entries, " << split.name;

            // The same pieces put in place by the caller, as much of each as the due entry takes at a time.
            Collector in_place;
            BundleWriter placing(heads_of(entries), in_place.sink());
            zomu_test::feed(data, split, [&](ByteView piece) {
                while (!piece.empty()) {
                    // Ask for the due length before placing anything: the call also lets the next
                    // entry's fields out to the sink, and placed() refuses bytes until those are
                    // out. With 3 bytes due and a piece of 5, the first round places 3 and the
                    // next round asks again for the other 2.
                    const std::uint64_t due = placing.data_due();
                    // A due of zero with bytes left would make the part zero and the loop endless.
                    // The assertion returns from this lambda, which ends it.
                    ASSERT_GT(due, 0u);
                    const std::size_t part =
                        static_cast<std::size_t>(std::min<std::uint64_t>(due, piece.size()));
                    // The caller's bytes go into the same buffer that the writer's sink fills, so
                    // they must land after this entry's fields and before the next call that may
                    // write more fields.
                    in_place.bytes.insert(in_place.bytes.end(), piece.begin(), piece.begin() + part);
                    placing.placed(part);
                    piece = piece.subspan(part);
                }
            });
            EXPECT_EQ(placing.data_due(), 0u);
            placing.finish();
            EXPECT_TRUE(in_place.bytes == want) << entries.size() << " entries placed, " << split.name;
        }
    }
}

TEST(BundleStream, WriterRefusesWhatPackRefusesBeforeWriting) {
    // One collector serves all three refusals, so the check at the end covers each of them.
    Collector out;
    const std::vector<BundleEntryHead> too_long = {{std::string(BUNDLE_MAX_PATH + 1, 'p'), false, 0}};
    EXPECT_THROW(BundleWriter(too_long, out.sink()), std::length_error);
    // The bad path comes second on purpose. Had the writer checked entries one at a time while
    // writing, the head of "ok" would already be in the sink.
    const std::vector<BundleEntryHead> not_utf8 = {{"ok", true, 0}, {"bad\xFF", false, 3}};
    EXPECT_THROW(BundleWriter(not_utf8, out.sink()), std::invalid_argument);
    // The length is given because a string built from the bare literal would stop at the NUL and
    // leave the valid path "a".
    const std::vector<BundleEntryHead> nul = {{"ok", true, 0}, {std::string("a\0b", 3), false, 3}};
    EXPECT_THROW(BundleWriter(nul, out.sink()), std::invalid_argument);
    EXPECT_TRUE(out.pieces.empty());
}

TEST(BundleStream, WriterHoldsToTheDeclaredLengths) {
    // Five bytes are owed in all: three for entry 0, none for the directory at 1, two for entry 2.
    const std::vector<BundleEntryHead> heads = {{"a", false, 3}, {"d", true, 0}, {"b", false, 2}};
    {
        Collector out;
        BundleWriter writer(heads, out.sink());
        EXPECT_EQ(BundleTesting::current_entry(writer), 0u);
        writer.write(bytes_of("ab"));
        EXPECT_EQ(BundleTesting::current_entry(writer), 0u);
        writer.write(bytes_of("c"));
        // The third byte completes entry 0, and the directory owes no data, so the writer moves
        // past index 1 straight to 2.
        EXPECT_EQ(BundleTesting::current_entry(writer), 2u);
        const std::size_t before = out.bytes.size();
        // Three bytes are offered where two are due. The piece is refused whole and the writer's
        // state stays as it was, which is why "xy" is still taken afterwards.
        EXPECT_THROW(writer.write(bytes_of("xyz")), std::logic_error);
        EXPECT_EQ(out.bytes.size(), before) << "nothing of a refused piece is written";
        writer.write(bytes_of("xy"));
        // An index equal to the number of heads means that no entry is waiting for data.
        EXPECT_EQ(BundleTesting::current_entry(writer), 3u);
        writer.finish();
        EXPECT_TRUE(out.bytes ==
                    pack(std::vector<BundleEntry>{
                        {"a", bytes_of("abc"), false}, {"d", {}, true}, {"b", bytes_of("xy"), false}}));
        // After finish() even an empty piece is refused.
        EXPECT_THROW(writer.write({}), std::logic_error);
    }
    {
        Collector out;
        BundleWriter writer(heads, out.sink());
        // One piece may span entries: "abc" fills entry 0, the directory is passed, and "x" is the
        // first of entry 2's two bytes.
        writer.write(bytes_of("abcx"));
        EXPECT_THROW(writer.finish(), std::logic_error) << "one byte still owed";
    }
    {
        Collector out;
        BundleWriter writer(heads, out.sink());
        EXPECT_EQ(writer.data_due(), 3u);
        // The refused count changes nothing, so the correct count of 3 is accepted next.
        EXPECT_THROW(writer.placed(4), std::logic_error) << "more than the due entry takes";
        writer.placed(3);
        EXPECT_EQ(BundleTesting::current_entry(writer), 2u);
        EXPECT_THROW(writer.placed(1), std::logic_error) << "the next entry's fields are not out yet";
        // This call is what makes the next placed() legal. The same placed(1) was refused one step
        // earlier.
        EXPECT_EQ(writer.data_due(), 2u);
        writer.placed(1);
        EXPECT_THROW(writer.finish(), std::logic_error) << "one byte still owed";
    }
}

// Copies of `bundle` with one byte changed at each offset, to values that matter for the fields.
std::vector<Bytes> one_change_per_offset(const Bytes& bundle) {
    // 0x7F and 0x80 lie on either side of the end of ASCII, and 0xC0 and 0xFF never occur in valid
    // UTF-8. In a length or count field the larger values claim more than the bundle holds.
    const std::uint8_t values[] = {0x00, 0x01, 0x7F, 0x80, 0xC0, 0xFF};
    std::vector<Bytes> out;
    for (std::size_t at = 0; at < bundle.size(); ++at) {
        for (std::uint8_t v : values) {
            // Without this skip, undamaged copies would be counted among the damaged ones.
            if (bundle[at] == v) continue;
            out.push_back(bundle);
            out.back()[at] = v;
        }
    }
    return out;
}

TEST(BundleStream, OffsetReaderAgreesWithUnpackOnDamagedBundles) {
    const Bytes small = pack(std::vector<BundleEntry>{
        {"dir", {}, true}, {"dir/f", bytes_of("data"), false}, {"é", bytes_of("x"), true}, {"z", {}, false}});
    std::vector<Bytes> inputs;
    // The bound is inclusive, so the last input is the complete bundle and the others are its
    // proper prefixes.
    for (std::size_t len = 0; len <= small.size(); ++len)
        inputs.push_back(Bytes(small.begin(), small.begin() + len));
    for (Bytes& changed : one_change_per_offset(small)) inputs.push_back(std::move(changed));
    // The two huge lengths are chosen to wrap. The data starts at offset 29 of a 32-byte bundle,
    // so adding 2^64 - 1 gives 28 and adding 2^64 - 21 gives 8, both of which look like ends
    // inside the bundle. Other rows stop within a path or right after a path length, or use odd
    // kinds and an empty path.
    const struct {
        std::uint32_t count;
        Bytes entries;
    } raw[] = {
        {0, bytes_of("trailing")},
        {1, raw_entry(bytes_of("a"), 0, bytes_of("abc"), 3) + bytes_of("extra")},
        {1, raw_entry(bytes_of("a"), 0, bytes_of("abc"), 4)},
        {1, raw_entry(bytes_of("a"), 0, bytes_of("abc"), ~std::uint64_t{0})},
        {1, raw_entry(bytes_of("a"), 0, bytes_of("abc"), ~std::uint64_t{0} - 20)},
        {1, le16(0xFFFF) + Bytes(0xFFFF, 'p') + Bytes{0} + le64(0)},
        {1, le16(0xFFFF) + Bytes(0xFFFE, 'p')},
        {2, raw_entry("a", 0, "1") + le16(1)},
        {3, raw_entry("a", 7, "") + raw_entry("", 0, "") + raw_entry("c", 0x80, "zz")},
        {0xFFFFFFFF, raw_entry("a", 0, "")},
    };
    for (const auto& r : raw) inputs.push_back(raw_bundle(r.count, r.entries));
    // Bundles big enough that the reader's look-ahead runs out in the middle of fields and data.
    std::mt19937 rng(3);
    std::vector<BundleEntry> many;
    // Up to 299 bytes per entry, with fixed seeds so that every run sees the same bundle. Every
    // seventh entry is a directory that carries data.
    for (int i = 0; i < 3000; ++i)
        many.push_back({"m/" + std::to_string(i),
                        zomu_test::random_bytes(rng() % 300, static_cast<unsigned>(i)), i % 7 == 0});
    const Bytes big = pack(many);
    for (std::size_t len :
         {big.size(), big.size() - 1, std::size_t{65536}, std::size_t{65537}, big.size() / 2})
        inputs.push_back(Bytes(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(len)));

    std::size_t accepted = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // The comparison happens inside a helper, so the trace is what tells which input a failure
        // belongs to.
        SCOPED_TRACE("input " + std::to_string(i) + " of " + std::to_string(inputs[i].size()) + " bytes");
        if (unpack_and_check(inputs[i])) ++accepted;
    }
    // Both answers occur, so the agreement is not one of always absent.
    EXPECT_GT(accepted, 10u);
    // More than 100 inputs must be refused. The truncations of the small bundle alone would not
    // reach that.
    EXPECT_LT(accepted, inputs.size() - 100);
}

TEST(BundleStream, OffsetReaderPassesReadErrorsThrough) {
    const Bytes bundle = pack(std::vector<BundleEntry>{{"a", bytes_of("abc"), false}});
    // A damaged bundle is answered with absent, but a failed read says nothing about the bundle,
    // so the exception has to reach the caller.
    const ReadAt failing = [](std::uint64_t, std::span<std::uint8_t>) { throw std::runtime_error("EIO"); };
    EXPECT_THROW(check_bundle(bundle.size(), failing), std::runtime_error);
}

// The count a bundle's start claims, read for planning only: from a real bundle's first bytes, and from
// a header whatever it claims; nothing from a start too short or not a bundle's.
TEST(BundleStream, TheStartTellsTheEntriesItClaims) {
    const Bytes three = pack(std::vector<BundleEntry>{
        {"a", bytes_of("abc"), false}, {"d", {}, true}, {"d/b", bytes_of("x"), false}});
    // The count is reported although no entry follows, so a caller must not take it as proof of
    // what the bundle holds.
    const Bytes claims_all = raw_bundle(0xffffffff, {});
    // Long enough to hold a count, so it is the signature that gets it refused and not its length.
    const Bytes other = bytes_of("not a bundle, though long enough");
    const ByteView start(three.data(), BUNDLE_HEAD_LEN);
    const struct {
        const char* what;
        ByteView head;
        std::optional<std::uint32_t> claimed;
    } cases[] = {
        {"a bundle of three", three, 3},
        {"its first bytes", start, 3},
        {"one byte short", start.first(BUNDLE_HEAD_LEN - 1), std::nullopt},
        {"a header claiming more than it holds", claims_all, 0xffffffffu},
        {"not a bundle", other, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(bundle_claimed_entries(c.head), c.claimed) << c.what;
}

}  // namespace
}  // namespace zomu_core
