// Commands an operator runs against a data folder and that exit: granting
// the administrator right and taking a backup (backup.hpp).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "model/result.hpp"

namespace tv::server {

// The database of a data folder.
std::filesystem::path database_file(const std::filesystem::path& data_dir);

// Gives the account of `email` the administrator right, kept in the
// database (the PostgreSQL one of `database_url` when it is given, else the
// data folder's); a running service sees it on the account's next request.
// What was done, or the reason when there is no database or no such account.
Result<std::string> grant_admin(const std::filesystem::path& data_dir, const std::string& database_url,
                                std::string_view email);

}  // namespace tv::server
