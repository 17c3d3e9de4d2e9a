// A backup of a data folder while the service runs: the database through
// SQLite's online backup (one read transaction, so one consistent state,
// without stopping writers; a copy of the live file would not be), then the
// background images that state refers to. The destination is a new folder
// (or an empty one) laid out as a data folder: the service can be started
// on it as it is.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "model/result.hpp"
#include "model/unique_fd.hpp"

namespace tv::server {

// The images of a data folder are not removed while a backup copies them:
// the backup holds the folder's image lock (an exclusive flock on
// "<data>/media/backup.lock") from before its copy of the database to the end
// of its copies of the images, and the service removes an image only while it
// holds the lock shared, which it takes without waiting. So every image the
// copied database names is still there to be copied (an image is on disk
// before the row naming it commits). An image the service may not remove
// now waits for its next removal of an image, or its next start.
class ImageLock {
public:
    // Waits for the lock, held alone; the reason when the lock file cannot be
    // opened or locked.
    static Result<ImageLock> exclusive(const std::filesystem::path& data_dir);
    // The lock shared, or nothing at once when a backup holds it.
    static ImageLock try_shared(const std::filesystem::path& data_dir);
    bool held() const { return fd_.valid(); }

private:
    explicit ImageLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;  // the lock file, locked; closing it lets the lock go
};

// A summary of the copy, or the reason it failed. Every image the copied
// database names is copied, and flushed to disk with the database. `between`
// (tests) runs after the database is copied and before the images are.
Result<std::string> backup_data(const std::filesystem::path& data_dir, const std::filesystem::path& dest,
                                const std::function<void()>& between = {});

}  // namespace tv::server
