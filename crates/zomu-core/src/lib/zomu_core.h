#pragma once
// The public face of the codec, the bundle format and the password lock. Every operation works on whole
// in-memory buffers and returns a new buffer that the caller owns; none of them touches a file.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// The chunked shape cuts its input into chunks of this many bytes, the last one shorter.
inline constexpr std::size_t CHUNK_SIZE = 16 * 1024 * 1024;

// Counters that the codec advances while it works; another thread may read them at any time.
struct CodecProgress {
    // encode_chunks: input bytes whose block has been handed to the sink. decode_to: restored bytes handed
    // to the sink.
    std::atomic<std::uint64_t> bytes{0};
};

// How the codec may spend the machine. No option changes a result: the archive bytes, the restored bytes
// and every error text are those of a single thread.
struct CodecOptions {
    unsigned threads = 0;               // threads that compress or restore at once; 0: one per core
    CodecProgress* progress = nullptr;  // advanced when given
};

// Archive codec.
Bytes encode(ByteView input);
Bytes encode(ByteView input, const CodecOptions& options);
// encode, then decode in memory and compare; a mismatch is a Failure ("SAFE check FAILED — …").
// EncodeError and DecodeError pass through unchanged.
Result<Bytes> encode_verified(ByteView input);
Bytes decode(ByteView archive);
Bytes decode(ByteView archive, const CodecOptions& options);
// The version byte when `data` is at least 5 bytes and begins with "ZOMU"; nothing else is examined.
std::optional<std::uint8_t> archive_version(ByteView data);

// The codec as a stream. A chunk handed to the encoder: `bytes` must stay valid until that chunk's block has
// reached the sink; `owned` may hold its storage, and is released then.
struct InputChunk {
    Bytes owned;
    ByteView bytes;
};
// Fills the next chunk of the input (CHUNK_SIZE bytes, fewer only for the last) and returns true, or returns
// false at the end of the input. Called on the thread that called encode_chunks, in order.
using ChunkSource = std::function<bool(InputChunk& chunk)>;
// Takes one block record (mode, payload); called on the calling thread, in chunk order.
using BlockSink = std::function<void(std::uint8_t mode, ByteView payload)>;
// Takes the next restored bytes; called on the calling thread, in order, at most CHUNK_SIZE bytes at a time
// for blocks of the chunked shape.
using ByteSink = std::function<void(ByteView restored)>;

// The block records of the chunked archive of the input that `source` supplies, exactly as encode writes
// them after its 13-byte header; no whole-file candidate is tried. At most threads + 1 chunks are held at
// once. Throws EncodeError like encode; exceptions from the source or sink pass through, with every thread
// stopped first.
void encode_chunks(const ChunkSource& source, const BlockSink& sink, const CodecOptions& options);
// Restores `archive` to `sink`: the bytes of decode, in order, and on failure the DecodeError that decode
// raises (bytes already handed on stay handed on). Blocks are restored ahead on other threads, at most
// threads + 1 at once.
void decode_to(ByteView archive, const ByteSink& sink, const CodecOptions& options);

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
