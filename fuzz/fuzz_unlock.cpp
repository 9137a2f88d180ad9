// The unlock path: is_encrypted and decrypt's handling of the locked layout (magic, format bytes, salt,
// nonce, sealed data and tag) and the AES-256-GCM opening, on arbitrary bytes and on round trips.
//
// decrypt spends 600,000 PBKDF2 iterations on every key by design. The harness runs the same unlocking
// code through decrypt_with with a one-iteration derivation, so the production count stays as it is; the
// real decrypt is called only where it answers before deriving a key.
//
// Input: byte 0 picks the check; the rest is a locked file (0), or the password length, the password, the
// salt, the nonce, a byte position and the archive of a round trip (1).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.h"
#include "lock.h"
#include "lock_support.h"
#include "zomu_core.h"

namespace {

using zomu_core::Bytes;
using zomu_core::ByteView;
using zomu_fuzz::require;

constexpr std::size_t MAX_PASSWORD = 64;

bool starts_zomz(ByteView in) {
    return in.size() >= 4 &&
           std::equal(zomu_core::LOCK_MAGIC.begin(), zomu_core::LOCK_MAGIC.end(), in.begin());
}

const std::string* failure_text(const zomu_core::Result<Bytes>& r) {
    const auto* f = std::get_if<zomu_core::Failure>(&r);
    return f ? &f->message : nullptr;
}

// Arbitrary bytes as a locked file: nothing crashes, and the answers are the two fixed texts or an
// archive of exactly the sealed length.
void check_locked_file(ByteView in) {
    const bool locked = zomu_core::is_encrypted(in);
    require(locked == (in.size() >= zomu_core::LOCK_HEADER_LEN && starts_zomz(in)),
            "is_encrypted is ZOMZ and at least 34 bytes");
    if (!locked) {
        const auto r = zomu_core::decrypt(in, "password");
        require(failure_text(r) && *failure_text(r) == zomu_core::NOT_LOCKED,
                "decrypt refuses what is not locked");
        return;
    }
    const std::size_t sealed = in.size() - zomu_core::LOCK_HEADER_LEN;
    if (sealed < zomu_core::TAG_LEN) {
        const auto r = zomu_core::decrypt(in, "password");
        require(failure_text(r) && *failure_text(r) == zomu_core::WRONG_PASSWORD, "no room for the tag");
    }
    const auto r = zomu_core::decrypt_with(in, "password", zomu_fuzz::quick_key);
    if (const std::string* text = failure_text(r)) {
        require(*text == zomu_core::WRONG_PASSWORD, "a locked file that does not open is wrong or damaged");
    } else {
        require(std::get<Bytes>(r).size() == sealed - zomu_core::TAG_LEN, "the archive is the sealed length");
    }
}

// Seals an archive as encrypt lays it out (under the quick key), then checks that it opens to the
// archive, still opens with either format byte changed, and does not open with any other byte changed.
void check_round_trip(FuzzedDataProvider& fdp) {
    const std::string password = fdp.ConsumeRandomLengthString(MAX_PASSWORD);
    Bytes salt_and_nonce(zomu_core::SALT_LEN + zomu_core::NONCE_LEN);
    fdp.ConsumeData(salt_and_nonce.data(), salt_and_nonce.size());
    const auto flip_at = fdp.ConsumeIntegral<std::uint32_t>();
    const Bytes archive = fdp.ConsumeRemainingBytes<std::uint8_t>();
    Bytes locked = zomu_fuzz::lock_quickly(archive, password, salt_and_nonce);

    const auto opened = zomu_core::decrypt_with(locked, password, zomu_fuzz::quick_key);
    require(std::holds_alternative<Bytes>(opened) && std::get<Bytes>(opened) == archive,
            "a sealed archive opens");

    const std::size_t at = flip_at % locked.size();
    locked[at] ^= static_cast<std::uint8_t>(1 + (flip_at >> 24) % 255);
    const auto altered = zomu_core::decrypt_with(locked, password, zomu_fuzz::quick_key);
    if (at == 4 || at == 5) {
        require(std::holds_alternative<Bytes>(altered), "the format bytes are not examined");
    } else if (at < 4) {
        require(failure_text(altered) && *failure_text(altered) == zomu_core::NOT_LOCKED,
                "the magic is checked");
    } else {
        require(failure_text(altered) && *failure_text(altered) == zomu_core::WRONG_PASSWORD,
                "any change from offset 6 on stops the opening");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0) {
        check_locked_file({data + 1, size - 1});
    } else {
        FuzzedDataProvider fdp(data + 1, size - 1);
        check_round_trip(fdp);
    }
    return 0;
}
