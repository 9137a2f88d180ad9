// The real restore job writing to a real disk. The input becomes the entries of a bundle (the bytes after
// its signature, as they stand) inside a valid archive, so that mutations reach the members' writer instead
// of stopping at the decoder's checks; the job restores that archive into a fresh output folder inside a
// sandbox folder. What must hold:
// - nothing of the sandbox outside the output folder is created, removed or changed (every entry compared
//   by kind, size and a hash of its content, or its link's target, before and after);
// - no restore fails with "extract error: Read-only file system": scripts/fuzz.sh runs this target with
//   only its own folders writable (bubblewrap), so that text means a write aimed outside the sandbox;
// - a restore that succeeds with "N files in …" has at least N files on disk in its output folder.
//
// The sandbox is $ZOMU_FUZZ_SANDBOX, made and filled when the target starts.
#include <lzma.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_support.h"
#include "jobs/job.h"
#include "jobs/job_phases.h"
#include "le.h"
#include "zomu_core.h"

namespace {

namespace fs = std::filesystem;
using zomu_core::Bytes;
using zomu_fuzz::require;

constexpr std::string_view SIGNATURE{"\0ZOMUBUNDLE1\0", 13};
// Larger inputs only slow the target down: the members' writer is reached by the fields, not the data.
constexpr std::size_t LARGEST_INPUT = 1 << 16;

fs::path sandbox;
fs::path archive_path;  // sandbox/in/x.zomu
fs::path restored;      // sandbox/in/x: where content that is no bundle goes
fs::path out_folder;    // sandbox/in/x_files
std::map<std::string, std::string> before;

// A 64-bit FNV-1a hash, enough to tell a changed file from an unchanged one.
std::uint64_t hash_of(const std::string& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string content_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry of the sandbox but the job's own outputs: path → kind, size and content hash (or link target).
std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(sandbox, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        if (p == out_folder || p == restored || p == archive_path) {
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        require(::lstat(p.c_str(), &st) == 0, "a sandbox entry can be looked at");
        std::string what = std::to_string(st.st_mode & S_IFMT) + " " + std::to_string(st.st_size);
        if (S_ISREG(st.st_mode)) what += " " + std::to_string(hash_of(content_of(p)));
        if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(p).string();
        out[p.string()] = what;
    }
    return out;
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    require(static_cast<bool>(out), "the sandbox can be written");
}

// Files and links that a hostile bundle would like to reach, all outside the output folder.
void fill_sandbox() {
    const char* dir = std::getenv("ZOMU_FUZZ_SANDBOX");
    if (dir == nullptr || *dir == '\0') {
        std::fputs("fuzz_restore: set ZOMU_FUZZ_SANDBOX to a folder it may fill\n", stderr);
        std::exit(2);
    }
    sandbox = fs::absolute(dir);
    fs::remove_all(sandbox);
    fs::create_directories(sandbox / "in");
    fs::create_directories(sandbox / "home" / "docs");
    write_file(sandbox / "victim.txt", "must stay as it is");
    write_file(sandbox / "in" / "beside.txt", "beside the archive");
    write_file(sandbox / "home" / "docs" / "notes.txt", "notes");
    fs::create_symlink("../victim.txt", sandbox / "home" / "link-to-victim");
    fs::create_directory_symlink("../home", sandbox / "in" / "link-to-home");
    archive_path = sandbox / "in" / "x.zomu";
    restored = sandbox / "in" / "x";
    out_folder = sandbox / "in" / "x_files";
    before = snapshot();
}

// One xz stream of `content`, made with the smallest preset: any valid stream restores the same bytes.
Bytes xz_of(const Bytes& content) {
    Bytes out(lzma_stream_buffer_bound(content.size()));
    std::size_t used = 0;
    const lzma_ret ret = lzma_easy_buffer_encode(0, LZMA_CHECK_CRC64, nullptr, content.data(), content.size(),
                                                 out.data(), &used, out.size());
    require(ret == LZMA_OK, "xz encodes the bundle");
    out.resize(used);
    return out;
}

// A version-2 archive of one xz block holding `content`.
Bytes archive_of(const Bytes& content) {
    const Bytes payload = xz_of(content);
    Bytes out{'Z', 'O', 'M', 'U', 2};
    zomu_core::put_u64_le(out, content.size());
    out.push_back(zomu_core::MODE_XZ);
    zomu_core::put_u32_le(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::uint64_t files_below(const fs::path& folder) {
    std::uint64_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file() && !it->is_symlink()) ++n;
    }
    return n;
}

// The count N of a bundle restore's "N files in …".
std::uint64_t files_reported(const std::string& saved) {
    return std::strtoull(saved.c_str(), nullptr, 10);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fill_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > LARGEST_INPUT) return 0;
    Bytes bundle(SIGNATURE.begin(), SIGNATURE.end());
    bundle.insert(bundle.end(), data, data + size);
    const Bytes archive = archive_of(bundle);
    write_file(archive_path, std::string(archive.begin(), archive.end()));

    zomu_gui::JobControl control;
    zomu_gui::publish_progress = false;  // the fuzzer reads no progress
    const zomu_gui::JobOutcome outcome =
        zomu_gui::run_job({{archive_path.string()}, false, false, ""}, control);

    if (const auto* failure = std::get_if<zomu_core::Failure>(&outcome)) {
        require(failure->message != "extract error: " + std::string(std::strerror(EROFS)) &&
                    failure->message != "write error: " + std::string(std::strerror(EROFS)),
                "no restore writes outside its sandbox");
    }
    if (const auto* ok = std::get_if<zomu_gui::JobOk>(&outcome);
        ok != nullptr && ok->saved.find(" files in ") != std::string::npos) {
        require(files_below(out_folder) >= files_reported(ok->saved),
                "every file a success counts is on disk");
    }
    require(snapshot() == before, "nothing outside the output folder is created or changed");

    std::error_code ec;
    fs::remove_all(out_folder, ec);
    fs::remove(restored, ec);
    return 0;
}
