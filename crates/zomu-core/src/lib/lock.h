#pragma once
// Internals of the password lock: the key derivation, the cipher steps and the random source, kept apart
// so that each can be checked on its own against published known answers.

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "zomu_core.h"

namespace zomu_core {

inline constexpr std::string_view LOCK_MAGIC{"ZOMZ"};
inline constexpr std::uint8_t LOCK_FORMAT = 1;
inline constexpr std::size_t SALT_LEN = 16;
inline constexpr std::size_t NONCE_LEN = 12;
inline constexpr std::size_t KEY_LEN = 32;
inline constexpr std::size_t TAG_LEN = 16;
inline constexpr std::size_t SALT_AT = 6;
inline constexpr std::size_t NONCE_AT = SALT_AT + SALT_LEN;
inline constexpr std::size_t LOCK_HEADER_LEN = NONCE_AT + NONCE_LEN;  // 34
static_assert(LOCK_OVERHEAD == LOCK_HEADER_LEN + TAG_LEN);
inline constexpr int PBKDF2_ITERATIONS = 600'000;
// The most that AES-GCM encrypts under one nonce: 2^39 - 256 bits.
inline constexpr std::uint64_t GCM_MAX_PLAINTEXT = (std::uint64_t{1} << 36) - 32;

inline constexpr const char* NOT_LOCKED = "not an encrypted ZOMU archive";
inline constexpr const char* WRONG_PASSWORD = "wrong password or corrupted archive";

// A derived key. It is wiped when it ends, and a move wipes the source, so no copy outlives its use.
struct Key {
    std::array<std::uint8_t, KEY_LEN> bytes{};

    Key() = default;
    Key(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    Key& operator=(Key&&) = delete;
    ~Key();
};

// PBKDF2-HMAC-SHA-256 over the password's bytes exactly as given (neither trimmed nor normalised), 600,000
// iterations, one 32-byte output block. Throws LockError when the library fails.
Key derive_key(std::string_view password, std::span<const std::uint8_t, SALT_LEN> salt);
// The same with any salt and iteration count, for checking against published vectors.
Key derive_key(std::string_view password, ByteView salt, int iterations);

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const;
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// A context set up for AES-256-GCM under key and nonce, encrypting or decrypting, or null when the
// library refuses. Freeing it wipes the key schedule it holds.
CipherCtx gcm_context(const Key& key, ByteView nonce, bool encrypting);
// Runs `in` through the cipher into `out` (same length, any size); false when the cipher refuses.
bool cipher_update(EVP_CIPHER_CTX* ctx, ByteView in, std::uint8_t* out);

// AES-256-GCM with empty associated data. Writes the ciphertext followed by the tag to `out`, which must
// hold plain.size() + TAG_LEN bytes. Throws LockError("aes-gcm encrypt") when the cipher refuses.
void gcm_seal(const Key& key, ByteView nonce, ByteView plain, std::uint8_t* out);
// The plaintext when `sealed` (ciphertext then tag) verifies under key and nonce; nothing otherwise, and
// then no unverified plaintext is left behind.
std::optional<Bytes> gcm_open(const Key& key, ByteView nonce, ByteView sealed);

// Fills `out` with random bytes; answers 0, or the errno value of the failure.
using RandomFill = int (*)(std::span<std::uint8_t> out);
// The kernel's cryptographic random source, getrandom(2).
int fill_from_os(std::span<std::uint8_t> out);

// Draws `out` from `random`; throws LockError("<what>: <description of the failure>").
void draw_random(RandomFill random, std::span<std::uint8_t> out, const char* what);
// Appends the 34-byte header: magic, the two format bytes, salt, nonce.
void put_lock_header(Bytes& out, ByteView salt, ByteView nonce);

// What LockSealer and LockOpener use. The public constructors take fill_from_os, PBKDF2_ITERATIONS and
// GCM_MAX_PLAINTEXT; tests lower the cost and the limit to exercise the same code quickly.
struct LockTuning {
    RandomFill random = fill_from_os;
    int iterations = PBKDF2_ITERATIONS;
    std::uint64_t max_plain = GCM_MAX_PLAINTEXT;
};

// The lock's streams with a lower cost or a limit of the test's own, for the core's tests.
struct LockTesting {
    static LockSealer sealer(std::string_view password, ByteSink sink,
                             std::optional<std::uint64_t> declared_len, const LockTuning& tuning) {
        return LockSealer(password, std::move(sink), declared_len, tuning);
    }
    static LockOpener opener(std::string_view password, ByteSink sink, const LockTuning& tuning) {
        return LockOpener(password, std::move(sink), tuning);
    }
};

// encrypt and decrypt with the random source and the iteration count given; the public operations use
// fill_from_os and always PBKDF2_ITERATIONS. Other counts serve tests that need many unlocks.
Bytes encrypt_with(ByteView archive, std::string_view password, RandomFill random, int iterations);
Result<Bytes> decrypt_with(ByteView locked, std::string_view password, int iterations);

}  // namespace zomu_core
