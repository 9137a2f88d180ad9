#pragma once
// The lock's side of the unlock target and its seeds: a cheap key derivation and the locked layout.

#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz_support.h"
#include "lock.h"
#include "zomu_core.h"

namespace zomu_fuzz {

// The key derivation of the unlock target and its seeds: PBKDF2 as the lock does it, with one iteration.
inline zomu_core::Key quick_key(std::string_view password,
                                std::span<const std::uint8_t, zomu_core::SALT_LEN> salt) {
    return zomu_core::derive_key(password, ByteView(salt), 1);
}

// A locked file laid out as encrypt writes it, sealed under quick_key.
inline Bytes lock_quickly(ByteView archive, std::string_view password, ByteView salt_and_nonce) {
    Bytes locked(zomu_core::LOCK_MAGIC.begin(), zomu_core::LOCK_MAGIC.end());
    locked.push_back(zomu_core::LOCK_FORMAT);
    locked.push_back(zomu_core::LOCK_FORMAT);
    append(locked, salt_and_nonce.first(zomu_core::SALT_LEN + zomu_core::NONCE_LEN));
    const auto salt = ByteView(locked).subspan<zomu_core::SALT_AT, zomu_core::SALT_LEN>();
    const zomu_core::Key key = quick_key(password, salt);
    locked.resize(zomu_core::LOCK_HEADER_LEN + archive.size() + zomu_core::TAG_LEN);
    zomu_core::gcm_seal(key, ByteView(locked).subspan(zomu_core::NONCE_AT, zomu_core::NONCE_LEN), archive,
                        locked.data() + zomu_core::LOCK_HEADER_LEN);
    return locked;
}

}  // namespace zomu_fuzz
