// The password lock: the key derivation and the cipher against published known answers, the file layout
// and every damaged or foreign file refused.
#include "lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace zomu_core {
namespace {

using zomu_test::bytes_of;

// A full key derivation costs 600,000 iterations, several seconds under the sanitizers. Tests of what does
// not depend on the count use this many, through the same code.
constexpr int CHEAP_ITERATIONS = 1000;

Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

Bytes key_bytes(const Key& key) {
    return Bytes(key.bytes.begin(), key.bytes.end());
}

// The message of a failed decrypt, or "" when it succeeded.
std::string failure_of(const Result<Bytes>& result) {
    const auto* failure = std::get_if<Failure>(&result);
    return failure ? failure->message : "";
}

TEST(Lock, Pbkdf2MatchesPublishedVectors) {
    // RFC 7914 section 11: the first 32 bytes of each 64-byte PBKDF2-HMAC-SHA-256 output.
    const struct {
        const char* password;
        const char* salt;
        int iterations;
        const char* key;
    } cases[] = {
        {"passwd", "salt", 1, "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
        {"Password", "NaCl", 80000, "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(key_bytes(derive_key(c.password, bytes_of(c.salt), c.iterations)), from_hex(c.key))
            << c.password;
    }
}

TEST(Lock, DeriveKeyUsesSixHundredThousandIterations) {
    // Computed with Python's hashlib.pbkdf2_hmac("sha256", password, bytes(range(16)), 600000, 32).
    std::array<std::uint8_t, SALT_LEN> salt;
    for (std::size_t i = 0; i < SALT_LEN; ++i) salt[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(key_bytes(derive_key("pässwörd ", salt)),
              from_hex("93dc2358f801ca4b94cd0d5a0eabb429db5f008d71993396eb5c309f4e5e6a59"));
}

TEST(Lock, KeyDependsOnEveryByteOfThePassword) {
    const Bytes salt(SALT_LEN, 0x5A);
    const char* passwords[] = {"secret", "Secret", "SECRET", " secret", "secret ", "", " "};
    std::vector<Bytes> keys;
    for (const char* p : passwords) keys.push_back(key_bytes(derive_key(p, salt, 2)));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            EXPECT_NE(keys[i], keys[j]) << '"' << passwords[i] << "\" and \"" << passwords[j] << '"';
        }
    }
}

TEST(Lock, AesGcmMatchesPublishedVectors) {
    // Test cases 13 to 15 of the published GCM test vectors: 256-bit key, 96-bit IV, no associated data.
    const struct {
        const char* name;
        const char* key;
        const char* iv;
        const char* plain;
        const char* sealed;  // ciphertext then tag
    } cases[] = {
        {"13", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {"14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "00000000000000000000000000000000",
         "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
        {"15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
         "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
         "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
         "b094dac5d93471bdec1a502270e3cc6c"},
    };
    for (const auto& c : cases) {
        Key key;
        const Bytes key_hex = from_hex(c.key);
        std::copy(key_hex.begin(), key_hex.end(), key.bytes.begin());
        const Bytes iv = from_hex(c.iv), plain = from_hex(c.plain), sealed = from_hex(c.sealed);

        Bytes out(plain.size() + TAG_LEN);
        gcm_seal(key, iv, plain, out.data());
        EXPECT_EQ(out, sealed) << "test case " << c.name;
        EXPECT_EQ(gcm_open(key, iv, sealed), plain) << "test case " << c.name;

        Bytes bad_tag = sealed;
        bad_tag.back() ^= 1;
        EXPECT_FALSE(gcm_open(key, iv, bad_tag).has_value()) << "test case " << c.name;
    }
}

TEST(Lock, LayoutAndFreshSaltAndNonce) {
    const Bytes empty_locked = encrypt({}, "pw");
    ASSERT_EQ(empty_locked.size(), LOCK_HEADER_LEN + TAG_LEN);
    EXPECT_EQ(Bytes(empty_locked.begin(), empty_locked.begin() + 6), (Bytes{'Z', 'O', 'M', 'Z', 1, 1}));
    EXPECT_EQ(std::get<Bytes>(decrypt(empty_locked, "pw")), Bytes{});

    // Fresh salt and nonce do not depend on the iteration count; a cheap one keeps the test quick.
    const Bytes archive = zomu_test::random_bytes(1000);
    const Bytes first = encrypt_with(archive, "pw", fill_from_os, CHEAP_ITERATIONS);
    const Bytes second = encrypt_with(archive, "pw", fill_from_os, CHEAP_ITERATIONS);
    ASSERT_EQ(first.size(), LOCK_HEADER_LEN + archive.size() + TAG_LEN);
    EXPECT_FALSE(std::equal(first.begin() + SALT_AT, first.begin() + NONCE_AT, second.begin() + SALT_AT));
    EXPECT_FALSE(
        std::equal(first.begin() + NONCE_AT, first.begin() + LOCK_HEADER_LEN, second.begin() + NONCE_AT));
    EXPECT_EQ(std::get<Bytes>(decrypt_with(first, "pw", CHEAP_ITERATIONS)), archive);
    EXPECT_EQ(std::get<Bytes>(decrypt_with(second, "pw", CHEAP_ITERATIONS)), archive);
    EXPECT_EQ(failure_of(decrypt_with(first, "Pw", CHEAP_ITERATIONS)), WRONG_PASSWORD);
}

TEST(Lock, ForeignAndShortFilesAreRefused) {
    auto zomz = [](std::size_t size) {
        Bytes b(size, 0xA5);
        std::copy(LOCK_MAGIC.begin(), LOCK_MAGIC.end(), b.begin());
        return b;
    };
    EXPECT_TRUE(is_encrypted(zomz(34)));
    EXPECT_FALSE(is_encrypted(zomz(33)));
    EXPECT_FALSE(is_encrypted({}));
    Bytes plain_archive = zomz(100);
    plain_archive[3] = 'U';
    EXPECT_FALSE(is_encrypted(plain_archive));

    EXPECT_EQ(failure_of(decrypt(zomz(33), "pw")), NOT_LOCKED);
    EXPECT_EQ(failure_of(decrypt(plain_archive, "pw")), NOT_LOCKED);
    EXPECT_EQ(failure_of(decrypt({}, "pw")), NOT_LOCKED);
    for (std::size_t size = 34; size <= 49; ++size) {
        EXPECT_EQ(failure_of(decrypt(zomz(size), "pw")), WRONG_PASSWORD) << size << " bytes";
    }
    // A real lock cut short to fewer than 50 bytes fails the same way.
    const Bytes locked = encrypt_with(bytes_of("x"), "pw", fill_from_os, CHEAP_ITERATIONS);
    EXPECT_EQ(failure_of(decrypt(ByteView(locked).first(49), "pw")), WRONG_PASSWORD);
}

// Copies of `locked` with one bit flipped at each offset from the salt on, a different bit at each.
std::vector<Bytes> one_flip_per_offset(const Bytes& locked) {
    std::vector<Bytes> damaged;
    for (std::size_t at = SALT_AT; at < locked.size(); ++at) {
        damaged.push_back(locked);
        damaged.back()[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
    }
    return damaged;
}

TEST(Lock, EveryFlippedBitFromSaltOnIsRefused) {
    // Every offset, through the same code with a cheap key derivation; a one-byte archive keeps them few.
    const int iterations = CHEAP_ITERATIONS;
    const Bytes locked = encrypt_with(bytes_of("Z"), "flip", fill_from_os, iterations);
    ASSERT_EQ(locked.size(), LOCK_HEADER_LEN + 1 + TAG_LEN);
    ASSERT_EQ(std::get<Bytes>(decrypt_with(locked, "flip", iterations)), bytes_of("Z"));
    const std::vector<Bytes> damaged = one_flip_per_offset(locked);
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        EXPECT_EQ(failure_of(decrypt_with(damaged[i], "flip", iterations)), WRONG_PASSWORD)
            << "bit flipped at offset " << SALT_AT + i;
    }
}

TEST(Lock, PublicUnlockRefusesFlipsInEveryFieldAndIgnoresFormatBytes) {
    // One offset in each of salt, nonce, ciphertext and tag, through the full 600,000-iteration path; the
    // unlocks run on parallel threads, each costing one key derivation.
    const Bytes locked = encrypt(bytes_of("Z"), "flip");
    const std::vector<Bytes> every = one_flip_per_offset(locked);
    const std::size_t offsets[] = {SALT_AT + 15, NONCE_AT, LOCK_HEADER_LEN, locked.size() - 1};
    Bytes format_changed = locked;
    format_changed[4] = 0x07;
    format_changed[5] = 0xFF;

    std::vector<Bytes> inputs = {format_changed};
    for (std::size_t at : offsets) inputs.push_back(every[at - SALT_AT]);
    std::vector<Result<Bytes>> results(inputs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        threads.emplace_back([&, i] { results[i] = decrypt(inputs[i], "flip"); });
    }
    for (std::thread& t : threads) t.join();

    ASSERT_TRUE(std::holds_alternative<Bytes>(results[0])) << failure_of(results[0]);
    EXPECT_EQ(std::get<Bytes>(results[0]), bytes_of("Z"));
    for (std::size_t i = 1; i < results.size(); ++i) {
        EXPECT_EQ(failure_of(results[i]), WRONG_PASSWORD) << "bit flipped at offset " << offsets[i - 1];
    }
}

// A random source that fails on its `fail_on`-th use (counted from 1) with EIO.
template <int fail_on>
int failing_source(std::span<std::uint8_t> out) {
    static int calls = 0;
    if (++calls == fail_on) {
        calls = 0;
        return EIO;
    }
    return fill_from_os(out);
}

// Runs `locking`, which must raise LockError with `message`.
void expect_lock_error(const std::function<void()>& locking, const std::string& message) {
    try {
        locking();
        ADD_FAILURE() << "no failure raised, expected " << message;
    } catch (const LockError& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST(Lock, FailuresOfRandomSourceAndCipherRaiseLockError) {
    const std::string eio = std::strerror(EIO);
    expect_lock_error([] { encrypt_with(bytes_of("archive"), "pw", failing_source<1>, 1); },
                      "salt rng: " + eio);
    expect_lock_error([] { encrypt_with(bytes_of("archive"), "pw", failing_source<2>, 1); },
                      "nonce rng: " + eio);
    // An empty nonce is one input the cipher refuses; a plaintext over 2^36 - 32 bytes is the other.
    Key key;
    Bytes out(TAG_LEN + 3);
    expect_lock_error([&] { gcm_seal(key, {}, bytes_of("abc"), out.data()); }, "aes-gcm encrypt");
}

TEST(Lock, OsRandomSourceFillsTheBuffer) {
    Bytes a(64, 0), b(64, 0);
    ASSERT_EQ(fill_from_os(a), 0);
    ASSERT_EQ(fill_from_os(b), 0);
    EXPECT_NE(a, Bytes(64, 0));
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zomu_core
