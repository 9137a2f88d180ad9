#pragma once
// A file of the job's own without a name, for bytes that must not be seen before they are checked (a
// locked archive's plaintext before its tag is verified, a bundle before it is known to be complete, an
// archive before "Double-check" has passed). It vanishes when it is closed, and with the process however
// that ends. Where a file system has no unnamed files, a hidden file is made and its name removed at once.

#include <cstdint>
#include <string>

#include "errors.h"
#include "fd.h"
#include "zomu_core.h"

namespace zomu_gui {

class ScratchFile {
   public:
    // A scratch file on the file system of the open folder `folder`; where none can be made there (or
    // `folder` is -1), in $TMPDIR or /tmp.
    static Result<ScratchFile> open(int folder);

    // Appends `piece`.
    Status write(zomu_core::ByteView piece);
    // Reads what was written, from any offset below size(); a failure throws JobFailure with the text
    // write_error makes of it.
    zomu_core::ReadAt reader() const;

    // Gives the scratch file the first free name of kept_name(`name`, k) in the folder it was made in, and
    // makes file and name durable: the name given. Fails where it cannot be named (a scratch file that had
    // to take a name and lose it).
    Result<std::string> keep_as(const std::string& name);
    // Removes a name that keep_as gave.
    void forget(const std::string& kept) const;

    int fd() const { return fd_.get(); }
    std::uint64_t size() const { return size_; }

   private:
    Fd fd_;
    Fd home_;  // the folder it was made in
    std::uint64_t size_ = 0;
};

}  // namespace zomu_gui
