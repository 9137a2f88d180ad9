// The password lock as a stream: the same file as encrypt and decrypt, sealed and opened piece by piece
// through the cipher's update calls, in bounded memory.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include "lock.h"

namespace zomu_core {
namespace {

// Output goes to the sink in pieces of at most this size, so memory stays bounded whatever the input.
constexpr std::size_t OUT_PIECE = std::size_t{1} << 20;
constexpr int TAG_LEN_INT = static_cast<int>(TAG_LEN);
constexpr const char* CIPHER_FAILED = "aes-gcm encrypt";
constexpr const char* SPENT = "lock stream used after it ended";

// Runs `in` through the cipher and gives the result to `sink` in pieces of at most OUT_PIECE bytes,
// using `buffer` as the room; false when the cipher refuses.
bool cipher_to_sink(EVP_CIPHER_CTX* ctx, ByteView in, Bytes& buffer, const ByteSink& sink) {
    for (std::size_t at = 0; at < in.size(); at += OUT_PIECE) {
        const ByteView piece = in.subspan(at, std::min(OUT_PIECE, in.size() - at));
        if (buffer.size() < piece.size()) buffer.resize(piece.size());
        if (!cipher_update(ctx, piece, buffer.data())) return false;
        sink(ByteView(buffer).first(piece.size()));
    }
    return true;
}

}  // namespace

struct LockSealer::State {
    ByteSink sink;
    std::uint64_t max_plain = 0;
    std::uint64_t sealed = 0;
    CipherCtx ctx;
    Bytes buffer;
    bool spent = false;
};

LockSealer::LockSealer(std::string_view password, ByteSink sink, std::optional<std::uint64_t> declared_len)
    : LockSealer(password, std::move(sink), declared_len, LockTuning{}) {}

LockSealer::LockSealer(std::string_view password, ByteSink sink, std::optional<std::uint64_t> declared_len,
                       const LockTuning& tuning)
    : state_(std::make_unique<State>()) {
    // Refused before anything is drawn, as encrypt refuses an archive it cannot seal.
    if (declared_len && *declared_len > tuning.max_plain) throw LockError(CIPHER_FAILED);
    std::array<std::uint8_t, SALT_LEN> salt;
    std::array<std::uint8_t, NONCE_LEN> nonce;
    draw_random(tuning.random, salt, "salt rng");
    draw_random(tuning.random, nonce, "nonce rng");
    {
        // The key lives only until the context holds its schedule; its destructor wipes it on every path.
        const Key key = derive_key(password, salt, tuning.iterations);
        state_->ctx = gcm_context(key, nonce, true);
    }
    if (!state_->ctx) throw LockError(CIPHER_FAILED);
    state_->sink = std::move(sink);
    state_->max_plain = tuning.max_plain;
    Bytes header;
    put_lock_header(header, salt, nonce);
    state_->sink(header);
}

LockSealer::~LockSealer() = default;

void LockSealer::write(ByteView piece) {
    State& s = *state_;
    if (s.spent) throw std::logic_error(SPENT);
    s.spent = true;  // until this piece has gone through whole
    if (piece.size() > s.max_plain - s.sealed) throw LockError(CIPHER_FAILED);
    if (!cipher_to_sink(s.ctx.get(), piece, s.buffer, s.sink)) throw LockError(CIPHER_FAILED);
    s.sealed += piece.size();
    s.spent = false;
}

void LockSealer::finish() {
    State& s = *state_;
    if (s.spent) throw std::logic_error(SPENT);
    s.spent = true;
    std::array<std::uint8_t, TAG_LEN> tag;
    int final_len = 0;
    if (EVP_EncryptFinal_ex(s.ctx.get(), tag.data(), &final_len) != 1 || final_len != 0 ||
        EVP_CIPHER_CTX_ctrl(s.ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_LEN_INT, tag.data()) != 1) {
        throw LockError(CIPHER_FAILED);
    }
    s.sink(tag);
}

// The opener holds back the last TAG_LEN bytes it has seen: they may be the tag, which is known to be the
// tag only when the input ends. Everything before them is ciphertext and is deciphered as it arrives.
struct LockOpener::State {
    ByteSink sink;
    LockTuning tuning;
    std::string password;  // kept only until the key is derived
    std::array<std::uint8_t, LOCK_HEADER_LEN> header{};
    std::size_t header_len = 0;
    std::array<std::uint8_t, TAG_LEN> held{};
    std::size_t held_len = 0;
    CipherCtx ctx;
    std::optional<std::string> failure;
    std::uint64_t plain_len = 0;
    Bytes buffer;
    bool spent = false;

    ~State() {
        OPENSSL_cleanse(password.data(), password.size());
        OPENSSL_cleanse(buffer.data(), buffer.size());
    }

    // Derives the key and sets up the cipher once; false, with the failure noted, when that fails.
    bool ready() {
        if (ctx) return true;
        try {
            const ByteView salt = ByteView(header).subspan(SALT_AT, SALT_LEN);
            const Key key = derive_key(password, salt, tuning.iterations);
            ctx = gcm_context(key, ByteView(header).subspan(NONCE_AT, NONCE_LEN), false);
        } catch (const LockError& e) {
            failure = e.what();
        }
        OPENSSL_cleanse(password.data(), password.size());
        password.clear();
        if (!ctx && !failure) failure = WRONG_PASSWORD;
        return !failure;
    }

    void decipher(ByteView cipher) {
        if (cipher.empty()) return;
        if (!cipher_to_sink(ctx.get(), cipher, buffer, sink)) {
            failure = WRONG_PASSWORD;
            return;
        }
        plain_len += cipher.size();
    }

    // Takes sealed bytes (ciphertext, then the tag at the very end), releasing all but the last TAG_LEN
    // bytes seen so far to the cipher.
    void take_sealed(ByteView data) {
        const std::size_t release = held_len + data.size() > TAG_LEN ? held_len + data.size() - TAG_LEN : 0;
        if (release > 0 && !ready()) return;
        const std::size_t from_held = std::min(held_len, release);
        decipher(ByteView(held).first(from_held));
        if (failure) return;
        const std::size_t from_data = release - from_held;
        decipher(data.first(from_data));
        if (failure) return;
        std::memmove(held.data(), held.data() + from_held, held_len - from_held);
        held_len -= from_held;
        const ByteView rest = data.subspan(from_data);
        std::copy(rest.begin(), rest.end(), held.begin() + static_cast<std::ptrdiff_t>(held_len));
        held_len += rest.size();
    }

    void take(ByteView piece) {
        const std::size_t to_header = std::min(LOCK_HEADER_LEN - header_len, piece.size());
        std::copy_n(piece.begin(), to_header, header.begin() + static_cast<std::ptrdiff_t>(header_len));
        header_len += to_header;
        piece = piece.subspan(to_header);
        if (header_len < LOCK_HEADER_LEN) return;
        if (to_header > 0 && !is_encrypted(header)) {
            failure = NOT_LOCKED;
            return;
        }
        take_sealed(piece);
    }

    Result<std::uint64_t> end() {
        if (failure) return Failure{*failure};
        if (header_len < LOCK_HEADER_LEN) return Failure{NOT_LOCKED};
        // Too short to hold a tag: refused without spending a key derivation on it.
        if (held_len < TAG_LEN) return Failure{WRONG_PASSWORD};
        if (!ready()) return Failure{*failure};
        int final_len = 0;
        std::array<std::uint8_t, TAG_LEN> none;
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_LEN_INT, held.data()) != 1 ||
            EVP_DecryptFinal_ex(ctx.get(), none.data(), &final_len) != 1 || final_len != 0) {
            return Failure{WRONG_PASSWORD};
        }
        return plain_len;
    }
};

LockOpener::LockOpener(std::string_view password, ByteSink sink)
    : LockOpener(password, std::move(sink), LockTuning{}) {}

LockOpener::LockOpener(std::string_view password, ByteSink sink, const LockTuning& tuning)
    : state_(std::make_unique<State>()) {
    state_->sink = std::move(sink);
    state_->tuning = tuning;
    state_->password.assign(password.begin(), password.end());
}

LockOpener::~LockOpener() = default;

void LockOpener::write(ByteView piece) {
    State& s = *state_;
    if (s.spent) throw std::logic_error(SPENT);
    if (s.failure) return;
    s.spent = true;  // until this piece has gone through whole
    s.take(piece);
    s.spent = false;
}

Result<std::uint64_t> LockOpener::finish() {
    State& s = *state_;
    if (s.spent) throw std::logic_error(SPENT);
    s.spent = true;
    return s.end();
}

}  // namespace zomu_core
