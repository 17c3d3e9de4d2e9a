// File work of the data directory: where it is, durable whole-file writes,
// moving a file aside, the backups of the cache file and the import flags.
// Writes never leave a torn file: the bytes go to a temporary file that is
// flushed to disk before it is renamed over the real one. Every failure comes
// back with its reason; the callers decide whether the user hears of it.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

#include "model/clock.hpp"
#include "model/result.hpp"
#include "model/unique_fd.hpp"

namespace tv {

namespace fs = std::filesystem;

inline constexpr std::string_view kAppIdentifier = "com.tavrello.app";

// TAVRELLO_DATA_DIR when set (even empty: then the current directory), else
// the XDG data home joined with the application identifier.
Result<fs::path> resolve_data_dir();

// The XDG config home joined with the application identifier: where the key
// that protects the stored token lives, apart from the data it protects.
Result<fs::path> resolve_config_dir();

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);

// A file's bytes mapped read-only instead of copied, so reading a file of tens
// of megabytes takes no memory of its own: its pages are those the system
// already holds for the file. The mapping keeps the bytes the file had when
// it was opened as long as the file is not cut short; the data files are only
// ever replaced by a rename or appended to, which leaves a mapping whole.
class MappedFile {
public:
    // The whole file (a regular file), or nothing when it cannot be read.
    static std::optional<MappedFile> open(const fs::path& path);

    MappedFile(MappedFile&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    MappedFile& operator=(MappedFile&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~MappedFile() { release(); }

    std::string_view text() const { return {static_cast<const char*>(data_), size_}; }

private:
    MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
    void release();

    void* data_ = nullptr;  // nullptr for an empty file
    std::size_t size_ = 0;
};

// Replaces `path` with `bytes` (mode 0600) through "<path>.tmp", fsync and a
// rename, so the file holds either its old or its new content, never a mix.
Result<void> write_file_atomic(const fs::path& path, std::string_view bytes);

// Renames `written` (already flushed) over `path` and flushes the folder.
Result<void> replace_file(const fs::path& written, const fs::path& path);

// Flushes a folder's entries (a file created, renamed or removed in it).
void sync_directory(const fs::path& dir);

// Writes every byte to `fd` (the file at `path`, named in the error).
Result<void> write_all(int fd, std::string_view bytes, const fs::path& path);

// Creates `path` for appending (mode 0600); fails when it exists.
Result<UniqueFd> create_new_file(const fs::path& path);

// Opens an existing file for appending.
Result<UniqueFd> open_for_append(const fs::path& path);

// Flushes the data of `fd` (the file at `path`) to disk.
Result<void> flush_data(int fd, const fs::path& path);

// How move_aside ends the name it gives: the local time of the move,
// "-YYYYmmdd-HHMMSS", then "-<n>" when the names numbered below n were taken
// (n from 2 to kAsideNames; the first name has none). Ordered as the moves
// were, to the second.
struct AsideStamp {
    static constexpr int kAsideNames = 999;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int n = 1;
    auto operator<=>(const AsideStamp&) const = default;

    std::string str() const;
    // Exactly such an end, of a time that can be; nothing for any other text.
    static std::optional<AsideStamp> read(std::string_view end);
    // The moment, the time read as local; nothing when there is none such.
    std::optional<std::time_t> when() const;
};

// Renames `path` to "<path>.<reason>" followed by an AsideStamp (numbered
// when that name is taken), mode 0600, and answers the new path. Nothing is
// replaced.
Result<fs::path> move_aside(const fs::path& path, std::string_view reason);

// Writes a file directly (mode 0600), flushed to disk.
Result<void> write_file(const fs::path& path, std::string_view bytes);

// Removes a file (or an empty folder); a missing file is no failure.
void remove_file(const fs::path& path);

// Cuts the file open as `fd` (the file at `path`) back to `size` bytes.
Result<void> truncate_file(int fd, std::uint64_t size, const fs::path& path);

// Creates a folder and its missing parents, each one's name flushed to disk.
Result<void> make_directories(const fs::path& dir);

fs::path make_imported_flag_path(const fs::path& data_dir, std::int64_t user_id);

// Flushes a file's data and size to disk, opening it for that (a file that
// another writer made, an unpacked one say).
Result<void> flush_file(const fs::path& path);

// Flushes a folder's entries to disk, reporting a failure.
Result<void> flush_folder(const fs::path& dir);

// Makes the symbolic link `path` to `target`; fails when `path` exists.
Result<void> make_symlink(const std::string& target, const fs::path& path);

// Renames `from` to `to`, replacing it; the folder is not flushed.
Result<void> rename_path(const fs::path& from, const fs::path& to);

// The system calls that the functions above make. Every open, write, sync,
// rename, link, removal and folder creation of theirs goes through the one
// FileCalls object installed, so what a test puts in its place (a model of a
// power cut, say) sees exactly the calls made, and a call that is not made
// is not seen. Each answers as its system call does: -1 with errno set on
// failure. The base class makes the system's calls.
class FileCalls {
public:
    virtual ~FileCalls() = default;
    virtual int open(const fs::path& path, int flags, mode_t mode);  // O_CLOEXEC is added
    virtual ssize_t write(int fd, std::string_view bytes);
    virtual int fsync(int fd);
    virtual int fdatasync(int fd);
    virtual int fchmod(int fd, mode_t mode);
    virtual int ftruncate(int fd, off_t size);
    virtual int rename(const fs::path& from, const fs::path& to, unsigned flags);  // renameat2's flags
    virtual int mkdir(const fs::path& path, mode_t mode);
    virtual int remove(const fs::path& path);
    virtual int symlink(const std::string& target, const fs::path& path);
};

// Test seam: puts `calls` in place of the system's for the whole process
// (nullptr: the system's again). One at a time; not while a write runs.
void set_file_calls(std::shared_ptr<FileCalls> calls);

// Test seam: a fault that answers, for each call about to be made, the errno
// to fail it with, or 0 to let it go on to the installed calls. `path` is
// the file (the folder for SyncDir and Mkdir, the new name for Rename and
// Symlink). Not for use outside tests; one at a time.
enum class FileCall { Open, Write, Fsync, Fdatasync, Fchmod, Rename, SyncDir, Remove, Truncate, Mkdir, Symlink };
using FileFault = std::function<int(FileCall, const fs::path&)>;
void set_file_fault(FileFault fault);  // an empty function removes it

// Keeps copies of the cache file in "backups" in the data folder, made from
// the file's text in memory: at most one attempt per interval, no copy when
// the newest one holds the same bytes, 20 kept. Not thread-safe: one owner.
class CacheBackups {
public:
    static constexpr std::chrono::seconds kInterval{900};
    static constexpr std::size_t kKeep = 20;

    // No attempt yet, or the last one is more than the interval ago.
    bool due() const;
    // When due: copies `cache_text` (what cloud-cache.json holds) into the
    // backups of `data_dir`.
    void take(const fs::path& data_dir, std::string_view cache_text);

private:
    std::optional<MonoTime> last_attempt_;
};

// The backup name for a wall-clock time in the local time zone,
// "cloud-YYYYmmdd-HHMMSS.json"; nothing when the time cannot be mapped.
std::optional<std::string> backup_file_name(SysTime time);

}  // namespace tv
