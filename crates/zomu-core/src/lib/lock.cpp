// The password lock: "ZOMZ", two format bytes, salt, nonce, then the archive sealed with AES-256-GCM under
// a key derived from the password by PBKDF2-HMAC-SHA-256. Logs nothing; keys are wiped after use.
#include "lock.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "le.h"

namespace zomu_core {
namespace {

// The cipher takes lengths as int; larger buffers go through in pieces of this size.
constexpr std::size_t CIPHER_PIECE = std::size_t{1} << 30;
constexpr int TAG_LEN_INT = static_cast<int>(TAG_LEN);

}  // namespace

void CipherCtxFree::operator()(EVP_CIPHER_CTX* ctx) const {
    EVP_CIPHER_CTX_free(ctx);
}

CipherCtx gcm_context(const Key& key, ByteView nonce, bool encrypting) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || nonce.size() > INT_MAX) return nullptr;
    const int init = EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypting);
    if (init != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) !=
            1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce.data(), encrypting) != 1) {
        return nullptr;
    }
    return ctx;
}

// Runs `in` through the cipher into `out` (same length); false when the cipher refuses.
bool cipher_update(EVP_CIPHER_CTX* ctx, ByteView in, std::uint8_t* out) {
    for (std::size_t at = 0; at < in.size(); at += CIPHER_PIECE) {
        const int len = static_cast<int>(std::min(CIPHER_PIECE, in.size() - at));
        int written = 0;
        if (EVP_CipherUpdate(ctx, out + at, &written, in.data() + at, len) != 1 || written != len)
            return false;
    }
    return true;
}

// The fields of a locked archive after its magic and format bytes.
struct LockedParts {
    ByteView salt;
    ByteView nonce;
    ByteView sealed;  // ciphertext then tag
};

// The fields of `locked`, or nothing when it is not a locked archive. The format bytes are not looked at.
std::optional<LockedParts> parse_locked(ByteView locked) {
    if (!is_encrypted(locked)) return std::nullopt;
    ByteView rest = locked;
    LockedParts parts;
    if (!skip_bytes(rest, SALT_AT) || !get_bytes(rest, SALT_LEN, parts.salt) ||
        !get_bytes(rest, NONCE_LEN, parts.nonce)) {
        return std::nullopt;
    }
    parts.sealed = rest;
    return parts;
}

void draw_random(RandomFill random, std::span<std::uint8_t> out, const char* what) {
    const int err = random(out);
    if (err != 0) throw LockError(std::string(what) + ": " + std::strerror(err));
}

void put_lock_header(Bytes& out, ByteView salt, ByteView nonce) {
    out.insert(out.end(), LOCK_MAGIC.begin(), LOCK_MAGIC.end());
    out.push_back(LOCK_FORMAT);
    out.push_back(LOCK_FORMAT);
    out.insert(out.end(), salt.begin(), salt.end());
    out.insert(out.end(), nonce.begin(), nonce.end());
}

Key::Key(Key&& other) noexcept : bytes(other.bytes) {
    OPENSSL_cleanse(other.bytes.data(), other.bytes.size());
}

Key::~Key() {
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

Key derive_key(std::string_view password, ByteView salt, int iterations) {
    Key key;
    if (password.size() > INT_MAX || salt.size() > INT_MAX) throw LockError("key derivation failed");
    // An empty view may have no storage; the library wants a real pointer.
    const char* pass = password.empty() ? "" : password.data();
    if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(KEY_LEN), key.bytes.data()) != 1) {
        throw LockError("key derivation failed");
    }
    return key;
}

Key derive_key(std::string_view password, std::span<const std::uint8_t, SALT_LEN> salt) {
    return derive_key(password, ByteView(salt), PBKDF2_ITERATIONS);
}

void gcm_seal(const Key& key, ByteView nonce, ByteView plain, std::uint8_t* out) {
    const CipherCtx ctx = gcm_context(key, nonce, true);
    std::uint8_t* const tag = out + plain.size();
    int final_len = 0;
    const bool sealed = ctx && plain.size() <= GCM_MAX_PLAINTEXT && cipher_update(ctx.get(), plain, out) &&
                        EVP_EncryptFinal_ex(ctx.get(), tag, &final_len) == 1 && final_len == 0 &&
                        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_LEN_INT, tag) == 1;
    if (!sealed) throw LockError("aes-gcm encrypt");
}

std::optional<Bytes> gcm_open(const Key& key, ByteView nonce, ByteView sealed) {
    if (sealed.size() < TAG_LEN) return std::nullopt;
    const ByteView cipher = sealed.first(sealed.size() - TAG_LEN);
    // The library's interface takes the expected tag through a non-const pointer.
    std::array<std::uint8_t, TAG_LEN> tag;
    std::copy(sealed.end() - TAG_LEN, sealed.end(), tag.begin());
    const CipherCtx ctx = gcm_context(key, nonce, false);
    if (!ctx) return std::nullopt;
    Bytes plain(cipher.size());
    int final_len = 0;
    if (!cipher_update(ctx.get(), cipher, plain.data()) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_LEN_INT, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + plain.size(), &final_len) != 1 || final_len != 0) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

int fill_from_os(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

Bytes encrypt_with(ByteView archive, std::string_view password, RandomFill random, int iterations) {
    // Refused before anything is drawn or reserved: the cipher would refuse it anyway.
    if (archive.size() > GCM_MAX_PLAINTEXT) throw LockError("aes-gcm encrypt");
    std::array<std::uint8_t, SALT_LEN> salt;
    std::array<std::uint8_t, NONCE_LEN> nonce;
    draw_random(random, salt, "salt rng");
    draw_random(random, nonce, "nonce rng");
    const Key key = derive_key(password, salt, iterations);

    Bytes out;
    out.reserve(LOCK_HEADER_LEN + archive.size() + TAG_LEN);
    put_lock_header(out, salt, nonce);
    out.resize(LOCK_HEADER_LEN + archive.size() + TAG_LEN);
    gcm_seal(key, nonce, archive, out.data() + LOCK_HEADER_LEN);
    return out;
}

Bytes encrypt(ByteView archive, std::string_view password) {
    return encrypt_with(archive, password, fill_from_os, PBKDF2_ITERATIONS);
}

Result<Bytes> decrypt_with(ByteView locked, std::string_view password, int iterations) {
    const std::optional<LockedParts> parts = parse_locked(locked);
    if (!parts) return Failure{NOT_LOCKED};
    // Too short to hold a tag: refused without spending a key derivation on it.
    if (parts->sealed.size() < TAG_LEN) return Failure{WRONG_PASSWORD};
    try {
        const Key key = derive_key(password, parts->salt, iterations);
        std::optional<Bytes> plain = gcm_open(key, parts->nonce, parts->sealed);
        if (!plain) return Failure{WRONG_PASSWORD};
        return std::move(*plain);
    } catch (const LockError& e) {
        return Failure{e.what()};
    }
}

Result<Bytes> decrypt(ByteView locked, std::string_view password) {
    return decrypt_with(locked, password, PBKDF2_ITERATIONS);
}

bool is_encrypted(ByteView data) {
    return data.size() >= LOCK_HEADER_LEN && std::equal(LOCK_MAGIC.begin(), LOCK_MAGIC.end(), data.begin());
}

}  // namespace zomu_core
