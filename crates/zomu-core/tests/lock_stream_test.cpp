// The password lock as a stream: byte for byte what encrypt gives, opened to what decrypt gives with the
// same failure texts, whatever the pieces; checked against Python's implementation both ways; and the
// plaintext limit refused without sealing 64 GiB.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lock.h"
#include "split_support.h"
#include "test_support.h"

namespace zomu_core {
namespace {

using zomu_test::bytes_of;
using zomu_test::Collector;
using zomu_test::feed;
using zomu_test::quoted;
using zomu_test::splits_of;

// Drives LockSealer and LockOpener with the same input cut up in different ways and holds each run
// against encrypt_with or decrypt_with on the whole buffer. A Collector is the sink: it keeps the
// bytes handed on and the size of each piece. Use follows one order, construct, write any number
// of times, then finish once, and breaking it must raise std::logic_error. LockTesting passes in a
// LockTuning, which sets the random source, iteration count and plaintext limit, so most tests run
// cheaply. The interop test uses the public constructors instead.
constexpr int CHEAP_ITERATIONS = 1000;

// A fixed "random" source, so that the stream and encrypt draw the same salt and nonce.
int fixed_source(std::span<std::uint8_t> out) {
    // The pattern restarts on each call and wraps at 256: byte 0 is 0x3C, byte 1 is 0x43, byte 28
    // is 0x00. As no state is kept between calls, the order in which tests run cannot change the
    // salt or nonce.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(0x3C + 7 * i);
    return 0;
}

// Counts calls, not bytes. It is shared by the whole file, so a test must set it to 0 before it
// relies on the value.
int draws = 0;
int counting_source(std::span<std::uint8_t> out) {
    ++draws;
    return fill_from_os(out);
}

int failing_source(std::span<std::uint8_t>) {
    // The result is an errno value, with 0 for success; the sealer turns it into the strerror text
    // of its LockError.
    return EIO;
}

LockTuning cheap(RandomFill random = fixed_source) {
    // The real plaintext limit stays in place here; a test that needs another limit or count
    // changes the field on its own copy.
    return LockTuning{random, CHEAP_ITERATIONS, GCM_MAX_PLAINTEXT};
}

std::string failure_of(const Result<Bytes>& result) {
    const auto* failure = std::get_if<Failure>(&result);
    // Success and an empty message look the same here, so callers that care must also check which
    // alternative the result holds.
    return failure ? failure->message : "";
}

// What the opener answers, as decrypt would: the plaintext or the failure text.
struct Opened {
    // On success, the number of plaintext bytes, which must match what the sink received.
    Result<std::uint64_t> result;
    // Whatever reached the sink, even when the result is a failure.
    Bytes plain;
};

Opened open_in_pieces(ByteView locked, const zomu_test::Split& split, std::string_view password,
                      const LockTuning& tuning) {
    Collector out;
    LockOpener opener = LockTesting::opener(password, out.sink(), tuning);
    feed(locked, split, [&](ByteView piece) { opener.write(piece); });
    // Braced initializers are evaluated left to right, so finish runs, and may still call the
    // sink, before out.bytes is moved away. Swapping the two members would break that.
    return {opener.finish(), std::move(out.bytes)};
}

// The opener's answer must be decrypt's: the same plaintext, or the same text.
void expect_opens_like_decrypt(ByteView locked, std::string_view password, const LockTuning& tuning,
                               const std::string& what) {
    const Result<Bytes> want = decrypt_with(locked, password, tuning.iterations);
    for (const auto& split : splits_of(locked.size(), static_cast<unsigned>(locked.size()))) {
        const Opened got = open_in_pieces(locked, split, password, tuning);
        if (const auto* plain = std::get_if<Bytes>(&want)) {
            // The message after << is built only when the assertion fails, so std::get<Failure> is
            // not reached, and cannot throw, when the result is a count.
            ASSERT_TRUE(std::holds_alternative<std::uint64_t>(got.result))
                << what << ", " << split.name << ": " << std::get<Failure>(got.result).message;
            EXPECT_EQ(std::get<std::uint64_t>(got.result), plain->size()) << what << ", " << split.name;
            EXPECT_TRUE(got.plain == *plain) << what << ", " << split.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<Failure>(got.result)) << what << ", " << split.name;
            EXPECT_EQ(std::get<Failure>(got.result).message, failure_of(want)) << what << ", " << split.name;
            // A foreign file must be turned away before anything reaches the sink. For other
            // failures, plaintext may already have been handed on when the fault shows, so it is
            // not compared.
            if (failure_of(want) == NOT_LOCKED) {
                EXPECT_TRUE(got.plain.empty()) << what << ", " << split.name;
            }
        }
    }
}

// Sizes on and beside the 16-byte AES block and 64 KiB, plus 3,145,733 bytes, which is 3 MiB and
// an odd tail.
const std::size_t SIZES[] = {0, 1, 15, 16, 17, 65535, 65536, 65537, (std::size_t{3} << 20) + 5};

TEST(LockStream, SealerGivesTheBytesOfEncryptHeaderFirstTagLast) {
    for (std::size_t size : SIZES) {
        const Bytes archive = zomu_test::random_bytes(size, static_cast<unsigned>(size));
        // This and the sealer below must share password, random source and iteration count; a
        // difference in any of them changes the bytes.
        const Bytes want = encrypt_with(archive, "pässwörd", fixed_source, CHEAP_ITERATIONS);
        for (const auto& split : splits_of(size)) {
            Collector out;
            LockSealer sealer = LockTesting::sealer("pässwörd", out.sink(), std::nullopt, cheap());
            feed(archive, split, [&](ByteView piece) { sealer.write(piece); });
            sealer.finish();
            EXPECT_TRUE(out.bytes == want) << size << " bytes, " << split.name;
            // Even an empty archive gives a header and a tag. This has to stop the test, since
            // front and back on an empty list are undefined.
            ASSERT_GE(out.pieces.size(), 2u);
            EXPECT_EQ(out.pieces.front(), LOCK_HEADER_LEN) << size << " bytes, " << split.name;
            EXPECT_EQ(out.pieces.back(), TAG_LEN) << size << " bytes, " << split.name;
        }
    }
}

TEST(LockStream, OpenerGivesWhatDecryptGives) {
    for (std::size_t size : SIZES) {
        const Bytes archive = zomu_test::sample_text(size, static_cast<unsigned>(size));
        // Real random bytes will do here, because the opener takes salt and nonce from the locked
        // file itself.
        const Bytes locked = encrypt_with(archive, "pw", fill_from_os, CHEAP_ITERATIONS);
        expect_opens_like_decrypt(locked, "pw", cheap(), std::to_string(size) + " bytes");
    }
}

TEST(LockStream, OpenerRefusesWhatDecryptRefusesWithTheSameText) {
    // Builds a file with the right magic and meaningless contents. The size must be at least that
    // of the magic, or the copy would run past the buffer.
    auto zomz = [](std::size_t size) {
        Bytes b(size, 0xA5);
        std::copy(LOCK_MAGIC.begin(), LOCK_MAGIC.end(), b.begin());
        return b;
    };
    const Bytes small = encrypt_with(bytes_of("Z"), "flip", fill_from_os, CHEAP_ITERATIONS);
    const Bytes large = encrypt_with(zomu_test::random_bytes(200000), "flip", fill_from_os, CHEAP_ITERATIONS);
    Bytes format_changed = small;
    // Bytes 4 and 5 follow the magic and decrypt ignores their values, so this case must open,
    // unlike the others in the list.
    format_changed[4] = 0x07;
    format_changed[5] = 0xFF;
    Bytes large_last_flipped = large;
    large_last_flipped.back() ^= 0x80;
    Bytes large_first_cipher_flipped = large;
    // The damage sits at the very start of the ciphertext, yet only the tag at the end of the file
    // can reveal it.
    large_first_cipher_flipped[LOCK_HEADER_LEN] ^= 0x01;
    Bytes plain_archive = zomz(100);
    plain_archive[3] = 'U';

    struct Case {
        std::string name;
        Bytes locked;
        const char* password;
    };
    std::vector<Case> cases = {
        {"empty", {}, "flip"},
        {"33 bytes of ZOMZ", zomz(33), "flip"},
        {"ZOMU, not ZOMZ", plain_archive, "flip"},
        {"cut to 49 bytes", Bytes(small.begin(), small.end() - 1), "flip"},
        {"format bytes changed", format_changed, "flip"},
        {"wrong password", small, "Flip"},
        {"large, last byte flipped", large_last_flipped, "flip"},
        {"large, first ciphertext byte flipped", large_first_cipher_flipped, "flip"},
        {"large, tag cut off", Bytes(large.begin(), large.end() - TAG_LEN), "flip"},
    };
    // Runs from a bare header, 34 bytes, to 50, the first size with room for a whole tag and no
    // ciphertext.
    for (std::size_t size = LOCK_HEADER_LEN; size <= LOCK_HEADER_LEN + TAG_LEN; ++size)
        cases.push_back({"ZOMZ and filler, " + std::to_string(size) + " bytes", zomz(size), "flip"});
    for (std::size_t at = SALT_AT; at < small.size(); ++at) {
        Bytes damaged = small;
        // The bit moves with the offset: at offset 9 it is bit 1, mask 0x02.
        damaged[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
        cases.push_back({"bit flipped at offset " + std::to_string(at), damaged, "flip"});
    }
    for (const Case& c : cases) expect_opens_like_decrypt(c.locked, c.password, cheap(), c.name);
}

TEST(LockStream, KeyIsDerivedOnlyOnceCiphertextCanBeReleased) {
    // A key derivation that always fails shows when the opener derives: not for files too short to hold a
    // tag (refused as damaged, as decrypt refuses them), but for every longer one, with decrypt's text.
    LockTuning broken = cheap();
    // Zero iterations is a count the key derivation refuses.
    broken.iterations = 0;
    const Bytes locked = encrypt_with(bytes_of("some archive"), "pw", fill_from_os, CHEAP_ITERATIONS);
    // The sizes are 49, one short of header plus tag, then 50, then the whole file of 34 + 12 + 16
    // = 62 bytes.
    for (std::size_t size : {LOCK_HEADER_LEN + TAG_LEN - 1, LOCK_HEADER_LEN + TAG_LEN, locked.size()}) {
        const ByteView cut = ByteView(locked).first(size);
        const std::string want = failure_of(decrypt_with(cut, "pw", 0));
        const Opened got = open_in_pieces(cut, {"whole", {size}}, "pw", broken);
        ASSERT_TRUE(std::holds_alternative<Failure>(got.result)) << size;
        EXPECT_EQ(std::get<Failure>(got.result).message, want) << size;
        EXPECT_TRUE(got.plain.empty()) << size;
    }
    // The loop only compares opener with decrypt; these two lines pin the texts themselves, on
    // either side of the point where a key is needed.
    EXPECT_EQ(failure_of(decrypt_with(ByteView(locked).first(49), "pw", 0)), WRONG_PASSWORD);
    EXPECT_EQ(failure_of(decrypt_with(locked, "pw", 0)), "key derivation failed");
}

// Runs `act`, which must raise LockError with `message`.
template <typename Act>
void expect_lock_error(Act&& act, const std::string& message) {
    // Only LockError is caught. Any other exception leaves the helper and fails the test as
    // unexpected.
    try {
        act();
        ADD_FAILURE() << "no failure raised, expected " << message;
    } catch (const LockError& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST(LockStream, SealerRefusesMoreThanGcmSealsAndRandomFailures) {
    // A declared length one past the limit is refused before anything is drawn or written.
    Collector out;
    draws = 0;
    expect_lock_error(
        [&] { LockTesting::sealer("pw", out.sink(), GCM_MAX_PLAINTEXT + 1, cheap(counting_source)); },
        "aes-gcm encrypt");
    // The public constructor must refuse too. It does not use counting_source, so for this call
    // the empty output is the evidence, not the draw count.
    expect_lock_error([&] { LockSealer("pw", out.sink(), GCM_MAX_PLAINTEXT + 1); }, "aes-gcm encrypt");
    EXPECT_EQ(draws, 0);
    EXPECT_TRUE(out.bytes.empty());
    // Exactly the limit is accepted.
    LockSealer at_limit = LockTesting::sealer("pw", out.sink(), GCM_MAX_PLAINTEXT, cheap(counting_source));
    // One draw for the salt and one for the nonce.
    EXPECT_EQ(draws, 2);
    // The constructor writes the header itself, before any call to write.
    EXPECT_EQ(out.bytes.size(), LOCK_HEADER_LEN);
    // GCM's 32-bit counter leaves 2^32 - 2 blocks of 16 bytes for one nonce, which is
    // 68,719,476,704 bytes.
    EXPECT_EQ(GCM_MAX_PLAINTEXT, (std::uint64_t{1} << 36) - 32);

    const std::string eio = std::strerror(EIO);
    expect_lock_error([&] { LockTesting::sealer("pw", out.sink(), std::nullopt, cheap(failing_source)); },
                      "salt rng: " + eio);
}

TEST(LockStream, SealerCountsWhatItSealsAgainstTheLimit) {
    // The same count and check as against 2^36 - 32, with a limit small enough to reach.
    LockTuning tuning = cheap();
    tuning.max_plain = 100;
    const Bytes archive = zomu_test::random_bytes(101);
    {
        Collector out;
        LockSealer sealer = LockTesting::sealer("pw", out.sink(), std::nullopt, tuning);
        // 60 + 40 reaches the limit exactly and the empty piece adds nothing, so all three are
        // accepted; the next byte would make 101.
        sealer.write(ByteView(archive).first(60));
        sealer.write(ByteView(archive).subspan(60, 40));
        sealer.write({});
        const std::size_t before = out.bytes.size();
        expect_lock_error([&] { sealer.write(ByteView(archive).subspan(100, 1)); }, "aes-gcm encrypt");
        EXPECT_EQ(out.bytes.size(), before) << "nothing of a refused piece is written";
        // A refused write leaves the sealer spent, so no tag can be put on an archive that lacks a
        // piece.
        EXPECT_THROW(sealer.finish(), std::logic_error);
    }
    {
        Collector out;
        LockSealer sealer = LockTesting::sealer("pw", out.sink(), std::nullopt, tuning);
        expect_lock_error([&] { sealer.write(archive); }, "aes-gcm encrypt");
        // The piece is refused whole: the 100 bytes that would have fitted are not sealed either.
        EXPECT_EQ(out.bytes.size(), LOCK_HEADER_LEN);
    }
    {
        // Exactly the limit seals and opens.
        Collector out;
        LockSealer sealer = LockTesting::sealer("pw", out.sink(), 100, tuning);
        sealer.write(ByteView(archive).first(100));
        sealer.finish();
        // The iteration count must be the one used for sealing, as another count gives another
        // key.
        EXPECT_EQ(std::get<Bytes>(decrypt_with(out.bytes, "pw", CHEAP_ITERATIONS)),
                  Bytes(archive.begin(), archive.begin() + 100));
    }
}

TEST(LockStream, SpentStreamsRefuseFurtherUse) {
    Collector out;
    LockSealer sealer = LockTesting::sealer("pw", out.sink(), std::nullopt, cheap());
    sealer.finish();
    EXPECT_THROW(sealer.write(bytes_of("x")), std::logic_error);
    EXPECT_THROW(sealer.finish(), std::logic_error);

    LockOpener opener = LockTesting::opener("pw", out.sink(), cheap());
    // The view read here and the sink share one collector. That relies on the archive being empty:
    // real plaintext would be appended to out.bytes while it is still being read.
    opener.write(out.bytes);
    EXPECT_TRUE(std::holds_alternative<std::uint64_t>(opener.finish()));
    EXPECT_THROW(opener.write(bytes_of("x")), std::logic_error);
    EXPECT_THROW(opener.finish(), std::logic_error);

    // A sink that fails leaves the stream spent; its error passes through unchanged.
    const Bytes locked = encrypt_with(bytes_of("archive"), "pw", fill_from_os, CHEAP_ITERATIONS);
    LockOpener failing = LockTesting::opener(
        "pw", [](ByteView) { throw std::runtime_error("disk full"); }, cheap());
    // The sink is called during write, so plaintext leaves the opener before finish has given its
    // verdict. A caller must treat it as provisional until finish succeeds.
    EXPECT_THROW(failing.write(locked), std::runtime_error);
    EXPECT_THROW(failing.finish(), std::logic_error);
}

const std::string PYTHON =
    "/usr/bin/python3 " + quoted(std::string(ZOMU_SOURCE_DIR) + "/crates/zomu-core/tests/lock_interop.py");

// Runs the Python implementation on one file with the password on standard input; answers its status.
int run_python(const zomu_test::ScratchDir& dir, const std::string& command, const std::string& password,
               std::string* log) {
    zomu_test::write_all(dir / "password", bytes_of(password + "\n"));
    // The caller puts the input in "in" first and reads "out" only after status 0. Errors are
    // merged into the output so that the log can explain a failure.
    const auto r = zomu_test::run_command(PYTHON + " " + command + " " + quoted(dir / "in") + " " +
                                          quoted(dir / "out") + " < " + quoted(dir / "password") + " 2>&1");
    *log = r.out;
    return r.status;
}

TEST(LockStreamInterop, PythonOpensWhatTheSealerLocksAndTheOpenerOpensWhatPythonLocks) {
    // The full key derivation, as the public constructors use it; pieces of odd sizes.
    const Bytes archive = zomu_test::random_bytes(70001, 5);
    const zomu_test::Split split = splits_of(archive.size(), 9).back();
    zomu_test::ScratchDir dir;
    std::string log;
    // Letters outside ASCII make both implementations agree on the password's exact bytes, not
    // just on its characters.
    const std::string password = "pässwörd Ωμέγα 鍵";

    Collector sealed;
    LockSealer sealer(password, sealed.sink());
    feed(archive, split, [&](ByteView piece) { sealer.write(piece); });
    sealer.finish();
    zomu_test::write_all(dir / "in", sealed.bytes);
    ASSERT_EQ(run_python(dir, "unlock", password, &log), 0) << log;
    EXPECT_TRUE(zomu_test::read_all(dir / "out") == archive);

    // Both directions reuse the same "in" and "out", so each result has to be read before the next
    // run.
    zomu_test::write_all(dir / "in", archive);
    ASSERT_EQ(run_python(dir, "lock", password, &log), 0) << log;
    Bytes locked = zomu_test::read_all(dir / "out");
    Collector opened;
    LockOpener opener(password, opened.sink());
    feed(locked, splits_of(locked.size(), 9).back(), [&](ByteView piece) { opener.write(piece); });
    const Result<std::uint64_t> result = opener.finish();
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(result)) << std::get<Failure>(result).message;
    EXPECT_EQ(std::get<std::uint64_t>(result), archive.size());
    EXPECT_TRUE(opened.bytes == archive);

    // The same file with its last byte flipped does not open.
    locked.back() ^= 1;
    // Plaintext may still arrive here, so the sink drops it; only the answer from finish counts.
    LockOpener damaged(password, [](ByteView) {});
    damaged.write(locked);
    const Result<std::uint64_t> refused = damaged.finish();
    ASSERT_TRUE(std::holds_alternative<Failure>(refused));
    EXPECT_EQ(std::get<Failure>(refused).message, WRONG_PASSWORD);
}

}  // namespace
}  // namespace zomu_core
