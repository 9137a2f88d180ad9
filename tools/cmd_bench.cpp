// Codec benchmarks (not tests): encode against the liblzma floor, decode against the xz command, and the
// throughput of the inverse transforms. Times are medians of interleaved runs; both thread CPU time and
// wall time are printed, since the machines are shared.
#include <fcntl.h>
#include <lzma.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "container.h"
#include "delta.h"
#include "encode.h"
#include "gen.h"
#include "le.h"
#include "pcm16.h"
#include "timing.h"
#include "tool.h"
#include "x86.h"
#include "xz.h"

// Times the codec on given files and its inverse transforms on synthetic data, and prints the
// medians as Markdown table rows. For a file, each run takes encode, a liblzma-only floor, the
// encoder's remaining work, two decodes and an external xz process in turn, so that a burst of
// load on the machine spreads over the series. The floor must come first among the derived
// measurements: the plain xz streams it leaves are what the own-work pass copies and what the
// mode-0 archive and the temporary file for xz are built from. The inverse benchmark times xz
// decoding separately and subtracts it from whole-payload restores.
extern char** environ;

namespace zomu_tool {
namespace {

using zomu_core::Bytes;
using zomu_core::ByteView;

// Takes its vector by value so that sorting leaves the caller's series in run order, which the
// per-run subtraction in run_bench_inverse depends on. An even count gives the upper middle value:
// 1, 2, 3, 4 yields 3. An empty series yields 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Entry i of cpu and of wall belong to the same run. The two medians are taken independently, so
// the pair that med returns may come from different runs.
struct Series {
    std::vector<double> cpu, wall;
    void add(Timing s) {
        cpu.push_back(s.cpu);
        wall.push_back(s.wall);
    }
    Timing med() const { return {median(cpu), median(wall)}; }
};

// Runs `xz -dc -T1 path` with its output thrown away; CPU time is the child's user + system time.
Timing time_xz_decompress(const std::string& path) {
    // The redirection applies in the child only; the benchmark's own stdout keeps carrying the
    // table.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // argv needs writable char pointers, so the arguments live in named strings that outlast the
    // spawn call.
    std::string a0 = "xz", a1 = "-dc", a2 = "-T1", a3 = path;
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    // The wall clock starts before the spawn, so wall time includes process start-up, which weighs
    // most on small files.
    const double w0 = wall_seconds();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xz", &actions, nullptr, argv, environ) != 0) throw ToolError("cannot start xz");
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // wait4 reaps this child and returns its usage alone; RUSAGE_CHILDREN would add up the
    // children of earlier runs.
    wait4(pid, &status, 0, &usage);
    const double wall = wall_seconds() - w0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw ToolError("xz -dc failed on " + path);
    const auto secs = [](timeval t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return {secs(usage.ru_utime) + secs(usage.ru_stime), wall};
}

// The xz passes the encoder must make on one chunk, done by liblzma alone into a buffer of the bound size.
// Transforms are made before the clock starts; only liblzma is timed.
struct FloorChunk {
    Bytes plain;  // the plain xz stream, kept to build the mode-0 archive
};

// Runs an initialised liblzma encoder over `in` as the xz stage must (input in pieces of 8192 bytes), into
// an output buffer sized to liblzma's bound before the clock starts.
void run_encoder(lzma_stream& strm, ByteView in, Bytes& out) {
    // Input is handed over one piece at a time, and LZMA_FINISH is passed only once the last piece
    // is used up; from then on the condition stays true, as liblzma requires. For 20000 bytes the
    // pieces are 8192, 8192 and 3616, then finishing calls without input. Empty input starts with
    // LZMA_FINISH.
    constexpr std::size_t PIECE = 8192;
    std::size_t fed = 0;
    strm.next_out = out.data();
    strm.avail_out = out.size();
    for (;;) {
        if (strm.avail_in == 0 && fed < in.size()) {
            strm.next_in = in.data() + fed;
            strm.avail_in = std::min(PIECE, in.size() - fed);
            fed += strm.avail_in;
        }
        const lzma_ret ret =
            lzma_code(&strm, fed == in.size() && strm.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
        if (ret == LZMA_STREAM_END) break;
        if (ret != LZMA_OK) throw ToolError("liblzma encoder failed");
    }
    // avail_out is the unused tail of the buffer, so this cuts it to the bytes written. Both this
    // and lzma_end run inside the caller's timer.
    out.resize(out.size() - strm.avail_out);
    lzma_end(&strm);
}

// Compresses one buffer at preset 6 and returns the time of encoder set-up, coding and teardown.
// The output is allocated and zeroed before the timer starts, so touching its pages is not charged
// to liblzma.
Timing floor_pass(ByteView in, Bytes& out, bool x86) {
    out.assign(lzma_stream_buffer_bound(in.size()), 0);
    return measure([&] {
        lzma_stream strm = LZMA_STREAM_INIT;
        if (x86) {
            lzma_options_lzma lzma2{};
            lzma_lzma_preset(&lzma2, 6);
            // The chain runs in order: the x86 filter feeds LZMA2, which has to be last, and
            // LZMA_VLI_UNKNOWN ends the list.
            const lzma_filter filters[] = {
                {LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
            if (lzma_stream_encoder(&strm, filters, LZMA_CHECK_NONE) != LZMA_OK)
                throw ToolError("x86 encoder");
        } else if (lzma_easy_encoder(&strm, 6, LZMA_CHECK_CRC64) != LZMA_OK) {
            throw ToolError("easy encoder");
        }
        run_encoder(strm, in, out);
    });
}

// One floor run over the whole input; returns the timed liblzma part and fills the plain streams.
Timing floor_run(ByteView input, std::vector<Bytes>& plain_streams) {
    // Decided once from the whole input, so that chunks after the first, which do not hold the
    // start of the file, get the x86 pass too.
    const bool executable = zomu_core::is_executable(input);
    plain_streams.clear();
    Timing total;
    Bytes transformed, scratch;
    for (std::size_t at = 0; at < input.size(); at += zomu_core::CHUNK_SIZE) {
        const ByteView chunk = input.subspan(at, std::min(zomu_core::CHUNK_SIZE, input.size() - at));
        Bytes plain;
        auto add = [&](Timing s) {
            total.cpu += s.cpu;
            total.wall += s.wall;
        };
        add(floor_pass(chunk, plain, false));
        if (executable) add(floor_pass(chunk, scratch, true));
        transformed.resize(chunk.size());
        // The word delta needs a whole number of 8-byte words. A final chunk of 1001 bytes skips
        // this pass, leaving the plain and byte-delta ones, plus x86 for an executable.
        if (chunk.size() % 8 == 0) {
            zomu_core::delta_words_to(chunk, transformed.data());
            add(floor_pass(transformed, scratch, false));
        }
        zomu_core::delta_bytes_to(chunk, zomu_core::choose_stride(chunk), transformed.data());
        add(floor_pass(transformed, scratch, false));
        // One stream per chunk, in chunk order: own_work_run indexes the list by chunk number, and
        // bench_file joins it in this order. The other passes' output in scratch is overwritten.
        plain_streams.push_back(std::move(plain));
    }
    return total;
}

// The encoder's own work besides liblzma, step for step as the chunk loop does it: the run tests, the two
// transforms into a fresh chunk-sized buffer, the entropy sampling, and copying the kept payload into an
// output reserved at its bound.
Timing own_work_run(ByteView input, const std::vector<Bytes>& kept) {
    Bytes out;
    return measure([&] {
        // Reserving the bound up front keeps reallocation out of the figure. For an input of
        // 1048576 bytes the slack is 16384 + 1024 bytes on top of the header.
        out.reserve(zomu_core::HEADER_SIZE + input.size() + input.size() / 64 + 1024);
        zomu_core::put_header(out, input.size());
        std::size_t index = 0;
        for (std::size_t at = 0; at < input.size(); at += zomu_core::CHUNK_SIZE, ++index) {
            const ByteView chunk = input.subspan(at, std::min(zomu_core::CHUNK_SIZE, input.size() - at));
            const bool run32 = zomu_core::gen32_run(chunk).has_value();
            const bool run64 = zomu_core::gen64_run(chunk).has_value();
            Bytes transformed(chunk.size());
            if (chunk.size() % 8 == 0) zomu_core::delta_words_to(chunk, transformed.data());
            zomu_core::delta_bytes_to(chunk, zomu_core::choose_stride(chunk), transformed.data());
            // The sum of the two run tests, 0 to 2, becomes the mode byte merely so that their
            // results are used; this output is discarded and never decoded. kept must hold a
            // stream for each chunk of the same input.
            zomu_core::put_block(out, static_cast<std::uint8_t>(run32 + run64), kept[index]);
        }
    });
}

// Lists the block modes in archive order by hopping from frame to frame, ending at the first one
// frame_block does not accept. Offsets count from the end of the header, so the archive must hold
// at least a full header.
std::string modes_of(ByteView archive) {
    const ByteView blocks = archive.subspan(zomu_core::HEADER_SIZE);
    std::string modes;
    for (std::size_t at = 0; at < blocks.size();) {
        const auto block = zomu_core::frame_block(blocks, at);
        if (!block) break;
        if (!modes.empty()) modes += ' ';
        modes += std::to_string(block->mode);
        at = block->next;
    }
    return modes.empty() ? "-" : modes;
}

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process id keeps benchmarks that run side by side from overwriting each other's file.
std::string temp_path(const std::string& name) {
    return "/tmp/zomu-bench-" + std::to_string(getpid()) + "-" + name;
}

// Prints one row for the file. A round trip that does not give back the input throws, so no
// timings are shown for a wrong result.
void bench_file(const std::string& path, int runs) {
    const Bytes input = read_file(path);
    Series encode_t, floor_t, own_t, decode_t, mode0_t, xz_t;
    Bytes archive;
    Bytes mode0;
    const std::string xz_file = temp_path("plain.xz");
    for (int r = 0; r < runs; ++r) {
        encode_t.add(measure([&] { archive = zomu_core::encode(input); }));
        std::vector<Bytes> streams;
        floor_t.add(floor_run(input, streams));
        own_t.add(own_work_run(input, streams));
        // Built in the first run and reused by the later ones. Both forms hold the same streams:
        // as untransformed blocks for decode, and back to back for xz, which decodes concatenated
        // streams in sequence. That makes mode-0 against xz a like-for-like comparison.
        if (r == 0) {
            mode0.clear();
            zomu_core::put_header(mode0, input.size());
            Bytes concatenated;
            for (const Bytes& s : streams) {
                zomu_core::put_block(mode0, zomu_core::MODE_XZ, s);
                concatenated.insert(concatenated.end(), s.begin(), s.end());
            }
            write_file(xz_file, concatenated);
        }
        Bytes restored;
        decode_t.add(measure([&] { restored = zomu_core::decode(archive); }));
        if (restored != input) throw ToolError("round trip failed for " + path);
        mode0_t.add(measure([&] { restored = zomu_core::decode(mode0); }));
        if (restored != input) throw ToolError("mode-0 round trip failed for " + path);
        // An empty input has no chunks and so no stream to time; the series stays empty, and its
        // median and ratio print as 0.
        if (!input.empty()) xz_t.add(time_xz_decompress(xz_file));
    }
    std::remove(xz_file.c_str());
    const Timing e = encode_t.med(), f = floor_t.med(), o = own_t.med(), d = decode_t.med(),
                 m = mode0_t.med(), x = xz_t.med();
    std::string modes = modes_of(archive);
    // 37 characters plus three dots keep the column at 40.
    if (modes.size() > 40) modes = modes.substr(0, 37) + "...";
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    // The values must stay in the column order of the header that run_bench prints. Own work is
    // also given as a share of the floor: 0.05 s against 2 s shows as 2.50 %.
    std::printf(
        "| %s | %zu | %zu | %s | %.3f / %.3f | %.3f / %.3f | %.3f | %.4f (%.2f %%) | %.3f / %.3f | "
        "%.3f / %.3f | %.3f / %.3f | %.3f |\n",
        base_name(path).c_str(), input.size(), archive.size(), modes.c_str(), e.cpu, e.wall, f.cpu, f.wall,
        ratio(e.cpu, f.cpu), o.cpu, 100 * ratio(o.cpu, f.cpu), d.cpu, d.wall, m.cpu, m.wall, x.cpu, x.wall,
        ratio(m.cpu, x.cpu));
    // Shows each row as soon as its file is done, even when stdout is a pipe or a file.
    std::fflush(stdout);
}

int run_bench(Args args) {
    int runs = 3;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The option may stand anywhere among the files. A value that is no number reads as 0 and
        // is raised to 1; a trailing --runs without a value is taken as a file name.
        if (args[i] == "--runs" && i + 1 < args.size())
            runs = std::max(1, std::atoi(args[++i].c_str()));
        else
            files.push_back(args[i]);
    }
    if (files.empty()) throw usage_error();
    std::printf("Medians of %d interleaved runs; times in seconds as thread CPU / wall.\n\n", runs);
    std::printf(
        "| file | size | archive | modes | encode | floor | enc/floor (CPU) | own work (CPU, of floor) | "
        "decode | mode-0 decode | xz -dc | mode-0/xz (CPU) |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const std::string& f : files) bench_file(f, runs);
    return 0;
}

// --- inverse transforms ---------------------------------------------------------------------------------

constexpr std::size_t TRANSFORM_BYTES = 32 * 1024 * 1024;

Bytes pseudo_random(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    for (auto& b : out) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23 because the low bits of such a generator repeat after short periods.
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    return out;
}

// A mode-160 payload of two channels (orders 2 and 4) holding TRANSFORM_BYTES of samples.
Bytes pcm_payload() {
    // A frame is two channels of two bytes, so 32 MiB makes 8388608 frames.
    const std::uint32_t frames = TRANSFORM_BYTES / 4;
    Bytes p = {2};
    zomu_core::put_u32_le(p, frames);
    p.push_back(2);
    p.push_back(4);
    zomu_core::put_u32_le(p, 0);
    zomu_core::put_u32_le(p, 0);
    // All-zero planes compress to very little, which keeps the xz share of the restore small
    // beside the transform being measured.
    const Bytes planes = zomu_core::xz_c(Bytes(TRANSFORM_BYTES, 0));
    p.insert(p.end(), planes.begin(), planes.end());
    return p;
}

// A mode-176 payload whose code stream is TRANSFORM_BYTES of bytes with a call or jump every 16 bytes, half
// of them converted.
Bytes x86_payload_sample() {
    Bytes code(TRANSFORM_BYTES, 0x90);
    Bytes calls, jumps, bitmap;
    std::size_t bit = 0;
    for (std::size_t i = 0; i + 16 <= code.size(); i += 16, ++bit) {
        // Every third branch is a jump (0xE9), the rest are calls (0xE8).
        code[i] = (i / 16) % 3 == 0 ? 0xE9 : 0xE8;
        if (bit % 8 == 0) bitmap.push_back(0);
        // Each branch has a bitmap bit, lowest bit first, and the even-numbered ones are marked
        // converted, giving 0x55 for a full byte. Only those add a value to calls or jumps: branch
        // 0 puts 0 in jumps, branch 1 adds nothing, branch 2 (i = 32) puts 96 in calls.
        if (bit % 2 == 0) {
            bitmap.back() = static_cast<std::uint8_t>(bitmap.back() | (1u << (bit % 8)));
            zomu_core::put_u32_be(code[i] == 0xE8 ? calls : jumps, static_cast<std::uint32_t>(i * 3));
        }
    }
    Bytes side;
    zomu_core::put_u32_le(side, static_cast<std::uint32_t>(calls.size()));
    zomu_core::put_u32_le(side, static_cast<std::uint32_t>(jumps.size()));
    zomu_core::put_u32_le(side, static_cast<std::uint32_t>(bitmap.size()));
    for (const Bytes* part : {&calls, &jumps, &bitmap}) side.insert(side.end(), part->begin(), part->end());
    const Bytes z = zomu_core::xz_c(code), y = zomu_core::xz_c(side);
    Bytes p;
    // Only the code stream's length is stored; the side stream runs to the end of the payload.
    // run_bench_inverse splits the payload by the same rule.
    zomu_core::put_u32_le(p, static_cast<std::uint32_t>(z.size()));
    p.insert(p.end(), z.begin(), z.end());
    p.insert(p.end(), y.begin(), y.end());
    return p;
}

// Rates are in decimal gigabytes: 33554432 bytes in 0.01 s print as 3.36.
void report_rate(const char* name, std::size_t bytes, Series& s) {
    const Timing m = s.med();
    std::printf("| %s | %zu | %.2f | %.2f |\n", name, bytes, bytes / m.cpu / 1e9, bytes / m.wall / 1e9);
}

int run_bench_inverse(Args args) {
    int runs = 5;
    if (args.size() == 2 && args[0] == "--runs") runs = std::max(1, std::atoi(args[1].c_str()));
    // Measured before the allocator settings below change, since afterwards a buffer could reuse
    // mapped pages and the cost of fresh ones would not show.
    Series fresh;
    for (int r = 0; r < runs; ++r) fresh.add(measure([] { Bytes b(TRANSFORM_BYTES); }));
    // Freed memory stays with the process from here on, so that repeated runs reuse pages that are already
    // mapped: the figures show the transforms, not the cost of the first touch of fresh pages.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    // This threshold governs how much free memory at the top of the heap is kept before it goes
    // back to the system; 1 GiB is 32 times one buffer.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    std::printf(
        "Medians of %d runs, restored bytes per second (GB/s, CPU / wall), in memory that the process\n"
        "has touched before. For the whole-file modes, the time of the xz streams inside the payload\n"
        "(measured alongside) is subtracted. For scale: a fresh %zu MiB buffer costs %.1f ms CPU to\n"
        "allocate and zero on this machine.\n\n",
        runs, TRANSFORM_BYTES >> 20, fresh.med().cpu * 1e3);
    std::printf("| transform | bytes | GB/s CPU | GB/s wall |\n|---|---|---|---|\n");
    const Bytes data = pseudo_random(TRANSFORM_BYTES, 5);
    Bytes work;
    for (unsigned stride : {1u, 2u, 4u, 8u}) {
        Series s;
        for (int r = 0; r < runs; ++r) {
            // The inverse works in place, so each run needs the original bytes again. The copy
            // stays outside the timer and touches the pages beforehand.
            work = data;
            s.add(measure([&] { zomu_core::undelta_bytes(work.data(), work.size(), stride); }));
        }
        const std::string name = "byte delta, stride " + std::to_string(stride);
        report_rate(name.c_str(), data.size(), s);
    }
    Series words;
    for (int r = 0; r < runs; ++r) {
        work = data;
        words.add(measure([&] { zomu_core::undelta_words(work.data(), work.size()); }));
    }
    report_rate("word delta", data.size(), words);

    // Times a whole restore and, right after it, the decoding of the xz streams inside the same
    // payload, then takes the median of the per-run differences: 0.120 s less 0.050 s leaves 0.070
    // s for the transform. streams_only must decode exactly the streams that restore does, or the
    // difference is skewed.
    const auto whole = [&](const char* name, const Bytes& payload,
                           const std::function<Bytes(ByteView)>& restore,
                           const std::function<void()>& streams_only) {
        Series total, streams;
        std::size_t bytes = restore(payload).size();  // warm-up: the pages are touched once
        streams_only();
        for (int r = 0; r < runs; ++r) {
            total.add(measure([&] { bytes = restore(payload).size(); }));
            streams.add(measure(streams_only));
        }
        Series diff;
        for (std::size_t i = 0; i < total.cpu.size(); ++i) {
            diff.add({total.cpu[i] - streams.cpu[i], total.wall[i] - streams.wall[i]});
        }
        report_rate(name, bytes, diff);
    };
    const Bytes pcm = pcm_payload();
    // Skips the 15 bytes that pcm_payload writes before its xz stream; the two must change
    // together.
    const ByteView pcm_stream = ByteView(pcm).subspan(1 + 4 + 2 + 4 + 4);
    whole(
        "PCM16 (orders 2 and 4)", pcm, [](ByteView payload) { return zomu_core::restore_pcm16(payload); },
        [&] { (void)zomu_core::xz_d(pcm_stream); });
    const Bytes x86 = x86_payload_sample();
    // The stored length of the code stream, which starts at offset 4; the side stream follows at 4
    // + z.
    const std::size_t z = zomu_core::read_u32_le(x86, 0);
    whole(
        "x86 (a branch every 16 bytes)", x86,
        [](ByteView payload) { return zomu_core::restore_x86(payload); },
        [&] {
            (void)zomu_core::xz_d(ByteView(x86).subspan(4, z));
            (void)zomu_core::xz_d(ByteView(x86).subspan(4 + z));
        });
    return 0;
}

// The initialiser exists for its side effect, adding both commands to the tool during static
// initialisation. The && means the second is registered only if the first call returns true.
const bool registered = register_command({"bench", "[--runs N] FILE...", run_bench}) &&
                        register_command({"bench-inverse", "[--runs N]", run_bench_inverse});

}  // namespace
}  // namespace zomu_tool
