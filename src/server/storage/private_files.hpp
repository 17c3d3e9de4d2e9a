// The data folder is for the service's eyes only, whatever the umask: its
// folders are 0700 and its files (database, media) 0600. SQLite gives the
// database's -wal and -shm files the mode of the database itself. Folders and
// files that already exist are narrowed to these modes at start.
//
// Durability: a file the service writes is on disk before anything that
// names it is acknowledged. Its bytes are flushed (fsync of the file) before
// it takes its name (a rename), and the name is flushed (fsync of the folder)
// before the caller goes on; a folder made here is flushed into its parent.
// Each flush is told to the sync observer, in order, so that tests can hold
// writes to that order without tracing system calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "model/result.hpp"

namespace tv::server {

// Each failure below is its message: what could not be done, the path, and
// the system's reason.

// Creates `dir` and any missing parents as 0700; narrows `dir` to 0700.
Result<void> make_private_dir(const std::filesystem::path& dir);
// Creates `file` empty as 0600 unless it exists; narrows it to 0600.
Result<void> make_private_file(const std::filesystem::path& file);
// Writes `bytes` to a new file `file` (replaced if it exists) as 0600 and
// flushes them to disk; the file's name is not flushed (see sync_folder).
Result<void> write_private_file(const std::filesystem::path& file, std::string_view bytes);
// Writes `bytes` to "<file>.part", flushes them, renames it to `file` and
// flushes the folder: once it succeeds, the file survives a power cut under
// its name. A failure leaves no "<file>.part" behind.
Result<void> place_private_file(const std::filesystem::path& file, std::string_view bytes);
// Flushes the names of folder `dir` (created, renamed, removed) to disk.
Result<void> sync_folder(const std::filesystem::path& dir);
// The database's files are not flushed here: a descriptor of a file that
// SQLite holds, opened and closed beside SQLite's own, would drop every POSIX
// lock the process holds on it (sqlite.cpp flushes them through SQLite's own
// descriptors and tells the observer with note_sync).

// One flush to disk: of a file's bytes, or of a folder's names.
enum class SyncKind : std::uint8_t { File, Folder };
struct SyncEvent {
    SyncKind kind;
    std::filesystem::path path;
};
// Told of every flush of this process, on the thread that made it, after it
// succeeded; an empty function removes it. For tests.
void set_sync_observer(std::function<void(const SyncEvent&)> observer);
// Tells the observer of a flush of `path` that succeeded through another
// descriptor than this file's own.
void note_sync(SyncKind kind, const std::filesystem::path& path);

}  // namespace tv::server
