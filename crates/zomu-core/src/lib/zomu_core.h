#pragma once
// The public face of the codec, the bundle format and the password lock. Every operation works on whole
// in-memory buffers and returns a new buffer that the caller owns; none of them touches a file.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zomu_core {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Block modes of the archive format.
inline constexpr std::uint8_t MODE_XZ = 0;
inline constexpr std::uint8_t MODE_DELTA1 = 1;
inline constexpr std::uint8_t MODE_DELTA8 = 8;
inline constexpr std::uint8_t MODE_DELTA64 = 100;
inline constexpr std::uint8_t MODE_PCM16 = 160;
inline constexpr std::uint8_t MODE_X86 = 176;
inline constexpr std::uint8_t MODE_GEN64 = 254;
inline constexpr std::uint8_t MODE_GEN32 = 255;

// Raised by the compressing side; carries one message text ("xz encode: …", "x86 encoder: …", …).
struct EncodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Raised by the decoding side; carries one message text ("not a ZOMU archive", "xz decode: …", …).
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Raised by encrypt when the random source or the cipher fails ("salt rng: …", "aes-gcm encrypt").
struct LockError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A value or one line of error text.
struct Failure {
    std::string message;
};
template <typename T>
using Result = std::variant<T, Failure>;

// Archive codec.
Bytes encode(ByteView input);
// encode, then decode in memory and compare; a mismatch is a Failure ("SAFE check FAILED — …").
// EncodeError and DecodeError pass through unchanged.
Result<Bytes> encode_verified(ByteView input);
Bytes decode(ByteView archive);
// The version byte when `data` is at least 5 bytes and begins with "ZOMU"; nothing else is examined.
std::optional<std::uint8_t> archive_version(ByteView data);

// Bundle format.
struct BundleEntry {
    std::string path;  // relative, "/"-joined, valid UTF-8
    Bytes data;        // empty for a folder
    bool is_dir = false;
};
// Lays the entries out in order. A path over 65,535 bytes or more than 4,294,967,295 entries throws
// std::length_error, a path that is not valid UTF-8 std::invalid_argument: such a bundle would not read
// back as given. Paths from the file system never come near those limits.
Bytes pack(std::span<const BundleEntry> entries);
// The entries exactly when `bundle` is a complete, well-formed bundle; never a partial list.
std::optional<std::vector<BundleEntry>> unpack(ByteView bundle);

// Password lock.
Bytes encrypt(ByteView archive, std::string_view password);  // throws LockError
Result<Bytes> decrypt(ByteView locked, std::string_view password);
bool is_encrypted(ByteView data);

}  // namespace zomu_core
