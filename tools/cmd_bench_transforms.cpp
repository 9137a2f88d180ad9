// Throughput of the whole-file transforms without their xz passes, and the memory the audio encoder holds.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "fresh_buffer.h"
#include "pcm16.h"
#include "timing.h"
#include "tool.h"
#include "x86.h"

namespace zomu_tool {
namespace {

using zomu_core::Bytes;
using zomu_core::ByteView;

constexpr int ROUNDS = 5;  // the best of these is reported, to keep noise from other processes out
constexpr double MB = 1e6;

// The fastest of ROUNDS runs of `work`, counting the CPU time of the whole process.
Timing best_run(const std::function<void()>& work) {
    return best_of(ROUNDS, work, CpuClock::PROCESS);
}

void report(const std::string& path, const char* what, std::size_t bytes, Timing t) {
    std::printf("%-40s %-12s %11zu bytes %8.1f MB/s wall %8.1f MB/s cpu\n", path.c_str(), what, bytes,
                bytes / MB / t.wall, bytes / MB / t.cpu);
}

void bench_pcm16(const std::string& path, ByteView data, const zomu_core::Pcm16Layout& layout) {
    const ByteView samples = data.subspan(layout.head_len, 2 * layout.channels * layout.frames);
    zomu_core::Pcm16Planes split;
    report(path, "pcm16 split", samples.size(),
           best_run([&] { split = zomu_core::split_pcm16(samples, layout.channels, layout.frames); }));
    // A new output buffer each round, as restoring makes one.
    Bytes joined;
    report(path, "pcm16 join", samples.size(), best_run([&] {
               joined = zomu_core::fresh_buffer(samples.size());
               zomu_core::join_pcm16(split.planes, split.orders, layout.frames, joined.data());
           }));
    if (!std::equal(joined.begin(), joined.end(), samples.begin())) throw ToolError(path + ": join differs");
}

void bench_x86(const std::string& path, ByteView data) {
    std::optional<zomu_core::X86Split> split;
    report(path, "x86 split", data.size(), best_run([&] { split = zomu_core::x86_split(data); }));
    if (!split) throw ToolError(path + ": too large for the split");
    Bytes joined;
    report(path, "x86 join", data.size(),
           best_run([&] { joined = zomu_core::x86_join(split->code, split->side); }));
    if (!std::equal(joined.begin(), joined.end(), data.begin(), data.end())) {
        throw ToolError(path + ": join differs");
    }
}

// Each file is timed with the audio transform when it is a 16-bit PCM WAV file, else with the x86 one. With
// --warm, freed memory stays with the allocator, so that every round after the first writes to pages that
// are already mapped: that measures the code rather than the first touch of fresh pages, which is slow on
// some virtual machines.
int run_bench_transforms(Args args) {
    if (!args.empty() && args[0] == "--warm") {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
        args = args.subspan(1);
    }
    if (args.empty()) throw usage_error();
    for (const std::string& path : args) {
        const Bytes data = read_file(path);
        if (const auto layout = zomu_core::find_pcm16(data)) {
            bench_pcm16(path, data, *layout);
        } else {
            bench_x86(path, data);
        }
    }
    return 0;
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Peak memory of wav_payload, xz pass included, against the file's sample data.
int run_bench_wav_memory(Args args) {
    expect_args(args, 1);
    const Bytes data = read_file(args[0]);
    const auto layout = zomu_core::find_pcm16(data);
    if (!layout) throw ToolError(args[0] + ": not a 16-bit PCM WAV file");
    const double sample_mb = 2.0 * layout->channels * layout->frames / MB;
    const double before_mb = peak_rss_kib() * 1024.0 / MB;
    std::optional<Bytes> payload;
    const double seconds = measure([&] { payload = zomu_core::wav_payload(data); }).wall;
    const double peak_mb = peak_rss_kib() * 1024.0 / MB;
    std::printf(
        "sample data %.1f MB, file read %.1f MB peak, wav_payload peak %.1f MB (%.2f × the samples), "
        "payload %zu bytes, %.1f s\n",
        sample_mb, before_mb, peak_mb, peak_mb / sample_mb, payload ? payload->size() : 0, seconds);
    return 0;
}

const bool registered = register_command({"bench-transforms", "[--warm] FILE...", run_bench_transforms}) &&
                        register_command({"bench-wav-memory", "WAV", run_bench_wav_memory});

}  // namespace
}  // namespace zomu_tool
