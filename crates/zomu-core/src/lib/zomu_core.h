#pragma once
// The public face of the codec, the bundle format and the password lock. Every operation works on whole
// in-memory buffers and returns a new buffer that the caller owns; none of them touches a file.

#include <cstddef>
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

// Text. The UTF-8 sequence that starts at text[at] (at < text.size()): `length` bytes, well formed or
// not. An ill-formed sequence is its longest start that could still begin a well-formed one, at least
// one byte: the part that one U+FFFD stands for when the text is shown. The ranges of the second byte
// exclude overlong forms (after E0, F0), surrogates (after ED) and values above U+10FFFF (after F4); C0,
// C1 and F5 to FF never start a sequence.
struct Utf8Sequence {
    std::size_t length = 0;
    bool well_formed = false;
};
Utf8Sequence utf8_sequence(std::string_view text, std::size_t at);

// Large buffers. The first touch of fresh memory costs a page fault per 4 KiB page; transparent huge
// pages make it one fault per 2 MiB. Everything here is advice to the kernel: where it is not followed,
// the memory simply faults in as it is first written.
inline constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
// Asks for huge pages for the whole 2 MiB pages inside [data, data + size).
void advise_huge_pages(const std::uint8_t* data, std::size_t size);
// Faults in, writable, the whole 2 MiB pages inside [data, data + size) now rather than on first touch.
// Kernels before Linux 5.14 refuse the request, which leaves the memory as it was.
void populate_huge_pages(std::uint8_t* data, std::size_t size);
// `size` zero bytes, advised as huge pages where the buffer spans whole 2 MiB pages.
Bytes fresh_buffer(std::size_t size);

}  // namespace zomu_core
