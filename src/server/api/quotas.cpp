/*
 * Checks whether one board write keeps a room within Config::max_boards and Config::max_storage.
 * check_board_limits lets a write that does not grow an existing board pass without a read.
 * Otherwise it reads the room's totals from the `board_usage` row on SQLite (counted_usage) or
 * from a sum over `boards` on other engines (summed_usage). It then refuses through too_large,
 * with the limit written by size_text.
 */
#include "server/api/quotas.hpp"

#include <algorithm>
#include <string>

namespace tv::server {

namespace {

// Whole GB only when exact, else truncated to the lower unit: 2147483648 gives "2 GB", 1610612736
// gives "1536 MB", and 1536 gives "1 KB".
std::string size_text(std::uint64_t bytes) {
    if (bytes >= (std::uint64_t{1} << 30) && bytes % (std::uint64_t{1} << 30) == 0)
        return std::to_string(bytes >> 30) + " GB";
    if (bytes >= (std::uint64_t{1} << 20)) return std::to_string(bytes >> 20) + " MB";
    if (bytes >= 1024) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

namespace {

// A room's totals: its board count and the summed stored length of those boards.
struct Usage {
    std::uint64_t boards = 0;
    std::uint64_t bytes = 0;  // stored bytes of all the account's boards
};

// SQLite: the room's row of `board_usage`.
Outcome<Usage> counted_usage(sql::Connection& conn, Room room) {
    auto stmt = TV_TRY(conn.prepare("SELECT boards, bytes FROM board_usage WHERE room = ?1"));
    // key() folds both kinds into one number, organisations negated, matching how
    // `board_usage.room` is keyed.
    stmt.bind(1, room.key());
    // No row means no counted boards yet, so both totals are zero.
    if (!TV_TRY(stmt.step())) return Usage{};
    return Usage{static_cast<std::uint64_t>(stmt.integer(0)), static_cast<std::uint64_t>(stmt.integer(1))};
}

// PostgreSQL: a sum over the room's boards, whose lengths it reads without
// their data, so that writes of one room's boards need not wait for each
// other on one row.
Outcome<Usage> summed_usage(sql::Connection& conn, Room room) {
    auto stmt = TV_TRY(conn.prepare(room.organisation
                                        ? "SELECT COUNT(*), COALESCE(SUM(length(data)), 0) FROM boards WHERE org_id = ?1"
                                        : "SELECT COUNT(*), COALESCE(SUM(length(data)), 0) FROM boards WHERE owner_id = ?1"));
    stmt.bind(1, room.id);
    // A COUNT/SUM with no GROUP BY yields exactly one row, so a missing row is treated as a
    // failure, not as an empty room.
    if (!TV_TRY(stmt.step())) return unavailable();
    return Usage{static_cast<std::uint64_t>(stmt.integer(0)), static_cast<std::uint64_t>(stmt.integer(1))};
}

}  // namespace

Status check_board_limits(sql::Connection& conn, const Config& config, Room room, std::uint64_t replaced_bytes,
                          std::uint64_t stored_bytes, bool new_board) {
    // New boards are always checked; an update from 5000 to 4000 stored bytes returns here without
    // a read.
    if (!new_board && stored_bytes <= replaced_bytes) return done();
    const Usage usage =
        TV_TRY(conn.engine() == sql::Engine::Sqlite ? counted_usage(conn, room) : summed_usage(conn, room));
    // The board's current bytes leave the total before its new size is added, clamped so the
    // unsigned subtraction cannot wrap. Example: usage 10 MB, replaced 2 MB, stored 3 MB gives
    // others 8 MB, and 11 MB is compared below.
    const std::uint64_t others = usage.bytes - std::min(usage.bytes, replaced_bytes);
    // With max_boards 10 and 10 boards present, the 11th is refused; updates never hit this.
    if (new_board && usage.boards >= config.max_boards)
        return too_large(room.organisation
                             ? "This organization has reached the limit of " + std::to_string(config.max_boards) +
                                   " boards. Delete one of its boards to make room for another."
                             : "You have reached the limit of " + std::to_string(config.max_boards) +
                                   " boards. Delete a board to make room for another.");
    if (others + stored_bytes > config.max_storage)
        return too_large(room.organisation
                             ? "This organization's boards would take more than the " +
                                   size_text(config.max_storage) +
                                   " of storage it has. Delete boards or cards to make room."
                             : "Your boards would take more than the " + size_text(config.max_storage) +
                                   " of storage you have. Delete boards or cards to make room.");
    return done();
}

}  // namespace tv::server
