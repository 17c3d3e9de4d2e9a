// What one account may keep: boards and the bytes of their stored (packed)
// data, limited by Config::max_boards and Config::max_storage. A private
// board counts against its owner, an organization's board against the member
// who created it. Past a limit the write is refused with 413 and changes
// nothing. On SQLite, whose one writer would otherwise read every board of
// the account inside its lock, the totals are one row of `board_usage`,
// which the schema's triggers keep equal to a recount of the boards.
#pragma once

#include <cstdint>
#include <string_view>

#include "server/outcome.hpp"
#include "server/service.hpp"
#include "server/database.hpp"

namespace tv::server {

// Inside the write transaction, before a write of `stored_bytes` for board
// `board_id` (a new board when `new_board`) that counts against `user_id`.
Status check_board_limits(sql::Connection& conn, const Config& config, std::int64_t user_id,
                          std::string_view board_id, std::uint64_t stored_bytes, bool new_board);

}  // namespace tv::server
