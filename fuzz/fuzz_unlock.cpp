// The unlock path: is_encrypted and decrypt's handling of the locked layout (magic, format bytes, salt,
// nonce, sealed data and tag) and the AES-256-GCM opening, on arbitrary bytes and on round trips.
//
// decrypt spends 600,000 PBKDF2 iterations on every key by design. The target runs the same code through
// the lock's decrypt_with and encrypt_with with one iteration, so the production count stays as it is;
// the real decrypt is called only where it answers before deriving a key.
//
// Input: byte 0 picks the check; the rest is a locked file (even), or the password, a byte position,
// the random source's output and the archive of a round trip (odd).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.h"
#include "lock_support.h"
#include "zomu_core.h"

namespace {

using zomu_core::Bytes;
using zomu_core::ByteView;
using zomu_fuzz::require;

constexpr std::size_t MAX_PASSWORD = 64;
constexpr std::size_t RANDOM_LEN = zomu_core::SALT_LEN + zomu_core::NONCE_LEN;

bool starts_zomz(ByteView in) {
    return in.size() >= 4 &&
           std::equal(zomu_core::LOCK_MAGIC.begin(), zomu_core::LOCK_MAGIC.end(), in.begin());
}

bool fails_with(const zomu_core::Result<Bytes>& r, std::string_view text) {
    const auto* f = std::get_if<zomu_core::Failure>(&r);
    return f != nullptr && f->message == text;
}

// Arbitrary bytes as a locked file: nothing crashes, and the answers are the two fixed texts or an
// archive of exactly the sealed length less the tag.
void check_locked_file(ByteView in) {
    const bool locked = zomu_core::is_encrypted(in);
    require(locked == (in.size() >= zomu_core::LOCK_HEADER_LEN && starts_zomz(in)),
            "is_encrypted is ZOMZ and at least 34 bytes");
    if (!locked) {
        require(fails_with(zomu_core::decrypt(in, "password"), zomu_core::NOT_LOCKED),
                "decrypt refuses what is not locked");
        return;
    }
    const std::size_t sealed = in.size() - zomu_core::LOCK_HEADER_LEN;
    if (sealed < zomu_core::TAG_LEN) {
        require(fails_with(zomu_core::decrypt(in, "password"), zomu_core::WRONG_PASSWORD),
                "no room for a tag");
    }
    const auto r = zomu_fuzz::unlock_quickly(in, "password");
    if (!std::holds_alternative<Bytes>(r)) {
        require(fails_with(r, zomu_core::WRONG_PASSWORD),
                "a locked file that does not open is wrong or damaged");
    } else {
        require(std::get<Bytes>(r).size() == sealed - zomu_core::TAG_LEN, "the archive is the sealed length");
    }
}

// Locks an archive, then checks that it opens to the archive, still opens with either format byte
// changed, and does not open with any other byte changed. A random source that runs dry fails the lock.
void check_round_trip(FuzzedDataProvider& fdp) {
    const std::string password = fdp.ConsumeRandomLengthString(MAX_PASSWORD);
    const auto flip_at = fdp.ConsumeIntegral<std::uint32_t>();
    const Bytes random = fdp.ConsumeBytes<std::uint8_t>(RANDOM_LEN);
    const Bytes archive = fdp.ConsumeRemainingBytes<std::uint8_t>();

    Bytes locked;
    try {
        locked = zomu_fuzz::lock_quickly(archive, password, random);
    } catch (const zomu_core::LockError& e) {
        const std::string_view what = e.what();
        require(random.size() < RANDOM_LEN, "the lock fails only when the random source does");
        require(what.starts_with(random.size() < zomu_core::SALT_LEN ? "salt rng: " : "nonce rng: "),
                "the failed draw is named");
        return;
    }
    require(random.size() == RANDOM_LEN, "a failed random source fails the lock");
    require(locked.size() == zomu_core::LOCK_HEADER_LEN + archive.size() + zomu_core::TAG_LEN,
            "a locked file is 50 bytes longer than its archive");
    require(std::equal(random.begin(), random.end(), locked.begin() + zomu_core::SALT_AT),
            "salt and nonce follow the format bytes");
    const auto opened = zomu_fuzz::unlock_quickly(locked, password);
    require(std::holds_alternative<Bytes>(opened) && std::get<Bytes>(opened) == archive,
            "a locked archive opens");

    const std::size_t at = flip_at % locked.size();
    locked[at] ^= static_cast<std::uint8_t>(1 + (flip_at >> 24) % 255);
    const auto altered = zomu_fuzz::unlock_quickly(locked, password);
    if (at == 4 || at == 5) {
        require(std::holds_alternative<Bytes>(altered), "the format bytes are not examined");
    } else if (at < 4) {
        require(fails_with(altered, zomu_core::NOT_LOCKED), "the magic is checked");
    } else {
        require(fails_with(altered, zomu_core::WRONG_PASSWORD),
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
