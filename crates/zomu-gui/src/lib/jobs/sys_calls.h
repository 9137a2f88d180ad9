#pragma once
// The system calls on names in folders that the jobs decide by: looking a name up, linking, renaming,
// making a folder, and listing one. With fd.h this is the descriptor layer: each call's errno comes back as
// its SystemError, read here and nowhere else.

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "errors.h"

namespace zomu_gui {

// What a look at `name` in the open folder `folder` (AT_FDCWD: `name` is a path) finds; a link at the name
// is followed only when `follow`.
SysResult<struct stat> look_at(int folder, const char* name, bool follow);

// Success when the job's user may read `name` in `folder`, links followed, as the system judges it for the
// effective user.
SysStatus check_readable(int folder, const char* name);

// Gives the open file `fd`, unnamed or not, the new name `as` in `folder`: EEXIST when the name is taken.
SysStatus link_open_file(int fd, int folder, const char* as);

// Renames `from` to `to` in `folder`, over whatever `to` names.
SysStatus rename_over(int folder, const char* from, const char* to);
// Renames `from` to `to` in `folder` only where no file has the name `to`: EEXIST when one has, EINVAL or
// ENOSYS where the file system cannot rename without replacing.
SysStatus rename_new(int folder, const char* from, const char* to);

// Makes the folder `name` in `parent`, its mode as a plain mkdir gives it.
SysStatus make_folder(int parent, const char* name);

// The entries of a folder, read in the order the system lists them ("." and ".." among them), and closed
// with their owner.
class FolderListing {
   public:
    static SysResult<FolderListing> open(const std::string& path);

    // The descriptor of the folder being listed.
    int fd() const;
    // The next entry, valid until the next call; null at the end, or where the listing cannot deliver one.
    const dirent* next();

   private:
    struct Close {
        void operator()(DIR* dir) const;
    };
    std::unique_ptr<DIR, Close> dir_;
};

}  // namespace zomu_gui
