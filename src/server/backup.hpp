// A backup of a data folder while the service runs: the database through
// SQLite's online backup (one read transaction, so one consistent state,
// without stopping writers; a copy of the live file would not be), then the
// background images that state refers to. The destination is a new folder
// (or an empty one) laid out as a data folder: the service can be started
// on it as it is.
#pragma once

#include <filesystem>
#include <string>

namespace tv::server {

// False with the reason in `message` when the copy failed; true with a
// summary otherwise. An image that was removed between the two steps is
// reported on stderr and left out.
bool backup_data(const std::filesystem::path& data_dir, const std::filesystem::path& dest, std::string& message);

}  // namespace tv::server
