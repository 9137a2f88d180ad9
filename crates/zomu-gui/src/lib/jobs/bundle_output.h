#pragma once
// Writing a bundle's members below its output folder, and nowhere else. The output folder is opened once
// without following a link, and every member is reached from it one component at a time, each folder
// opened without following a link: a link met on the way (the output folder itself, a folder inside it,
// a member's own name) fails with ELOOP, and nothing is written through it.
//
// Members of one name: a member whose target this restore has already written (a file, or a folder it
// made or went into) goes beside it under the first name "name (k).ext", k = 2, 3, …, that this restore
// has not written; a file there from before is replaced. After a folder member is renamed so, later
// members below its path follow it, until another member of that path comes. Names that differ only in
// case are different names here, even on a file system that ignores case.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "output_file.h"
#include "zomu_core.h"

namespace zomu_gui {

// The name `name` numbered `k`: "name (k).ext", the extension following the last dot that does not lead
// the name; folders have no extension.
std::string numbered_name(std::string_view name, unsigned k, bool is_folder);

struct BundleOutput {
    // The output folder `folder` (a path the user's input gave), made with the first member that needs it.
    explicit BundleOutput(std::string folder);

    // Makes the folder member at `relative` (a member path made safe by member_path, not empty).
    Status add_folder(std::string_view relative);
    // Opens the file member at `relative` for writing; the caller writes it and commits it (and counts
    // it in `files`) before the next member.
    zomu_core::Result<OutputFile> open_file(std::string_view relative);

    std::uint64_t files = 0;  // file members written

    // ---- What the members below build on.
    enum class Kind { FILE, FOLDER };

    // The open folders of the last member's path on disk, the output folder first.
    struct OpenFolder {
        std::string name;
        Fd handle;
    };

    // Finds or makes, through open folders only, the folder whose on-disk path below the output folder
    // is `parts`; returns its descriptor.
    zomu_core::Result<int> reach(const std::vector<std::string>& parts);
    // The on-disk folder and name of a member at `relative`, namesakes resolved; records it as taken.
    void place(std::string_view relative, Kind kind, std::vector<std::string>& folder, std::string& name);
    // The on-disk path of the member folder `member_folder`, its pieces going to `folder`.
    std::string place_folder(std::string_view member_folder, std::vector<std::string>& folder);

    std::string path;
    std::vector<OpenFolder> open_folders;                // [0] is the output folder once made
    std::unordered_map<std::string, Kind> taken;         // on-disk paths this restore wrote or made
    std::unordered_map<std::string, std::string> moved;  // member folder path → its numbered path on disk
};

}  // namespace zomu_gui
