#pragma once
// Helpers for the job tests: scratch folders that another user may enter, running zomu-tool (also as an
// unprivileged user), and reading what a job left on disk.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace zomu_test {

namespace fs = std::filesystem;

inline constexpr int NOBODY = 65534;

inline bool running_as_root() {
    return ::geteuid() == 0;
}

inline std::string text_of(const fs::path& p) {
    const Bytes b = read_all(p);
    return std::string(b.begin(), b.end());
}

inline void write_text(const fs::path& p, const std::string& text) {
    write_all(p, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Every entry below `root` (relative, "/"-joined, sorted), folders marked with a trailing "/".
inline std::vector<std::string> tree_of(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = e.path().lexically_relative(root).generic_string();
        if (e.is_directory() && !e.is_symlink()) rel += "/";
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The fields printed by `zomu-tool job`, by name; "error" holds the failure text.
struct ToolRun {
    int status = -1;
    std::map<std::string, std::string> fields;
};

inline ToolRun parse_tool_output(const CommandResult& r) {
    ToolRun run{r.status, {}};
    std::size_t start = 0;
    while (start < r.out.size()) {
        std::size_t end = r.out.find('\n', start);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const std::size_t value = colon + 1 < line.size() ? colon + 2 : colon + 1;
            run.fields[line.substr(0, colon)] = line.substr(std::min(value, line.size()));
        }
        start = end + 1;
    }
    return run;
}

// Runs `zomu-tool job ARGS` in `cwd` through `prefix` (for example a setpriv or prlimit call), with
// standard error folded into the output so that "error: …" lines are seen.
inline ToolRun run_job_tool(const std::string& tool, const std::string& cwd, const std::string& args,
                            const std::string& prefix = "", const std::string& stdin_text = "") {
    std::string command = "cd " + quoted(cwd) + " && ";
    if (!stdin_text.empty()) command += "printf '%s\\n' " + quoted(stdin_text) + " | ";
    command += prefix + " " + quoted(tool) + " job " + args + " 2>&1";
    return parse_tool_output(run_command(command));
}

// A scratch folder that the unprivileged user can enter and read, holding its own copy of zomu-tool, so
// that the tool can run as that user wherever the build tree lives.
struct SharedScratch : ScratchDir {
    std::string tool;
    SharedScratch() {
        ::umask(022);  // what the tests create is readable by the other user unless a test says otherwise
        ::chmod(path.c_str(), 0755);
        tool = (path / "zomu-tool").string();
        fs::copy_file(ZOMU_TOOL, tool);
        ::chmod(tool.c_str(), 0755);
    }
    ~SharedScratch() {
        // Undo any mode that would stop the clean-up.
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(path, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0755);
        }
    }
};

// The command prefix that runs a program as the unprivileged user. As root (as in CI, where permissions
// would be ignored) that is setpriv; otherwise the tests already run unprivileged.
inline std::string unprivileged_prefix(int uid = NOBODY) {
    if (!running_as_root()) return "";
    return "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) + " --clear-groups";
}

// Makes `p` unreadable to the unprivileged user: root's own file or folder closed to others, or, when the
// tests are that user, a mode that shuts out the owner too.
inline void make_unreadable(const fs::path& p) {
    const bool folder = fs::is_directory(p);
    ::chmod(p.c_str(), running_as_root() ? (folder ? 0700 : 0600) : 0);
}

// A file the unprivileged user may read.
inline void write_shared(const fs::path& p, const std::string& text) {
    write_text(p, text);
    ::chmod(p.c_str(), 0644);
}

inline void write_shared(const fs::path& p, const Bytes& data) {
    write_all(p, data);
    ::chmod(p.c_str(), 0644);
}

// A folder the unprivileged user can read but not write into.
inline void make_read_only_folder(const fs::path& p) {
    ::chmod(p.c_str(), 0555);
}

// A folder the unprivileged user can write into.
inline void make_shared_folder(const fs::path& p) {
    ::chmod(p.c_str(), running_as_root() ? 0777 : 0755);
}

}  // namespace zomu_test
