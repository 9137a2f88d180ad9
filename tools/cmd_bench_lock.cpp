// bench-lock: the cost of the bundle format and the password lock on buffers of a given size.
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lock.h"
#include "timing.h"
#include "tool.h"

namespace zomu_tool {
namespace {

using zomu_core::Bytes;

// Times packing, key derivation, sealing and the full encrypt and decrypt on generated data, then
// repeats the whole set under different allocator settings. Each step feeds the next: the packed
// bundle is unpacked, the sealed buffer opened and the locked archive decrypted. The round trips
// are checked outside the timed calls, and a mismatch ends the command with an error.
constexpr int REPEATS = 3;
constexpr std::size_t BENCH_ENTRIES = 64;
constexpr double MIB = 1024.0 * 1024.0;

Timing minus(Timing a, Timing b) {
    return {a.cpu - b.cpu, a.wall - b.wall};
}

// The fixed seed gives the same bytes on every run, so timings compare like with like. Only whole
// 8-byte words are filled: with a size of 20, bytes 16 to 19 stay zero.
Bytes noise(std::size_t size) {
    std::mt19937_64 rng(42);
    Bytes out(size);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = rng();
        std::copy_n(reinterpret_cast<const std::uint8_t*>(&v), 8, out.data() + i);
    }
    return out;
}

void report(const char* what, Timing t, std::size_t bytes) {
    std::printf("%-32s %7.3f s wall %7.3f s cpu", what, t.wall, t.cpu);
    // Zero marks a step whose time should not be read as a rate, and also avoids printing one for
    // empty buffers. Rates use decimal gigabytes although sizes are given in MiB: 256 MiB is 0.268
    // GB, so 0.5 s prints as 0.54 GB/s.
    if (bytes != 0) {
        const double gb = static_cast<double>(bytes) / 1e9;
        std::printf("  %6.2f GB/s wall %6.2f GB/s cpu", gb / t.wall, gb / t.cpu);
    }
    std::printf("\n");
}

void bench_bundle(std::size_t size) {
    const Bytes data = noise(size / BENCH_ENTRIES);
    std::vector<zomu_core::BundleEntry> entries;
    for (std::size_t i = 0; i < BENCH_ENTRIES; ++i)
        entries.push_back({"folder/file-" + std::to_string(i), data, false});
    // Recomputed from the entries because the division above rounds down. 256 MiB gives 64 entries
    // of 4 MiB.
    const std::size_t total = data.size() * BENCH_ENTRIES;
    Bytes bundle;
    report("pack", best_of(REPEATS, [&] { bundle = zomu_core::pack(entries); }), total);
    std::optional<std::vector<zomu_core::BundleEntry>> back;
    report("unpack", best_of(REPEATS, [&] { back = zomu_core::unpack(bundle); }), total);
    if (!back || back->size() != BENCH_ENTRIES) throw ToolError("unpack did not give the entries back");
}

void bench_lock(std::size_t size) {
    const Bytes archive = noise(size);
    const std::array<std::uint8_t, zomu_core::SALT_LEN> salt{};
    const Timing derive = best_of(REPEATS, [&] { zomu_core::derive_key("password", salt); });
    report("derive_key (600,000 iter.)", derive, 0);

    const zomu_core::Key key = zomu_core::derive_key("password", salt);
    const Bytes nonce(zomu_core::NONCE_LEN, 7);
    // gcm_seal gets only a raw pointer, so the room for the tag must be allocated beforehand.
    Bytes sealed(archive.size() + zomu_core::TAG_LEN);
    report("aes-256-gcm seal",
           best_of(REPEATS, [&] { zomu_core::gcm_seal(key, nonce, archive, sealed.data()); }), size);
    report("aes-256-gcm open", best_of(REPEATS, [&] { (void)zomu_core::gcm_open(key, nonce, sealed); }),
           size);

    Bytes locked;
    const Timing enc = best_of(REPEATS, [&] { locked = zomu_core::encrypt(archive, "password"); });
    report("encrypt", enc, 0);
    // Both times are the best of separate runs, so the difference is an estimate and gets noisy
    // when key derivation dominates.
    report("  encrypt less one derive_key", minus(enc, derive), size);
    zomu_core::Result<Bytes> opened;
    const Timing dec = best_of(REPEATS, [&] { opened = zomu_core::decrypt(locked, "password"); });
    report("decrypt", dec, 0);
    report("  decrypt less one derive_key", minus(dec, derive), size);
    if (!std::holds_alternative<Bytes>(opened) || std::get<Bytes>(opened) != archive) {
        throw ToolError("decrypt did not give the archive back");
    }
}

int run_bench_lock(Args args) {
    if (args.size() > 1) throw usage_error();
    const std::size_t mib = args.empty() ? 256 : std::stoul(args[0]);
    const std::size_t size = mib * static_cast<std::size_t>(MIB);
    std::printf("buffers of %zu MiB, best of %d runs\n", mib, REPEATS);
    std::printf("\n-- fresh memory: every large buffer is newly mapped, as in one job of the program\n");
    // The fresh-memory pass must come first, since the mallopt settings below apply to the whole
    // process from then on.
    bench_bundle(size);
    bench_lock(size);
    // Large blocks from the heap instead of their own mappings, and freed memory kept: repeated runs then
    // reuse pages already touched, which isolates the code from the cost of first-touch page faults.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    std::printf("\n-- reused memory: freed pages kept by the allocator and touched again\n");
    bench_bundle(size);
    bench_lock(size);
    return 0;
}

// The initializer runs during static initialization, which registers the command before main looks
// at it.
const bool registered = register_command({"bench-lock", "[MIB]", run_bench_lock});

}  // namespace
}  // namespace zomu_tool
