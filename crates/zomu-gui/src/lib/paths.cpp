// Paths as text: the job's inputs, and the component rules that the jobs and the screens share.
#include "paths.h"

#include <string>
#include <string_view>
#include <vector>

#include "app.h"

namespace zomu_gui {
namespace {

constexpr std::string_view ROOT = "/";
constexpr std::string_view CURRENT = ".";
constexpr std::string_view PARENT = "..";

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
    if (!path.empty() && path[0] == '/') {
        out.push_back({ROOT, 1});
        i = 1;
    }
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view piece = path.substr(i, j - i);
        if (piece == CURRENT) {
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

}  // namespace

std::vector<std::string> effective_inputs(const ZomuApp& app) {
    if (!app.inputs.empty()) return app.inputs;
    const std::string_view typed = trim_white_space(app.path_input);
    if (typed.empty()) return {};
    return {std::string(typed)};
}

void take_drop(ZomuApp& app, std::vector<std::string> dropped) {
    std::vector<std::string> kept;
    for (const std::string& path : dropped) {
        if (!path.empty()) kept.push_back(to_text(path));
    }
    if (kept.empty()) return;
    app.inputs = std::move(kept);
    app.path_input.clear();
    app.error.clear();
    app.receipt.reset();
}

std::string rel_fs(const std::filesystem::path& path, const std::filesystem::path& base) {
    const std::vector<Component> p = components(path.native());
    const std::vector<Component> b = components(base.native());
    std::size_t skip = 0;
    if (b.size() <= p.size()) {
        skip = b.size();
        for (std::size_t i = 0; i < b.size(); ++i) {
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
    return path.substr(0, c.back().end);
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

}  // namespace zomu_gui
