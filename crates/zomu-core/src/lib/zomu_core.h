#pragma once
// The public face of the codec, the bundle format and the password lock. The operations on whole
// in-memory buffers return a new buffer that the caller owns; the stream forms below give exactly the same
// bytes piece by piece, in bounded memory. None of them touches a file.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// Thrown by the codec's stream calls when the cancel flag of their options turns true.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

// The chunks' work counts WORK_PER_BYTE units per input byte, shared out among the candidates of its chunk.
inline constexpr std::uint64_t WORK_PER_BYTE = 12;

// Counters that the codec advances while it works; another thread may read them at any time (relaxed
// order: each counter on its own never goes backwards). Advancing them is one atomic addition per piece
// that reaches the xz coder, never per byte.
struct CodecProgress {
    // encode and encode_to: input bytes whose block has been handed on (counted as it is handed on).
    // decode and decode_from: restored bytes handed on.
    std::atomic<std::uint64_t> bytes{0};
    // decode_from: the bytes of the archive's blocks read so far (their heads and payloads, of a run block
    // its fields), as the decoder reads them ahead of restoring them.
    std::atomic<std::uint64_t> read{0};
    // encode and encode_to: the stage's work done, out of WORK_PER_BYTE × the input's length: the part of
    // its foreseen time gone by. Every run (each candidate of the chunks held and of those still to be
    // read, and the whole-file forms beside them) is foreseen from the paces its coders have shown, each
    // counted at its coder's pace through its input (which grows slower as the dictionary fills), a
    // candidate that cannot win bounded by the one foreseen to end with its chunk's best output; the runs
    // still to begin are laid out on the threads in the order the encoder picks them. The time is counted
    // on a clock that stands still while nothing reports, so that a stall counts as no work. Never goes
    // backwards, stays short of its total until every run is over and ends exactly at it. encode_chunks,
    // which is not told the length, counts each chunk's share as its block is handed on.
    std::atomic<std::uint64_t> work{0};
    // encode: the bytes that the whole-file forms' passes have fed to the coder, out of
    // `whole_file_total`, which a form adds to when it starts (the bytes it expects to feed). When a form
    // ends, its count is made up to what it added to the total. Both stay 0 for an input that no form fits.
    // decode and decode_from: likewise for the restore of a whole-file block, which counts the bytes that
    // its xz streams restore and (at a fraction of their weight, the pass being quicker) that its inverse
    // pass writes, out of a total that follows from the block's restored size, added as soon as the block
    // is framed (before its payload is read) and, when the restore expects more, as it starts; 0 for an
    // archive without such a block.
    std::atomic<std::uint64_t> whole_file_fed{0};
    std::atomic<std::uint64_t> whole_file_total{0};
    // encode: MODE_PCM16 or MODE_X86 while that whole-file form runs (decode: while that block is
    // restored), 0 otherwise.
    std::atomic<std::uint8_t> whole_file_mode{0};
};
// How the codec may spend the machine. No option changes a result: the archive bytes, the restored bytes
// and every error text are those of a single thread.
struct CodecOptions {
    unsigned threads = 0;               // threads that compress or restore at once; 0: one per core
    CodecProgress* progress = nullptr;  // advanced when given
    // When given and it turns true, the calls that take these options (encode, decode and the stream calls
    // encode_to and decode_from) stop soon after and throw Cancelled, with every thread stopped first: it is
    // looked at between chunks and blocks, between the pieces that reach the xz coder and between the pieces
    // handed to the sink, and within the whole-file forms and their restores between the pieces of every
    // pass over the data. A flag that is already true when a stream call starts stops it before it reads,
    // pulls or hands on anything.
    const std::atomic<bool>* cancel = nullptr;
};

// Fills all of `out` with the bytes of a file or buffer from `offset` on. It is never asked for bytes past
// the size that its reader was given; whatever it throws (a read error, say) passes through the reader
// unchanged. Called only on the thread that called the reader.
using ReadAt = std::function<void(std::uint64_t offset, std::span<std::uint8_t> out)>;

// Archive codec.
Bytes encode(ByteView input);
Bytes encode(ByteView input, const CodecOptions& options);
// The failure of a round-trip check: "SAFE check FAILED — {in_bytes} bytes in, {back_bytes} bytes back
// after round-trip; output NOT written".
Failure safe_check_failure(std::uint64_t in_bytes, std::uint64_t back_bytes);
// encode, then decode in memory and compare; a mismatch is a Failure ("SAFE check FAILED — …").
// EncodeError and DecodeError pass through unchanged.
Result<Bytes> encode_verified(ByteView input);
Bytes decode(ByteView archive);
Bytes decode(ByteView archive, const CodecOptions& options);
// The version byte when `data` is at least 5 bytes and begins with "ZOMU"; nothing else is examined.
std::optional<std::uint8_t> archive_version(ByteView data);
// The length of an archive's header.
inline constexpr std::size_t ARCHIVE_HEADER_LEN = 13;
// The content length that the header at the start of `data` declares, when `data` holds a whole header
// that begins with "ZOMU"; the version is not examined.
std::optional<std::uint64_t> archive_content_length(ByteView data);

// The codec as a stream. A chunk handed to the encoder: `bytes` must stay valid until that chunk's block has
// reached the sink; `owned` or `kept` may hold its storage, and is released then.
struct InputChunk {
    Bytes owned;
    ByteView bytes;
    std::shared_ptr<const void> kept;  // storage other than a Bytes
};
// Fills the next chunk of the input (CHUNK_SIZE bytes, fewer only for the last) and returns true, or returns
// false at the end of the input. Called on the thread that called the encoder, in order.
using ChunkSource = std::function<bool(InputChunk& chunk)>;
// Takes one block record (mode, payload); called on the calling thread, in chunk order.
using BlockSink = std::function<void(std::uint8_t mode, ByteView payload)>;
// Receives output in order, one piece per call; the view lives only during the call. The decoder calls it
// on the calling thread with at most CHUNK_SIZE bytes at a time for blocks of the chunked shape.
using ByteSink = std::function<void(ByteView)>;

// Restores the archive of `size` bytes that `read_at` reads to `sink`: the bytes of decode, in order, and on
// failure the DecodeError that decode raises (bytes already handed on stay handed on), with
// the archive read a block at a time as the decode reaches it, so that at most threads + 1 blocks are held
// (a whole-file block, which only a WAV or an executable has, is held whole). Nothing is allocated for a
// block before its length is known to lie within `size`; whatever `read_at` throws for a block passes
// through once the decode reaches that block, with every thread stopped first.
void decode_from(std::uint64_t size, const ReadAt& read_at, const ByteSink& sink,
                 const CodecOptions& options);

// The whole archive that encode makes for a `length`-byte input that `source` supplies, when no whole-file
// form wins: the header, then the block records, each handed to `sink` as it is ready (a record's head and
// its payload in two calls). The source must supply exactly `length` bytes, in chunks of CHUNK_SIZE bytes
// but the last (std::logic_error otherwise, after the threads have stopped).
void encode_to(std::uint64_t length, const ChunkSource& source, const ByteSink& sink,
               const CodecOptions& options);
// Whether encode may choose a whole-file form for an input that begins with `head`: true for a RIFF WAVE
// file and an executable. When false, encode_to gives exactly encode's bytes.
bool may_use_whole_file_form(ByteView head);

// Bundle format.
struct BundleEntry {
    std::string path;  // relative, "/"-joined, valid UTF-8 without NUL
    Bytes data;        // empty for a folder
    bool is_dir = false;
};
// Lays the entries out in order. A path over 65,535 bytes or more than 4,294,967,295 entries throws
// std::length_error, a path that is not valid UTF-8 or holds a NUL byte std::invalid_argument: such a
// bundle would not read back as given (a name with NUL can be written to no file system). Paths from the file
// system never come near those limits.
Bytes pack(std::span<const BundleEntry> entries);
// The entries exactly when `bundle` is a complete, well-formed bundle; never a partial list.
std::optional<std::vector<BundleEntry>> unpack(ByteView bundle);
// How much of a buffer's start starts_like_bundle looks at.
inline constexpr std::size_t BUNDLE_START_LEN = 13;
// Whether `head` (a buffer's first BUNDLE_START_LEN bytes, or all of a shorter one) begins as every
// bundle begins. A buffer whose start does not is never a bundle.
bool starts_like_bundle(ByteView head);
// How much of a bundle's start bundle_claimed_entries looks at.
inline constexpr std::size_t BUNDLE_HEAD_LEN = 17;
// The number of entries that a bundle's first BUNDLE_HEAD_LEN bytes claim, where they start as every
// bundle starts: a guess at what follows, for planning only (unpack and for_each_bundle_entry check it).
std::optional<std::uint32_t> bundle_claimed_entries(ByteView head);

// Password lock.
Bytes encrypt(ByteView archive, std::string_view password);  // throws LockError
Result<Bytes> decrypt(ByteView locked, std::string_view password);
bool is_encrypted(ByteView data);
// The bytes a lock adds to an archive: its header and the authentication tag at the end.
inline constexpr std::size_t LOCK_OVERHEAD = 50;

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

// Streams of the bundle and the lock. Whatever their ByteSink throws passes through the stream's call
// unchanged, and the stream is spent then: its later calls throw std::logic_error.

// Bundle as a stream, for members whose data is read while the bundle is written.
// One entry of a bundle written as a stream: everything but the data, whose length is given up front.
struct BundleEntryHead {
    std::string path;  // relative, "/"-joined, valid UTF-8 without NUL
    bool is_dir = false;
    std::uint64_t data_len = 0;
};
// The length of the bundle that these entries make: what pack gives for them, and what BundleWriter emits.
std::uint64_t bundle_size(std::span<const BundleEntryHead> heads);

// Writes exactly the bytes of `pack` for entries with these heads whose data arrives through `write`,
// holding none of that data: each entry's fields reach the sink just before its data, data pieces pass
// straight through.
class BundleWriter {
   public:
    // Refuses what pack refuses (std::length_error, std::invalid_argument), before the sink sees anything.
    BundleWriter(std::vector<BundleEntryHead> heads, ByteSink sink);
    ~BundleWriter();
    BundleWriter(const BundleWriter&) = delete;
    BundleWriter& operator=(const BundleWriter&) = delete;

    // The next bytes of the entries' data, in entry order; a piece may run across entries. More bytes than
    // the heads declare throw std::logic_error, and nothing of that piece reaches the sink.
    void write(ByteView data);
    // Emits the fields of the entries still due (those with no data). Throws std::logic_error when data
    // declared by the heads has not all arrived. Nothing is accepted afterwards.
    void finish();
    // For a caller that puts the data where the sink's output goes by itself, saving a copy: emits the
    // fields of every entry up to the one whose data is due, and returns how many bytes of that entry's data
    // are still due (0 once all data has arrived). The caller then places up to that many bytes right
    // after what the sink has received and reports them with `placed`, before the sink is called again.
    std::uint64_t data_due();
    // Counts `n` bytes of the due entry's data as placed by the caller; more than data_due() throws
    // std::logic_error.
    void placed(std::uint64_t n);

   private:
    friend struct BundleTesting;  // looks inside for the core's tests (bundle.h)
    struct State;
    std::unique_ptr<State> state_;
};

// Where one entry of a bundle lies, for reading its data back without holding it.
struct BundleEntryAt {
    std::string path;
    bool is_dir = false;
    std::uint64_t data_offset = 0;  // from the start of the bundle
    std::uint64_t data_len = 0;
};
// Checks the `size` bytes that `read_at` reads as unpack checks a bundle, with the same checks in the same
// order: true exactly when unpack would answer entries for them. Only the entries' fields are read, never
// their data, and none is kept: `visit` sees each entry as it is read, so it may see entries of a bundle
// that then turns out malformed. Checking with a visitor that keeps nothing and then walking again to act
// keeps the rule: nothing acted on unless the whole bundle is well-formed.
bool for_each_bundle_entry(std::uint64_t size, const ReadAt& read_at,
                           const std::function<void(const BundleEntryAt&)>& visit);

// Password lock as a stream: the same file as encrypt and decrypt, sealed and opened piece by piece.
struct LockTuning;

// Locks an archive that arrives in pieces. The sink receives the 34-byte header (from the constructor),
// the ciphertext (from write) and the 16-byte tag (from finish): for the same salt and nonce, exactly the
// bytes of encrypt. The key exists only inside the cipher's context, which is wiped when the sealer ends,
// whichever way it ends.
class LockSealer {
   public:
    // Draws the salt, then the nonce, derives the key and gives the header to the sink. Throws LockError:
    // "aes-gcm encrypt" before drawing anything when `declared_len` (the archive's length, when known in
    // advance) is more than AES-GCM seals under one nonce, 2^36 - 32 bytes; "salt rng: …" or "nonce rng: …"
    // when the random source fails.
    LockSealer(std::string_view password, ByteSink sink,
               std::optional<std::uint64_t> declared_len = std::nullopt);
    ~LockSealer();
    LockSealer(const LockSealer&) = delete;
    LockSealer& operator=(const LockSealer&) = delete;

    // Seals the next piece of the archive. Throws LockError("aes-gcm encrypt") when the archive would grow
    // past 2^36 - 32 bytes; nothing of that piece reaches the sink then, and the sealer is spent.
    void write(ByteView piece);
    // Gives the tag to the sink; throws LockError("aes-gcm encrypt") when the cipher fails. Nothing is
    // accepted afterwards.
    void finish();

   private:
    friend struct LockTesting;  // makes sealers of a lower cost for the core's tests (lock.h)
    LockSealer(std::string_view password, ByteSink sink, std::optional<std::uint64_t> declared_len,
               const LockTuning& tuning);
    struct State;
    std::unique_ptr<State> state_;
};

// Unlocks a locked file that arrives in pieces.
//
// The tag that authenticates the archive is the file's last 16 bytes, so plaintext reaches the sink BEFORE
// it is authenticated. Contract: the sink writes it where nothing else can see or use it (an unnamed
// temporary file), and the caller neither decodes, shows nor keeps any of it unless finish answers a
// length; on a Failure it discards everything the sink received. Then no byte that did not come from the
// password's holder is ever decoded. The password and the key are wiped when the opener ends, whichever
// way it ends, and so is its plaintext buffer.
class LockOpener {
   public:
    LockOpener(std::string_view password, ByteSink sink);
    ~LockOpener();
    LockOpener(const LockOpener&) = delete;
    LockOpener& operator=(const LockOpener&) = delete;

    // Takes the next piece of the locked file; a bad file is not an error here but at finish. The key is
    // derived once, when the first ciphertext byte can be released (34 + 17 bytes in).
    void write(ByteView piece);
    // The archive's length when the tag verified: then exactly the archive reached the sink. Otherwise the
    // Failure that decrypt gives for the same bytes: "not an encrypted ZOMU archive" (fewer than 34 bytes,
    // or not "ZOMZ"; nothing reached the sink) or "wrong password or corrupted archive". Nothing is
    // accepted afterwards.
    Result<std::uint64_t> finish();

   private:
    friend struct LockTesting;
    LockOpener(std::string_view password, ByteSink sink, const LockTuning& tuning);
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zomu_core
