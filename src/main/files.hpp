// File work of the data directory: where it is, durable whole-file writes,
// the backups of the cache file and the import flags. Writes are silent for
// the user (callers drop the error text), but never leave a torn file: the
// bytes go to a temporary file that is flushed to disk before it is renamed
// over the real one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

#include "model/clock.hpp"
#include "model/result.hpp"

namespace tv {

namespace fs = std::filesystem;

// One owner for a file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }
    // Closes now, reporting the failure a delayed write may surface at close.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_ = -1;
};

inline constexpr std::string_view kAppIdentifier = "com.tavrello.app";

// TAVRELLO_DATA_DIR when set (even empty: then the current directory), else
// the XDG data home joined with the application identifier.
Result<fs::path> resolve_data_dir();

// The XDG config home joined with the application identifier: where the key
// that protects the stored token lives, apart from the data it protects.
Result<fs::path> resolve_config_dir();

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);

// Replaces `path` with `bytes` (mode 0600) through "<path>.tmp", fsync and a
// rename, so the file holds either its old or its new content, never a mix.
Result<void> write_file_atomic(const fs::path& path, std::string_view bytes);

// Renames `written` (already flushed) over `path` and flushes the folder.
Result<void> replace_file(const fs::path& written, const fs::path& path);

// Flushes a folder's entries (a file created, renamed or removed in it).
void sync_directory(const fs::path& dir);

// Writes every byte to `fd` (the file at `path`, named in the error).
Result<void> write_all(int fd, std::string_view bytes, const fs::path& path);

// Writes a file directly (mode 0600), flushed to disk.
Result<void> write_file(const fs::path& path, std::string_view bytes);

// Removes a file; a missing file is no failure.
void remove_file(const fs::path& path);

fs::path make_imported_flag_path(const fs::path& data_dir, std::int64_t user_id);

// Keeps copies of the cache file in "backups" beside it: at most one attempt
// per interval, no copy when the newest one holds the same bytes, 20 kept.
class CacheBackups {
public:
    static constexpr std::chrono::seconds kInterval{900};
    static constexpr std::size_t kKeep = 20;

    // Runs after every save of `cache_file`.
    void after_save(const fs::path& cache_file);

private:
    std::optional<MonoTime> last_attempt_;
};

// The backup name for a wall-clock time in the local time zone,
// "cloud-YYYYmmdd-HHMMSS.json"; nothing when the time cannot be mapped.
std::optional<std::string> backup_file_name(SysTime time);

}  // namespace tv
