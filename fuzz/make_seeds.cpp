// Writes the seed corpora of the fuzz targets into OUT/decode, OUT/roundtrip, OUT/bundle, OUT/unlock and
// OUT/restore: archives of every block mode in both versions (checked to restore their content before they
// are written), inputs for every path of the round trip, bundles, locked archives, and hostile bundles for
// the restore.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "container.h"
#include "fuzz_support.h"
#include "le.h"
#include "lock.h"
#include "lock_support.h"
#include "pcm16.h"
#include "x86.h"
#include "xz.h"
#include "zomu_core.h"

namespace {

namespace fs = std::filesystem;
using zomu_core::Bytes;
using zomu_core::ByteView;
using zomu_fuzz::append;

struct Block {
    std::uint8_t mode;
    Bytes payload;
};

struct SeedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void write_seed(const fs::path& dir, const std::string& name, ByteView bytes) {
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw SeedError("cannot write " + (dir / name).string());
}

Bytes archive(std::uint8_t version, std::uint64_t length, const std::vector<Block>& blocks) {
    Bytes out;
    append(out, "ZOMU");
    out.push_back(version);
    zomu_core::put_u64_le(out, length);
    for (const Block& b : blocks) {
        out.push_back(b.mode);
        zomu_core::put_u32_le(out, static_cast<std::uint32_t>(b.payload.size()));
        append(out, b.payload);
    }
    return out;
}

// A decode seed is kept only when it restores exactly `content`.
void decode_seed(const fs::path& dir, const std::string& name, const Bytes& seed, const Bytes& content) {
    try {
        if (zomu_core::decode(seed) != content) throw SeedError("does not restore its content");
    } catch (const std::exception& e) {
        throw SeedError("decode seed " + name + ": " + e.what());
    }
    write_seed(dir, name, seed);
}

// Deterministic pseudo-random bytes (a 32-bit LCG), so that the corpora are the same on every run.
Bytes noise(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    for (auto& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return out;
}

Bytes text(std::size_t n) {
    static const char* words[] = {"shrink ", "restore ", "chunk ", "the ", "archive ", "\n", "folder "};
    Bytes out;
    const Bytes pick = noise(n, 3);
    for (std::size_t i = 0; out.size() < n; ++i) append(out, words[pick[i % n] % 7]);
    out.resize(n);
    return out;
}

// Bytes with a period of `d`: what the byte delta of distance d turns into runs.
Bytes strided(std::size_t n, unsigned d) {
    Bytes out(n);
    for (std::size_t j = 0; j < n; ++j) out[j] = static_cast<std::uint8_t>(j / d * 3 + (j % d) * 41);
    return out;
}

Bytes words(std::size_t count, unsigned width, std::uint64_t first, std::uint64_t step) {
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t v = first + i * step;
        if (width == 4)
            zomu_core::put_u32_le(out, static_cast<std::uint32_t>(v));
        else
            zomu_core::put_u64_le(out, v);
    }
    return out;
}

Bytes byte_delta(const Bytes& x, unsigned d) {
    Bytes out(x);
    for (std::size_t j = d; j < x.size(); ++j) out[j] = static_cast<std::uint8_t>(x[j] - x[j - d]);
    return out;
}

Bytes word_delta(const Bytes& x) {
    Bytes out(x);
    for (std::size_t k = x.size() / 8; k-- > 1;) {
        const std::uint64_t d = zomu_core::read_u64_le(x, 8 * k) - zomu_core::read_u64_le(x, 8 * (k - 1));
        zomu_core::write_u64_le(out.data() + 8 * k, d);
    }
    return out;
}

Bytes gen_payload(unsigned width, std::uint64_t first, std::uint64_t step, std::uint32_t count) {
    Bytes out;
    if (width == 4) {
        zomu_core::put_u32_le(out, static_cast<std::uint32_t>(first));
        zomu_core::put_u32_le(out, static_cast<std::uint32_t>(step));
    } else {
        zomu_core::put_u64_le(out, first);
        zomu_core::put_u64_le(out, step);
    }
    zomu_core::put_u32_le(out, count);
    return out;
}

// Two channels of slowly changing samples with a little noise: what the audio encoder is for.
Bytes pcm_samples(std::size_t frames) {
    Bytes out;
    const Bytes jitter = noise(frames * 2, 11);
    for (std::size_t f = 0; f < frames; ++f) {
        const int ramp = static_cast<int>(f % 200) * 150 - 15000;
        zomu_core::put_u16_le(out, static_cast<std::uint16_t>(ramp + jitter[2 * f] % 16));
        zomu_core::put_u16_le(out, static_cast<std::uint16_t>(-ramp / 2 + jitter[2 * f + 1] % 8));
    }
    return out;
}

// Machine-code-like bytes: calls and conditional jumps with near displacements (converted), far ones
// (left alone), and filler between them.
Bytes x86_code(std::size_t n) {
    Bytes out;
    const Bytes filler = noise(n, 5);
    for (std::size_t i = 0; out.size() < n; ++i) {
        switch (i % 5) {
            case 0: append(out, ByteView(Bytes{0xE8, 0x10, static_cast<std::uint8_t>(i), 0x00, 0x00})); break;
            case 1: append(out, ByteView(Bytes{0x0F, 0x85, 0xF0, 0xFF, 0xFF, 0xFF})); break;
            case 2: append(out, ByteView(Bytes{0xE9, 0x00, 0x00, 0x00, 0x12})); break;
            case 3: append(out, ByteView(Bytes{0x48, 0x89, 0xE5, 0x0F, 0x90, 0xC3})); break;
            default: append(out, ByteView(filler).subspan(i % 64, 7)); break;
        }
    }
    out.resize(n);
    return out;
}

const Bytes WAV_SHAPE = {1, 0};  // two channels, plain 16-bit PCM

Bytes wav_content() {
    return zomu_fuzz::wav_file(WAV_SHAPE, pcm_samples(300));
}

Bytes elf_content() {
    return zomu_fuzz::elf_file(x86_code(2000));
}

void decode_seeds(const fs::path& dir) {
    const Bytes plain = text(3000);
    for (std::uint8_t version : {1, 2}) {
        const std::string v = "v" + std::to_string(version) + "-";
        const unsigned max_delta = version == 1 ? 4 : 8;
        decode_seed(dir, v + "mode0", archive(version, plain.size(), {{0, zomu_core::xz_c(plain)}}), plain);
        for (unsigned d = 1; d <= max_delta; ++d) {
            const Bytes x = strided(1500 + d, d);
            const Block block{static_cast<std::uint8_t>(d), zomu_core::xz_c(byte_delta(x, d))};
            decode_seed(dir, v + "mode" + std::to_string(d), archive(version, x.size(), {block}), x);
        }
        const Bytes seq32 = words(100, 4, 0xFFFFFFF0u, 1);
        decode_seed(dir, v + "mode255",
                    archive(version, seq32.size(), {{255, gen_payload(4, 0xFFFFFFF0u, 1, 100)}}), seq32);
        // Several blocks, the last restoring more than is still needed, then bytes that are never read.
        Bytes joined = seq32;
        append(joined, plain);
        joined.resize(joined.size() - 100);
        Bytes seed =
            archive(version, joined.size(),
                    {{255, gen_payload(4, 0xFFFFFFF0u, 1, 100)}, {2, zomu_core::xz_c(byte_delta(plain, 2))}});
        append(seed, ByteView(Bytes{0xFF, 0xFF, 0xFF}));
        decode_seed(dir, v + "blocks", seed, joined);
        decode_seed(dir, v + "empty", archive(version, 0, {}), {});
    }

    const Bytes seq64 = words(60, 8, 1ull << 40, 3);
    decode_seed(dir, "v2-mode254", archive(2, seq64.size(), {{254, gen_payload(8, 1ull << 40, 3, 60)}}),
                seq64);
    const Bytes counters = words(200, 8, 7, 0x0101010101);
    decode_seed(dir, "v2-mode100",
                archive(2, counters.size(), {{100, zomu_core::xz_c(word_delta(counters))}}), counters);

    const Bytes wav = wav_content();
    const auto pcm = zomu_core::wav_payload(wav);
    if (!pcm) throw SeedError("wav_payload refused the seed WAV file");
    decode_seed(dir, "v2-mode160", zomu_core::wrap_whole(zomu_core::MODE_PCM16, *pcm, wav.size()), wav);
    const Bytes elf = elf_content();
    const auto x86 = zomu_core::x86_payload(elf);
    if (!x86) throw SeedError("x86_payload refused the seed executable");
    decode_seed(dir, "v2-mode176", zomu_core::wrap_whole(zomu_core::MODE_X86, *x86, elf.size()), elf);

    // What the encoder itself writes.
    for (const auto& [name, content] : {std::pair{"encoded-text", plain},
                                        {"encoded-wav", wav},
                                        {"encoded-elf", elf},
                                        {"encoded-zeros", Bytes(4096)}}) {
        decode_seed(dir, name, zomu_core::encode(content), content);
    }
}

Bytes with_selector(std::uint8_t path, ByteView content) {
    Bytes out{path};
    append(out, content);
    return out;
}

void roundtrip_seeds(const fs::path& dir) {
    write_seed(dir, "plain-empty", with_selector(0, {}));
    write_seed(dir, "plain-text", with_selector(0, text(2000)));
    write_seed(dir, "plain-zeros", with_selector(0, Bytes(64)));
    write_seed(dir, "plain-words32", with_selector(0, words(64, 4, 1, 1)));
    write_seed(dir, "plain-words64", with_selector(0, words(64, 8, 1, 1)));
    write_seed(dir, "plain-strided", with_selector(0, strided(1000, 3)));
    write_seed(dir, "plain-noise", with_selector(0, noise(500, 9)));
    Bytes wav = with_selector(1, WAV_SHAPE);
    append(wav, pcm_samples(200));
    write_seed(dir, "wav-stereo", wav);
    Bytes odd = with_selector(1, Bytes{0, 0x0F});  // mono, odd size, overstated, LIST before and after
    append(odd, pcm_samples(40));
    write_seed(dir, "wav-mono-odd", odd);
    write_seed(dir, "elf-code", with_selector(2, x86_code(1500)));
}

void bundle_seeds(const fs::path& dir) {
    using zomu_core::BundleEntry;
    const std::vector<BundleEntry> folder = {
        {"photos", {}, true},
        {"photos/a.txt", {'h', 'i'}, false},
        {"photos/sub", {}, true},
        {"photos/sub/\xC3\xBC.bin", noise(40, 2), false},
    };
    write_seed(dir, "folder", zomu_core::pack(folder));
    write_seed(dir, "empty", zomu_core::pack({}));
    const std::vector<BundleEntry> one = {{"a.txt", {'h', 'i'}, false}};
    write_seed(dir, "one-file", zomu_core::pack(one));
}

// The bytes after a bundle's signature for `members` (path, folder or not), each file holding its own
// path as data. Written by hand, so that paths that pack refuses (NUL) can be seeds too.
Bytes bundle_entries(const std::vector<std::pair<std::string, bool>>& members) {
    Bytes out;
    zomu_core::put_u32_le(out, static_cast<std::uint32_t>(members.size()));
    for (const auto& [path, is_dir] : members) {
        zomu_core::put_u16_le(out, static_cast<std::uint16_t>(path.size()));
        append(out, path);
        out.push_back(is_dir ? 1 : 0);
        zomu_core::put_u64_le(out, is_dir ? 0 : path.size());
        if (!is_dir) append(out, path);
    }
    return out;
}

// The restore target's seeds: the entries of hostile bundles (climbs out of the output folder, absolute
// paths, "\" separators, NUL bytes, members of one name, files and folders of one name), and plain ones.
void restore_seeds(const fs::path& dir) {
    // Two climbs reach the sandbox's own victim; six climb to the root, which is read-only when fuzzing.
    std::string near_climb, far_climb;
    for (int i = 0; i < 2; ++i) near_climb += std::string_view("..\0/", 4);
    for (int i = 0; i < 6; ++i) far_climb += std::string_view("..\0/", 4);
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, bool>>>> seeds = {
        {"folder",
         {{"photos", true}, {"photos/a.txt", false}, {"photos/sub", true}, {"photos/sub/b", false}}},
        {"climbs",
         {{"a/../../b", false},
          {"/etc/x", false},
          {".\\c", false},
          {"../..", false},
          {"/./\\", true},
          {"only/folder", true},
          {"d\\e/../f", false}}},
        {"victim",
         {{"../victim.txt", false},
          {"../../victim.txt", false},
          {"..\\..\\victim.txt", false},
          {"link-to-home/docs/notes.txt", false},
          {"../link-to-home/../victim.txt", false}}},
        {"nul",
         {{"photos", true},
          {near_climb + "victim.txt", false},
          {far_climb + "victim.txt", false},
          {std::string("a\0b.txt", 7), false},
          {std::string("x\0y", 3), true},
          {std::string("x\0y/z", 5), false}}},
        {"namesakes",
         {{"notes.txt", false},
          {"notes.txt", false},
          {".bashrc", false},
          {".bashrc", false},
          {"photos", true},
          {"photos/a.jpg", false},
          {"photos", true},
          {"photos/a.jpg", false}}},
        {"file-then-folder", {{"notes", false}, {"notes", true}, {"notes/in.txt", false}}},
        {"folder-then-file", {{"notes", true}, {"notes/in.txt", false}, {"notes", false}}},
        {"renamed-folder",
         {{"p", true},
          {"p/s", true},
          {"p/s/f", false},
          {"p", true},
          {"p/s", true},
          {"p/s/f", false},
          {"p/t", false}}},
        {"empty", {}},
    };
    for (const auto& [name, members] : seeds) write_seed(dir, name, bundle_entries(members));
}

void unlock_seeds(const fs::path& dir) {
    const Bytes salt_and_nonce = noise(zomu_core::SALT_LEN + zomu_core::NONCE_LEN, 21);
    const Bytes archive = zomu_core::encode(text(500));
    // Locked files that open with the harness's password, one with an empty archive inside.
    write_seed(dir, "locked", with_selector(0, zomu_fuzz::lock_quickly(archive, "password", salt_and_nonce)));
    write_seed(dir, "locked-empty",
               with_selector(0, zomu_fuzz::lock_quickly({}, "password", salt_and_nonce)));
    // Too short to be locked, and locked but too short to hold a tag.
    const Bytes empty = zomu_fuzz::lock_quickly({}, "password", salt_and_nonce);
    write_seed(dir, "short", with_selector(0, ByteView(empty).first(zomu_core::LOCK_HEADER_LEN - 1)));
    write_seed(dir, "no-tag", with_selector(0, ByteView(empty).first(empty.size() - 1)));
    // Round trips: password, byte position, random source output, archive.
    Bytes trip = with_selector(1, Bytes{'p', 'w', '\\', 'x'});
    append(trip, ByteView(Bytes{0, 0, 0, 40}));
    append(trip, salt_and_nonce);
    append(trip, archive);
    write_seed(dir, "round-trip", trip);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: fuzz_seeds OUT\n", stderr);
        return 2;
    }
    try {
        const fs::path out = argv[1];
        decode_seeds(out / "decode");
        roundtrip_seeds(out / "roundtrip");
        bundle_seeds(out / "bundle");
        unlock_seeds(out / "unlock");
        restore_seeds(out / "restore");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
