#include "server/quotas.hpp"

#include <algorithm>
#include <string>

namespace tv::server {

namespace {

std::string size_text(std::uint64_t bytes) {
    if (bytes >= (std::uint64_t{1} << 30) && bytes % (std::uint64_t{1} << 30) == 0)
        return std::to_string(bytes >> 30) + " GB";
    if (bytes >= (std::uint64_t{1} << 20)) return std::to_string(bytes >> 20) + " MB";
    if (bytes >= 1024) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

namespace {

struct Usage {
    std::uint64_t boards = 0;
    std::uint64_t others = 0;  // stored bytes of the account's other boards
};

// SQLite: the account's row of `board_usage`, less the board's own length.
Outcome<Usage> counted_usage(sql::Connection& conn, std::int64_t user_id, std::string_view board_id,
                             bool new_board) {
    Usage usage;
    {
        auto stmt = TV_TRY(conn.prepare("SELECT boards, bytes FROM board_usage WHERE user_id = ?1"));
        stmt.bind(1, user_id);
        if (TV_TRY(stmt.step())) {
            usage.boards = static_cast<std::uint64_t>(stmt.integer(0));
            usage.others = static_cast<std::uint64_t>(stmt.integer(1));
        }
    }
    if (!new_board) {
        // The length of a stored blob is read from its row's header, not its bytes.
        auto own = TV_TRY(conn.prepare("SELECT length(data) FROM boards WHERE id = ?1"));
        own.bind(1, board_id);
        if (TV_TRY(own.step())) usage.others -= std::min(usage.others, static_cast<std::uint64_t>(own.integer(0)));
    }
    return usage;
}

// PostgreSQL: a sum over the account's boards, whose lengths it reads
// without their data, so that writes of one account's boards need not
// wait for each other on one row.
Outcome<Usage> summed_usage(sql::Connection& conn, std::int64_t user_id, std::string_view board_id) {
    auto stmt = TV_TRY(conn.prepare(
        "SELECT COUNT(*), COALESCE(SUM(CASE WHEN id = ?2 THEN 0 ELSE length(data) END), 0) FROM boards "
        "WHERE owner_id = ?1 OR (org_id IS NOT NULL AND created_by = ?1)"));
    stmt.bind(1, user_id).bind(2, board_id);
    if (!TV_TRY(stmt.step())) return unavailable();
    return Usage{static_cast<std::uint64_t>(stmt.integer(0)), static_cast<std::uint64_t>(stmt.integer(1))};
}

}  // namespace

Status check_board_limits(sql::Connection& conn, const Config& config, std::int64_t user_id,
                          std::string_view board_id, std::uint64_t stored_bytes, bool new_board) {
    const auto [boards, others] = TV_TRY(conn.engine() == sql::Engine::Sqlite
                                             ? counted_usage(conn, user_id, board_id, new_board)
                                             : summed_usage(conn, user_id, board_id));
    if (new_board && boards >= config.max_boards)
        return too_large("You have reached the limit of " + std::to_string(config.max_boards) +
                         " boards. Delete a board to make room for another.");
    if (others + stored_bytes > config.max_storage)
        return too_large("Your boards would take more than the " + size_text(config.max_storage) +
                         " of storage you have. Delete boards or cards to make room.");
    return done();
}

}  // namespace tv::server
