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

bool fail(std::string& error, const std::filesystem::path& path) {
    error = "cannot create " + path.string() + ": " + std::strerror(errno);
    return false;
}

std::mutex observer_mutex;
std::shared_ptr<const std::function<void(const SyncEvent&)>> observer;

bool sync_fd(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) return false;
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
    observer = next ? std::make_shared<const std::function<void(const SyncEvent&)>>(std::move(next)) : nullptr;
}

bool sync_folder(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || !sync_fd(fd.get())) return false;
    note_sync(SyncKind::Folder, dir);
    return true;
}

bool make_private_dir(const std::filesystem::path& dir, std::string& error) {
    std::filesystem::path made;
    for (const auto& part : dir) {
        const std::filesystem::path parent = made.empty() ? std::filesystem::path(".") : made;
        made /= part;
        if (::mkdir(made.c_str(), 0700) == 0) {
            if (::chmod(made.c_str(), 0700) != 0) return fail(error, made);
            // The new folder's name is on disk before anything is put in it.
            if (!sync_folder(parent)) return fail(error, parent);
        } else if (errno != EEXIST) {
            return fail(error, made);
        }
    }
    if (::chmod(dir.c_str(), 0700) != 0) return fail(error, dir);
    return true;
}

bool make_private_file(const std::filesystem::path& file, std::string& error) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid() || ::fchmod(fd.get(), 0600) != 0) return fail(error, file);
    return true;
}

bool write_private_file(const std::filesystem::path& file, std::string_view bytes) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) return false;
    bool ok = ::fchmod(fd.get(), 0600) == 0;
    while (ok && !bytes.empty()) {
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ok = ok && sync_fd(fd.get());
    if (!fd.close()) ok = false;
    if (ok) note_sync(SyncKind::File, file);
    return ok;
}

bool place_private_file(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::path part = file;
    part += ".part";
    std::error_code ec;
    if (!write_private_file(part, bytes) || (std::filesystem::rename(part, file, ec), ec)) {
        std::filesystem::remove(part, ec);
        return false;
    }
    return sync_folder(file.parent_path());
}

}  // namespace tv::server
