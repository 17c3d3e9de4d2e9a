// One program at a time on a data folder. Two processes that both keep the
// cloud state of one folder overwrite each other's saves, so whichever saved
// last wins and the other's acknowledged edits are gone at the next start.
// Each program takes an exclusive flock on "tavrello.lock" in the folder at
// start and holds it for the life of the process; the system drops it when
// the process ends, however it ends, so a crash never leaves it behind.
#pragma once

#include <filesystem>

#include "main/files.hpp"
#include "model/result.hpp"

namespace tv {

class FolderLock {
public:
    static constexpr std::string_view kFileName = "tavrello.lock";

    // Creates the folder when missing and locks it. An error naming the
    // folder when another process holds it. A folder where the lock file
    // cannot be made (read-only) is not refused here: nothing can be saved
    // there, by this process or another.
    static Result<FolderLock> acquire(const fs::path& data_dir);

    bool held() const { return fd_.valid(); }

private:
    explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace tv
