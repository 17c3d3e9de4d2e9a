// What one account may keep: boards and the bytes of their stored (packed)
// data, limited by Config::max_boards and Config::max_storage. A private
// board counts against its owner, an organization's board against the member
// who created it. Past a limit the write is refused with 413 and changes
// nothing. On SQLite, whose one writer would otherwise read every board of
// the account inside its lock, the totals are one row of `board_usage`,
// which the schema's triggers keep equal to a recount of the boards.
#pragma once

#include <cstdint>

#include "server/outcome.hpp"
#include "server/service.hpp"
#include "server/database.hpp"

namespace tv::server {

// Inside the write transaction, before a write of `stored_bytes` for a board
// that counts against `user_id` and now stores `replaced_bytes` (0 and
// `new_board` for a new one). A write that does not make a board larger
// needs no check: it cannot take an account past its room, and one already
// past it (its limit lowered, a board moved to it) may shrink its boards.
Status check_board_limits(sql::Connection& conn, const Config& config, std::int64_t user_id,
                          std::uint64_t replaced_bytes, std::uint64_t stored_bytes, bool new_board);

}  // namespace tv::server
