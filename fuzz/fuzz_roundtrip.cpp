// decode(encode(x)) == x for arbitrary x, and the two whole-file paths forced: the fuzzer's bytes wrapped
// into a WAV file (mode 160) or put behind the ELF magic (mode 176), their payloads restored through an
// archive of that mode whether or not the encoder would keep it.
//
// Encoding and decoding run on several threads; the archive must be the sequential encoder's, byte for byte.
//
// Input: byte 0 picks the path (0 plain, 1 WAV, 2 executable); for WAV, bytes 1 and 2 shape the header
// (see wav_file); the rest is the content.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "container.h"
#include "encode.h"
#include "fuzz_support.h"
#include "pcm16.h"
#include "x86.h"
#include "zomu_core.h"

namespace {

using zomu_core::Bytes;
using zomu_core::ByteView;
using zomu_fuzz::require;

constexpr std::size_t WAV_SHAPE = 2;
constexpr std::size_t MIN_FRAMES = 32;
// More threads than the candidates of one chunk, so that candidates race and give up on each other.
const zomu_core::CodecOptions THREADS{3};

void check_encode(ByteView x) {
    const Bytes archive = zomu_core::encode(x, THREADS);
    require(zomu_core::archive_version(archive) == 2, "encode writes version 2");
    require(archive == zomu_core::encode_sequential(x), "the threads' archive is the sequential encoder's");
    require(zomu_core::decode(archive, THREADS) == Bytes(x.begin(), x.end()), "decode(encode(x)) == x");
}

// The frame count the audio encoder must find in wav_file(shape, samples).
std::size_t expected_frames(ByteView shape, const Bytes& wav, std::size_t samples) {
    const std::size_t data_at = wav.size() - samples - ((shape.size() > 1 && (shape[1] & 8)) ? 12 : 0);
    const std::uint32_t declared = zomu_core::read_u32_le(wav, data_at - 4);
    const std::size_t present = wav.size() - data_at;
    const std::size_t used = present < declared ? present : declared;
    return used / (2 * zomu_fuzz::wav_channels(shape));
}

void check_wav(ByteView rest) {
    const ByteView shape = rest.first(rest.size() < WAV_SHAPE ? rest.size() : WAV_SHAPE);
    const ByteView samples = rest.subspan(shape.size());
    const Bytes wav = zomu_fuzz::wav_file(shape, samples);
    const std::optional<Bytes> payload = zomu_core::wav_payload(wav);
    const bool qualifies =
        zomu_fuzz::wav_is_pcm16(shape) && expected_frames(shape, wav, samples.size()) >= MIN_FRAMES;
    require(payload.has_value() == qualifies, "wav_payload takes exactly the 16-bit PCM files of 32+ frames");
    if (payload) {
        const Bytes archive = zomu_core::wrap_whole(zomu_core::MODE_PCM16, *payload, wav.size());
        require(zomu_core::decode(archive, THREADS) == wav, "a mode-160 archive restores the WAV file");
    }
    check_encode(wav);
}

void check_executable(ByteView code) {
    const Bytes elf = zomu_fuzz::elf_file(code);
    const std::optional<Bytes> payload = zomu_core::x86_payload(elf);
    require(payload.has_value(), "x86_payload takes any file under 4 GiB");
    const Bytes archive = zomu_core::wrap_whole(zomu_core::MODE_X86, *payload, elf.size());
    require(zomu_core::decode(archive, THREADS) == elf, "a mode-176 archive restores the executable");
    check_encode(elf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView rest(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0: check_encode(rest); break;
        case 1: check_wav(rest); break;
        default: check_executable(rest); break;
    }
    return 0;
}
