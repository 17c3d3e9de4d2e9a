// The data folder is for the service's eyes only, whatever the umask: its
// folders are 0700 and its files (database, media) 0600. SQLite gives the
// database's -wal and -shm files the mode of the database itself. Folders and
// files that already exist are narrowed to these modes at start.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tv::server {

// Creates `dir` and any missing parents as 0700; narrows `dir` to 0700.
bool make_private_dir(const std::filesystem::path& dir, std::string& error);
// Creates `file` empty as 0600 unless it exists; narrows it to 0600.
bool make_private_file(const std::filesystem::path& file, std::string& error);
// Writes `bytes` to a new file `file` (replaced if it exists) as 0600.
bool write_private_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace tv::server
