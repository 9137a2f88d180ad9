/*
 * Works out parents, display names, output names and member paths from path text alone, without
 * asking the file system about them. File-system paths go through components, which records where
 * each piece ends so that parent_part can cut the original bytes; parent_path and parent_of differ
 * only in how they copy that cut. Member and display paths go through member_pieces instead. The
 * pieces are views into the caller's text, so that text must outlive them. The one state kept
 * between calls is the random generator in hidden_name.
 */
#include "paths.h"

#include <climits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "text.h"

namespace zomu_gui {
namespace {

constexpr char FS_SEPARATOR = '/';
constexpr std::string_view ROOT = "/";
constexpr std::string_view CURRENT = ".";
constexpr std::string_view PARENT = "..";
constexpr std::size_t HIDDEN_STEM = 100;  // bytes of a name kept in a hidden temporary's name

// One component of a path and the offset just past it in the path text.
struct Component {
    std::string_view text;  // "/" for the root, "." only for a leading current-folder piece
    std::size_t end = 0;
};

// The components of `path`: repeated "/" count as one, "." pieces vanish except at the very start of a
// relative path, and a trailing "/" adds nothing.
std::vector<Component> components(std::string_view path) {
    std::vector<Component> out;
    std::size_t i = 0;
    if (!path.empty() && path[0] == FS_SEPARATOR) {
        out.push_back({ROOT, 1});
        i = 1;
    }
    while (i < path.size()) {
        std::size_t j = path.find(FS_SEPARATOR, i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view piece = path.substr(i, j - i);
        if (piece == CURRENT) {
            // An offset of zero means nothing precedes this piece, so "./a" keeps its dot while
            // "a/./b" and "/./a" lose theirs.
            if (i == 0) out.push_back({CURRENT, j});
        } else if (!piece.empty()) {
            out.push_back({piece, j});
        }
        i = j + 1;
    }
    return out;
}

bool is_normal(const Component& c) {
    return c.text != ROOT && c.text != CURRENT && c.text != PARENT;
}

constexpr std::string_view SINGLE_SUFFIX = ".out";
constexpr std::string_view FOLDER_SUFFIX = "_files";
constexpr std::string_view BUNDLE_STEM = "archive";

bool is_member_separator(char c) {
    return c == '/' || c == '\\';
}

// The non-empty pieces of `path` between separators "/" and "\".
std::vector<std::string_view> member_pieces(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The index runs one past the last byte so that the end of the path closes the final piece as
    // a separator would; the size test comes first to keep path[i] in range.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !is_member_separator(path[i])) continue;
        if (i > start) pieces.push_back(path.substr(start, i - start));
        start = i + 1;
    }
    return pieces;
}

// The input's name without ARCHIVE_SUFFIX when it ends so, else the whole name.
std::string_view stem_of(std::string_view input) {
    if (has_archive_suffix(input)) input.remove_suffix(ARCHIVE_SUFFIX.size());
    return input;
}

}  // namespace

std::string rel_fs(const std::filesystem::path& path, const std::filesystem::path& base) {
    const std::vector<Component> p = components(path.native());
    const std::vector<Component> b = components(base.native());
    std::size_t skip = 0;
    if (b.size() <= p.size()) {
        skip = b.size();
        for (std::size_t i = 0; i < b.size(); ++i) {
            // Whole components are compared, so "/a/bc" does not count as below "/a/b"; "/a/b/c"
            // against "/a/b" matches three components and leaves "c".
            if (p[i].text != b[i].text) skip = 0;
        }
    }
    std::string out;
    for (std::size_t i = skip; i < p.size(); ++i) {
        if (i > skip) out += '/';
        out += to_text(p[i].text);
    }
    return out;
}

std::optional<std::string_view> parent_part(std::string_view path) {
    std::vector<Component> c = components(path);
    if (c.empty() || c.back().text == ROOT) return std::nullopt;
    c.pop_back();
    if (c.empty()) return std::nullopt;
    // The cut falls where the remaining last component ends, which drops the separators after it:
    // "a//b/" gives "a" and "/a" gives "/".
    return path.substr(0, c.back().end);
}

std::optional<std::string> parent_path(std::string_view path) {
    const auto parent = parent_part(path);
    if (!parent) return std::nullopt;
    return std::string(*parent);
}

std::optional<std::string> parent_of(std::string_view path) {
    const auto parent = parent_part(path);
    if (!parent) return std::nullopt;
    return to_text(*parent);
}

std::string short_name(std::string_view path) {
    const std::vector<Component> c = components(path);
    if (!c.empty() && is_normal(c.back())) return to_text(c.back().text);
    return to_text(path);
}

SlashSplit split_at_last_slash(std::string_view path) {
    const std::size_t slash = path.rfind(FS_SEPARATOR);
    if (slash == std::string_view::npos) return {std::nullopt, path};
    // Nothing is normalised here: "a/b/" gives the folder "a/b" and an empty name, where
    // parent_part gives "a".
    return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string folder_of(std::string_view path) {
    const std::optional<std::string_view> folder = split_at_last_slash(path).folder;
    if (!folder) return std::string(CURRENT);
    return folder->empty() ? std::string(ROOT) : std::string(*folder);
}

std::string hidden_name(std::string_view name) {
    // Each thread seeds its own generator once, so concurrent calls share no state and need no
    // lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};  // names need only be unlikely to clash
    return "." + std::string(name.substr(0, HIDDEN_STEM)) + "." + std::to_string(rng() % 1000000000) + ".tmp";
}

std::string kept_name(std::string_view name, int k) {
    const std::string suffix = k == 1 ? ".new" : ".new." + std::to_string(k);
    // The 1 subtracted is the leading dot. With NAME_MAX at 255, k = 1 keeps up to 250 bytes of
    // the name, and k = 12, whose suffix has 7 bytes, up to 247.
    return "." + std::string(name.substr(0, NAME_MAX - 1 - suffix.size())) + suffix;
}

bool has_nul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

bool is_safe_component(std::string_view piece) {
    return !piece.empty() && piece != CURRENT && piece != PARENT &&
           piece.find(FS_SEPARATOR) == std::string_view::npos && !has_nul(piece);
}

std::vector<PathPiece> slash_pieces(std::string_view path) {
    std::vector<PathPiece> out;
    std::size_t start = 0;
    // Empty pieces are kept, unlike in components: "a//b" gives "a", "" and "b", while a trailing
    // "/" adds none. For "a/b" the upto parts are "a" and "a/b".
    while (start < path.size()) {
        std::size_t end = path.find(FS_SEPARATOR, start);
        if (end == std::string_view::npos) end = path.size();
        out.push_back({path.substr(start, end - start), path.substr(0, end)});
        start = end + 1;
    }
    return out;
}

std::string member_path(std::string_view path) {
    std::vector<std::string_view> kept;
    for (const std::string_view piece : member_pieces(path)) {
        if (piece == CURRENT) continue;
        if (piece == PARENT) {
            // Ignoring ".." at the top keeps the result from climbing above its start: "a/../../b"
            // holds a, then nothing, and ends as "b".
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(piece);
    }
    std::string out;
    for (const std::string_view piece : kept) {
        if (!out.empty()) out += '/';
        out += piece;
    }
    return out;
}

std::string pretty(std::string_view path) {
    const std::vector<std::string_view> pieces = member_pieces(path);
    if (pieces.size() < 2) return to_text(path);
    return to_text(pieces[pieces.size() - 2]) + "/" + to_text(pieces.back());
}

bool has_archive_suffix(std::string_view name) {
    return name.ends_with(ARCHIVE_SUFFIX);
}

std::string file_archive_name(std::string_view input) {
    return std::string(input) + std::string(ARCHIVE_SUFFIX);
}

std::string bundle_archive_name(const std::vector<std::string>& inputs) {
    // At least one input is required, since front() is called on either path. For "docs/a" and
    // "docs/b" the result is "docs/archive.zomu".
    if (inputs.size() > 1) {
        return parent_path(inputs.front()).value_or(std::string(CURRENT)) + "/" + std::string(BUNDLE_STEM) +
               std::string(ARCHIVE_SUFFIX);
    }
    std::string_view stem = inputs.front();
    while (!stem.empty() && is_member_separator(stem.back())) stem.remove_suffix(1);
    return std::string(stem) + std::string(ARCHIVE_SUFFIX);
}

std::string restored_file_name(std::string_view archive) {
    // The result differs from the archive's own name in both cases: "a.txt.zomu" gives "a.txt" and
    // "a.bin" gives "a.bin.out".
    if (has_archive_suffix(archive)) return std::string(stem_of(archive));
    return std::string(archive) + std::string(SINGLE_SUFFIX);
}

std::string restored_folder_name(std::string_view archive) {
    return std::string(stem_of(archive)) + std::string(FOLDER_SUFFIX);
}

}  // namespace zomu_gui
