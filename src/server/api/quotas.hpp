// What one room may keep: boards and the bytes of their stored (packed) data,
// limited by Config::max_boards and Config::max_storage. A room is an
// account's or an organisation's: a private board takes its owner's room, an
// organisation's board the organisation's own, whoever created it (so a
// member who leaves takes nothing of it along). Past a limit the write is
// refused with 413 and changes nothing. On SQLite, whose one writer would
// otherwise read every board of the room inside its lock, the totals are one
// row of `board_usage`, which the schema's triggers keep equal to a recount
// of the boards.
#pragma once

#include <cstdint>
#include <optional>

#include "server/outcome.hpp"
#include "server/service.hpp"
#include "server/storage/database.hpp"

namespace tv::server {

struct Room {
    bool organisation = false;
    std::int64_t id = 0;  // the account's or the organisation's
    // One number for both kinds: an account's id, or an organisation's id
    // negated (board_usage.room, Pool::lock_room).
    std::int64_t key() const { return organisation ? -id : id; }
};

// The room of a board of organisation `org_id`, or else of owner `owner_id`.
inline Room room_of(const std::optional<std::int64_t>& org_id, std::int64_t owner_id) {
    return org_id ? Room{true, *org_id} : Room{false, owner_id};
}

// Inside the write transaction, before a write of `stored_bytes` for a board
// in `room` that now stores `replaced_bytes` (0 and `new_board` for a new
// one). A write that does not make a board larger needs no check: it cannot
// take a room past its limit, and one already past it (its limit lowered, a
// board moved to it) may shrink its boards.
Status check_board_limits(sql::Connection& conn, const Config& config, Room room, std::uint64_t replaced_bytes,
                          std::uint64_t stored_bytes, bool new_board);

}  // namespace tv::server
