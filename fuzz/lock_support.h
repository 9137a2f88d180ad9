#pragma once
// The lock's side of the unlock target and its seeds: locking and unlocking through the lock's own
// encrypt_with and decrypt_with, with one PBKDF2 iteration instead of the production count, and a random
// source that hands out bytes chosen by the caller.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string_view>

#include "lock.h"
#include "zomu_core.h"

namespace zomu_fuzz {

inline constexpr int QUICK_ITERATIONS = 1;

// The bytes the scripted random source hands out next.
inline zomu_core::ByteView& scripted_bytes() {
    static zomu_core::ByteView bytes;
    return bytes;
}

// A random source that hands out scripted_bytes() in order and fails with EIO once they run out.
inline int scripted_random(std::span<std::uint8_t> out) {
    zomu_core::ByteView& bytes = scripted_bytes();
    if (bytes.size() < out.size()) return EIO;
    std::copy_n(bytes.begin(), out.size(), out.begin());
    bytes = bytes.subspan(out.size());
    return 0;
}

// encrypt, with `salt_and_nonce` as the random source's output and one PBKDF2 iteration.
inline zomu_core::Bytes lock_quickly(zomu_core::ByteView archive, std::string_view password,
                                     zomu_core::ByteView salt_and_nonce) {
    scripted_bytes() = salt_and_nonce;
    return zomu_core::encrypt_with(archive, password, scripted_random, QUICK_ITERATIONS);
}

inline zomu_core::Result<zomu_core::Bytes> unlock_quickly(zomu_core::ByteView locked,
                                                          std::string_view password) {
    return zomu_core::decrypt_with(locked, password, QUICK_ITERATIONS);
}

}  // namespace zomu_fuzz
