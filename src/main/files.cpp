/*
 * Implements the data folder's file work over a replaceable layer of system calls. Most opens,
 * writes, syncs, renames, removals and folder creations go through seam, which first asks the
 * installed fault whether to fail the call and otherwise passes it to the installed FileCalls or
 * to a static default. write_fd truncates, narrows the mode, writes, fsyncs and closes.
 * write_file_atomic then renames that temporary file over the target and flushes the folder.
 * move_aside and CacheBackups build on these, while read_file and MappedFile open files directly,
 * outside the seam.
 */
#include "main/files.hpp"

#include "model/text.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace tv {
namespace {

// Atomic shared pointers let a reader load an owning copy that stays alive while a test swaps in
// another; null means no fault and the system's calls.
std::atomic<std::shared_ptr<const FileFault>> g_fault;
std::atomic<std::shared_ptr<FileCalls>> g_calls;

// True (with errno set) when the test seam fails this call.
bool injected(FileCall call, const fs::path& path) {
    const auto fault = g_fault.load();
    // Both an unset pointer and an empty std::function count as no fault.
    if (!fault || !*fault) return false;
    const int error = (*fault)(call, path);
    if (error == 0) return false;
    // Setting errno lets the caller's system_error report the injected code exactly as it would a
    // real failure.
    errno = error;
    return true;
}

// Makes one call through the installed calls, unless the fault fails it
// first; answers as the call does.
// The installed calls, held for as long as one use of them lasts.
std::shared_ptr<FileCalls> file_calls() {
    static FileCalls system;
    auto installed = g_calls.load();
    // The aliasing constructor with an empty owner yields a pointer to the static object that
    // never deletes it.
    return installed ? installed : std::shared_ptr<FileCalls>(std::shared_ptr<void>(), &system);
}

// Makes one call through the installed calls, unless the fault fails it
// first; answers as the call does.
template <typename Make>
auto seam(FileCall kind, const fs::path& path, Make&& make) -> decltype(make(std::declval<FileCalls&>())) {
    // -1 is the failure answer of every int or ssize_t call here; errno is already set by
    // injected.
    if (injected(kind, path)) return -1;
    // The temporary shared_ptr lives to the end of this full expression, so a set_file_calls
    // during the call cannot destroy the object in use.
    return make(*file_calls());
}

Error system_error(std::string_view what, const fs::path& path) {
    // Reads errno at this moment, so it must be called right after the failing call, before
    // anything else can change errno.
    return make_error(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// An XDG base directory: the variable when it holds an absolute path, else
// the fallback under the home directory.
Result<fs::path> xdg_dir(const char* variable, const char* fallback) {
    // A relative value is ignored, e.g. XDG_DATA_HOME=data falls back to $HOME/.local/share.
    if (auto value = env(variable); value && fs::path(*value).is_absolute()) return fs::path(*value);
    auto home = env("HOME");
    // An empty HOME is treated as unset.
    if (!home || home->empty()) return make_error(std::string("neither ") + variable + " nor HOME is set");
    return fs::path(*home) / fallback;
}

Result<void> write_fd(const fs::path& path, std::string_view bytes, int flags) {
    // The 0600 of O_CREAT applies only to a new file; every current caller passes 0 as extra
    // flags.
    UniqueFd fd(seam(FileCall::Open, path, [&](FileCalls& c) { return c.open(path, flags | O_WRONLY | O_CREAT | O_TRUNC, 0600); }));
    if (!fd.valid()) return system_error("cannot open", path);
    // An existing file keeps its mode through O_TRUNC; the data files hold a
    // session, so narrow it.
    if (seam(FileCall::Fchmod, path, [&](FileCalls& c) { return c.fchmod(fd.get(), 0600); }) != 0)
        return system_error("cannot protect", path);
    TV_TRY(write_all(fd.get(), bytes, path));
    // The data must be on disk before a later rename makes it visible under the real name.
    if (seam(FileCall::Fsync, path, [&](FileCalls& c) { return c.fsync(fd.get()); }) != 0)
        return system_error("cannot flush", path);
    // A failing close can still report a write error, so it fails the whole write.
    if (!fd.close()) return system_error("cannot close", path);
    return success();
}

// The entries of `dir` whose name is valid UTF-8 and starts with `prefix`,
// sorted by name (which for timestamped names is their age).
std::vector<fs::path> list_backups(const fs::path& dir, std::string_view prefix) {
    std::vector<fs::path> found;
    std::error_code ec;
    // An error opening or stepping the folder ends the listing with what was found so far; a
    // missing folder gives an empty list.
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (is_valid_utf8(name) && name.starts_with(prefix)) found.push_back(it->path());
    }
    // Path comparison orders the fixed-width digit names oldest first, which take relies on.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

Result<fs::path> resolve_data_dir() {
    // Bypasses xdg_dir, so a relative value is used as it stands.
    if (auto dir = env("TAVRELLO_DATA_DIR")) return fs::path(*dir);
    return TV_TRY(xdg_dir("XDG_DATA_HOME", ".local/share")) / kAppIdentifier;
}

Result<fs::path> resolve_config_dir() {
    return TV_TRY(xdg_dir("XDG_CONFIG_HOME", ".config")) / kAppIdentifier;
}

std::optional<std::string> read_file(const fs::path& path) {
    // Reads bypass the seam: neither the fault nor installed calls see them.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // An empty file answers an empty string, which is distinct from nothing.
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<MappedFile> MappedFile::open(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // Only regular files are mapped, since st_size is the mapping length.
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of 0, so an empty file gets a null mapping whose text() is an empty
    // view.
    if (size == 0) return MappedFile(nullptr, 0);
    // Mapped at once: one call instead of a fault per page as the reader goes.
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
    if (data == MAP_FAILED) return std::nullopt;
    // The descriptor closes on return; a mapping stays valid after its descriptor is closed.
    return MappedFile(data, size);
}

void MappedFile::release() {
    // std::exchange zeroes the members first, so a second release does nothing.
    if (data_ != nullptr) ::munmap(std::exchange(data_, nullptr), std::exchange(size_, 0));
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes) {
    fs::path temp = path;
    // The temporary file sits in the same folder, so the rename stays on one filesystem; a
    // leftover .tmp from a crash is truncated by the next write.
    temp += ".tmp";
    TV_TRY(write_fd(temp, bytes, 0));
    return replace_file(temp, path);
}

Result<void> replace_file(const fs::path& written, const fs::path& path) {
    TV_TRY(rename_path(written, path));
    // The rename has already taken effect, so a failure to flush the folder is ignored here.
    sync_directory(path.parent_path());
    return success();
}

Result<void> rename_path(const fs::path& from, const fs::path& to) {
    // The fault sees the new name; flags 0 let an existing file at `to` be replaced.
    if (seam(FileCall::Rename, to, [&](FileCalls& c) { return c.rename(from, to, 0); }) != 0)
        return system_error("cannot rename", from);
    return success();
}

void sync_directory(const fs::path& dir) { (void)flush_folder(dir); }

Result<void> flush_folder(const fs::path& dir) {
    // One call as the fault sees it: the folder is opened to be flushed.
    const fs::path where = dir.empty() ? fs::path(".") : dir;
    if (injected(FileCall::SyncDir, where)) return system_error("cannot flush", where);
    // One held calls object serves both open and fsync, so a swap between them cannot split the
    // pair.
    const auto calls = file_calls();
    UniqueFd fd(calls->open(where, O_RDONLY | O_DIRECTORY, 0));
    if (!fd.valid() || calls->fsync(fd.get()) != 0) return system_error("cannot flush", where);
    return success();
}

Result<void> flush_file(const fs::path& path) {
    if (injected(FileCall::Fsync, path)) return system_error("cannot flush", path);
    const auto calls = file_calls();
    // O_NOFOLLOW makes a symbolic link at `path` fail the open instead of flushing the link's
    // target.
    UniqueFd fd(calls->open(path, O_RDONLY | O_NOFOLLOW, 0));
    if (!fd.valid() || calls->fsync(fd.get()) != 0) return system_error("cannot flush", path);
    return success();
}

Result<void> make_symlink(const std::string& target, const fs::path& path) {
    if (seam(FileCall::Symlink, path, [&](FileCalls& c) { return c.symlink(target, path); }) != 0)
        return system_error("cannot link", path);
    return success();
}

Result<void> write_all(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        // Short writes advance the view: for 10 bytes, a write of 4 leaves 6 for the next pass;
        // EINTR retries the same bytes.
        const ssize_t n = seam(FileCall::Write, path, [&](FileCalls& c) { return c.write(fd, bytes); });
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error("cannot write", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return success();
}

Result<UniqueFd> create_new_file(const fs::path& path) {
    // O_EXCL fails with EEXIST when anything is at `path`, a symbolic link included; O_APPEND puts
    // every write at the end.
    UniqueFd fd(seam(FileCall::Open, path,
                     [&](FileCalls& c) { return c.open(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND, 0600); }));
    if (!fd.valid()) return system_error("cannot create", path);
    return fd;
}

Result<UniqueFd> open_for_append(const fs::path& path) {
    // Without O_CREAT the mode is unused and a missing file fails.
    UniqueFd fd(seam(FileCall::Open, path, [&](FileCalls& c) { return c.open(path, O_WRONLY | O_APPEND, 0); }));
    if (!fd.valid()) return system_error("cannot open", path);
    return fd;
}

Result<void> flush_data(int fd, const fs::path& path) {
    // fdatasync flushes the data and the size needed to read it back, not timestamps.
    if (seam(FileCall::Fdatasync, path, [&](FileCalls& c) { return c.fdatasync(fd); }) != 0)
        return system_error("cannot flush", path);
    return success();
}

std::string AsideStamp::str() const {
    char text[96];
    std::snprintf(text, sizeof text, "-%04d%02d%02d-%02d%02d%02d", year, month, day, hour, minute, second);
    // A stamp with n of 3 ends "-090507-3" at 09:05:07; n of 1 adds nothing.
    return n > 1 ? text + ("-" + std::to_string(n)) : std::string(text);
}

std::optional<AsideStamp> AsideStamp::read(std::string_view end) {
    // Digits only, no sign, and a value that fits.
    const auto number = [](std::string_view digits, int& out) {
        // The digit check rejects a sign or blanks; from_chars fails with result_out_of_range on
        // overflow.
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        return error == std::errc() && stop == digits.data() + digits.size();
    };
    constexpr std::size_t kTimeSize = 16;  // "-YYYYmmdd-HHMMSS"
    AsideStamp s;
    // The size check comes first so every index below is in range: '-' at 0 and 9, year 1–4, month
    // 5–6, day 7–8, time 10–15.
    if (end.size() < kTimeSize || end[0] != '-' || end[9] != '-' || !number(end.substr(1, 4), s.year) ||
        !number(end.substr(5, 2), s.month) || !number(end.substr(7, 2), s.day) ||
        !number(end.substr(10, 2), s.hour) || !number(end.substr(12, 2), s.minute) ||
        !number(end.substr(14, 2), s.second))
        return std::nullopt;
    // ok() rejects month 13, a 31st in a 30-day month and February 29 outside leap years.
    const std::chrono::year_month_day date{std::chrono::year(s.year), std::chrono::month(static_cast<unsigned>(s.month)),
                                           std::chrono::day(static_cast<unsigned>(s.day))};
    if (!date.ok() || s.hour > 23 || s.minute > 59 || s.second > 59) return std::nullopt;
    const std::string_view rest = end.substr(kTimeSize);
    // No suffix leaves n at 1.
    if (rest.empty()) return s;
    // The number as the mover writes it: no leading zero, from 2.
    if (rest.size() < 2 || rest[0] != '-' || rest[1] == '0' || !number(rest.substr(1), s.n) || s.n < 2 ||
        s.n > kAsideNames)
        return std::nullopt;
    // "-3" gives n 3; "-1", "-03" and "-1000" were refused above.
    return s;
}

std::optional<std::time_t> AsideStamp::when() const {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies.
    local.tm_isdst = -1;
    const std::time_t at = std::mktime(&local);
    if (at == -1) return std::nullopt;
    return at;
}

Result<fs::path> move_aside(const fs::path& path, std::string_view reason) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock().now()));
    std::tm local{};
    AsideStamp stamp;
    // If the local time cannot be found, the stamp stays all zero and the name ends
    // "-00000000-000000".
    if (::localtime_r(&seconds, &local))
        stamp = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    const std::string base = path.string() + "." + std::string(reason);
    // Tries n from 1 to 999 within the same second's name.
    for (stamp.n = 1; stamp.n <= AsideStamp::kAsideNames; ++stamp.n) {
        const fs::path target(base + stamp.str());
        // RENAME_NOREPLACE makes the check and the rename one step: a taken name fails with EEXIST
        // instead of being overwritten.
        if (seam(FileCall::Rename, target, [&](FileCalls& c) { return c.rename(path, target, RENAME_NOREPLACE); }) != 0) {
            if (errno == EEXIST) continue;
            return system_error("cannot move aside", path);
        }
        // Its content is the user's as much as the file's it was.
        (void)::chmod(target.c_str(), 0600);
        // The chmod above bypasses the seam and its failure is ignored; the folder flush makes the
        // old name's removal and the new one durable together.
        sync_directory(path.parent_path());
        return target;
    }
    return make_error("cannot move aside " + path.string() + ": every name is taken");
}

void set_file_fault(FileFault fault) {
    // An empty function is stored as null so injected sees no fault.
    g_fault.store(fault ? std::make_shared<const FileFault>(std::move(fault)) : nullptr);
}

void set_file_calls(std::shared_ptr<FileCalls> calls) { g_calls.store(std::move(calls)); }

// O_CLOEXEC on every open keeps descriptors out of programs started by exec.
int FileCalls::open(const fs::path& path, int flags, mode_t mode) { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }
ssize_t FileCalls::write(int fd, std::string_view bytes) { return ::write(fd, bytes.data(), bytes.size()); }
int FileCalls::fsync(int fd) { return ::fsync(fd); }
int FileCalls::fdatasync(int fd) { return ::fdatasync(fd); }
int FileCalls::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileCalls::ftruncate(int fd, off_t size) { return ::ftruncate(fd, size); }
int FileCalls::rename(const fs::path& from, const fs::path& to, unsigned flags) {
    // AT_FDCWD resolves relative paths against the current directory; renameat2 is Linux's.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}
int FileCalls::mkdir(const fs::path& path, mode_t mode) { return ::mkdir(path.c_str(), mode); }
int FileCalls::remove(const fs::path& path) { return ::remove(path.c_str()); }
int FileCalls::symlink(const std::string& target, const fs::path& path) { return ::symlink(target.c_str(), path.c_str()); }

Result<void> write_file(const fs::path& path, std::string_view bytes) {
    // Writes in place, unlike write_file_atomic, so a crash mid-write can leave part of the bytes.
    return write_fd(path, bytes, 0);
}

void remove_file(const fs::path& path) {
    (void)seam(FileCall::Remove, path, [&](FileCalls& c) { return c.remove(path); });
}

Result<void> truncate_file(int fd, std::uint64_t size, const fs::path& path) {
    if (seam(FileCall::Truncate, path, [&](FileCalls& c) { return c.ftruncate(fd, static_cast<off_t>(size)); }) != 0)
        return system_error("cannot truncate", path);
    return success();
}

Result<void> make_directories(const fs::path& dir) {
    std::error_code ec;
    // Recursion stops at an existing folder or an empty parent: for a/b/c with only a present, b
    // is made and then c, and a and then a/b are flushed.
    if (dir.empty() || fs::is_directory(dir, ec)) return success();
    TV_TRY(make_directories(dir.parent_path()));
    // EEXIST counts as success.
    if (seam(FileCall::Mkdir, dir, [&](FileCalls& c) { return c.mkdir(dir, 0700); }) != 0 && errno != EEXIST)
        return system_error("cannot create", dir);
    sync_directory(dir.parent_path());
    return success();
}

fs::path make_imported_flag_path(const fs::path& data_dir, std::int64_t user_id) {
    // User 42 gives data_dir/imported-42.flag.
    return data_dir / ("imported-" + std::to_string(user_id) + ".flag");
}

std::optional<std::string> backup_file_name(SysTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(time));
    std::tm local{};
    if (!::localtime_r(&seconds, &local)) return std::nullopt;
    char name[64];
    // strftime answers 0 when the name does not fit; with a four-digit year the name is 26
    // characters.
    if (std::strftime(name, sizeof name, "cloud-%Y%m%d-%H%M%S.json", &local) == 0) return std::nullopt;
    return std::string(name);
}

bool CacheBackups::due() const {
    // The monotonic time ignores wall-clock changes; the interval must be strictly exceeded.
    return !last_attempt_ || clock().monotonic() - *last_attempt_ > kInterval;
}

void CacheBackups::take(const fs::path& data_dir, std::string_view cache_text) {
    if (!due()) return;
    // Counted as an attempt even if it stops below, so a failing disk is not
    // retried at every save.
    last_attempt_ = clock().monotonic();

    const fs::path folder = data_dir / "backups";
    // Any failure below ends the attempt silently.
    if (!make_directories(folder)) return;

    const std::vector<fs::path> existing = list_backups(folder, "cloud-");
    // An unreadable newest copy compares unequal, so a new copy is made.
    if (!existing.empty() && read_file(existing.back()) == cache_text) return;

    const auto name = backup_file_name(clock().now());
    if (!name || !write_file(folder / *name, cache_text)) return;

    // `existing` excludes the new copy: with 25 old ones, excess is 25 - 19 = 6, and the six
    // oldest go, leaving 19 plus the new one, 20.
    if (existing.size() >= kKeep) {
        const std::size_t excess = existing.size() - (kKeep - 1);
        for (std::size_t i = 0; i < excess; ++i) remove_file(existing[i]);
    }
    // The new copy's name and the old ones' removal reach the disk together.
    sync_directory(folder);
}

}  // namespace tv
