/*
 * Makes folders 0700 and files 0600 whatever the umask, and writes files so that their bytes and
 * then their names reach the disk before success is returned. write_private_file writes every
 * byte, fsyncs and closes before it reports success; place_private_file puts that write under a
 * ".part" name, renames it over the target and then flushes the parent folder. Each successful
 * flush goes through note_sync to the observer, which is swapped under a mutex.
 */
#include "server/storage/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "model/unique_fd.hpp"

namespace tv::server {

namespace {

// `what` (naming the path) failed for the reason errno holds.
Error system_failure(const std::string& what) { return make_error(what + ": " + std::strerror(errno)); }

Error cannot_create(const std::filesystem::path& path) { return system_failure("cannot create " + path.string()); }
Error cannot_write(const std::filesystem::path& path) { return system_failure("cannot write " + path.string()); }
Error cannot_flush(const std::filesystem::path& path) {
    return system_failure("cannot flush " + path.string() + " to disk");
}

// note_sync copies the shared_ptr under this mutex and calls it after releasing the lock, so a
// slow observer never blocks set_sync_observer, and one replaced meanwhile lives until its call
// ends.
std::mutex observer_mutex;
std::shared_ptr<const std::function<void(const SyncEvent&)>> observer;

// False with errno set when the flush failed.
bool sync_fd(int fd) {
    // Only EINTR is retried; any other failure keeps errno for system_failure's message.
    while (::fsync(fd) != 0)
        if (errno != EINTR) return false;
    return true;
}

// False with errno set when not every byte was written.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {  // a write that takes nothing will not take more
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

void note_sync(SyncKind kind, const std::filesystem::path& path) {
    std::shared_ptr<const std::function<void(const SyncEvent&)>> current;
    {
        std::lock_guard lock(observer_mutex);
        current = observer;
    }
    if (current) (*current)(SyncEvent{kind, path});
}

void set_sync_observer(std::function<void(const SyncEvent&)> next) {
    std::lock_guard lock(observer_mutex);
    // An empty function stores null, so note_sync then calls nothing.
    observer = next ? std::make_shared<const std::function<void(const SyncEvent&)>>(std::move(next)) : nullptr;
}

Result<void> sync_folder(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || !sync_fd(fd.get())) return cannot_flush(dir);
    note_sync(SyncKind::Folder, dir);
    return success();
}

Result<void> make_private_dir(const std::filesystem::path& dir) {
    std::filesystem::path made;
    for (const auto& part : dir) {
        // Each new part's name is flushed into its parent, which is "." for the first part of a
        // relative path: for "data/media", mkdir "data" flushes ".", then mkdir "data/media"
        // flushes "data".
        const std::filesystem::path parent = made.empty() ? std::filesystem::path(".") : made;
        made /= part;
        if (::mkdir(made.c_str(), 0700) == 0) {
            // mkdir's mode is cut by the umask (0700 under umask 0200 gives 0500), so the mode is
            // set again.
            if (::chmod(made.c_str(), 0700) != 0) return cannot_create(made);
            // The new folder's name is on disk before anything is put in it.
            TV_TRY(sync_folder(parent));
        } else if (errno != EEXIST) {
            return cannot_create(made);
        }
    }
    // Narrows a folder that already existed, which the loop leaves untouched.
    if (::chmod(dir.c_str(), 0700) != 0) return cannot_create(dir);
    return success();
}

Result<void> make_private_file(const std::filesystem::path& file) {
    // No O_TRUNC: an existing file keeps its bytes, and open's mode applies only when it creates
    // the file, hence the fchmod.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid() || ::fchmod(fd.get(), 0600) != 0) return cannot_create(file);
    return success();
}

Result<void> write_private_file(const std::filesystem::path& file, std::string_view bytes) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid() || ::fchmod(fd.get(), 0600) != 0 || !write_all(fd.get(), bytes)) return cannot_write(file);
    // A delayed write may surface at close.
    if (!sync_fd(fd.get()) || !fd.close()) return cannot_flush(file);
    note_sync(SyncKind::File, file);
    return success();
}

Result<void> place_private_file(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::path part = file;
    part += ".part";
    auto written = write_private_file(part, bytes);
    std::error_code ec;
    if (written.ok()) {
        // rename replaces an existing `file` in one step, so readers see the old bytes or the new
        // ones.
        std::filesystem::rename(part, file, ec);
        if (ec) written = make_error("cannot rename " + part.string() + " to " + file.string() + ": " + ec.message());
    }
    if (!written.ok()) {
        // Errors are ignored here so that the first failure stays the one returned.
        std::filesystem::remove(part, ec);
        return written;
    }
    return sync_folder(file.parent_path());
}

}  // namespace tv::server
