/*
 * Implements FolderLock::acquire: creates the folder, opens or creates the lock file and takes a
 * non-blocking exclusive flock, retrying on EINTR.
 */
#include "main/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace tv {

Result<FolderLock> FolderLock::acquire(const fs::path& data_dir) {
    std::error_code ec;
    // Errors are ignored; a failed open below then gives an unheld lock.
    if (!data_dir.empty()) fs::create_directories(data_dir, ec);
    const fs::path path = data_dir / kFileName;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // Succeeds with held() false.
    if (!fd.valid()) return FolderLock(UniqueFd());
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            // An empty folder path is shown as the current directory.
            const fs::path shown = data_dir.empty() ? fs::current_path(ec) : data_dir;
            return make_error("the data folder " + shown.string() +
                              " is in use by another Tavrello program; close it first");
        }
        return FolderLock(UniqueFd());
    }
    return FolderLock(std::move(fd));
}

}  // namespace tv
