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

Status check_board_limits(sql::Connection& conn, const Config& config, std::int64_t user_id,
                          std::string_view board_id, std::uint64_t stored_bytes, bool new_board) {
    // An update that changes nothing, for its lock: on an engine whose writers
    // to different boards run at once, a second write counting against the
    // same account waits here for the first to end, and reads its total.
    std::uint64_t boards = 0;
    std::uint64_t others = 0;
    {
        auto usage = TV_TRY(
            conn.prepare("UPDATE board_usage SET boards = boards WHERE user_id = ?1 RETURNING boards, bytes"));
        usage.bind(1, user_id);
        if (TV_TRY(usage.step())) {
            boards = static_cast<std::uint64_t>(usage.integer(0));
            others = static_cast<std::uint64_t>(usage.integer(1));
        }
    }
    if (!new_board) {
        // The length of a stored blob is read from its row's header, not its bytes.
        auto own = TV_TRY(conn.prepare("SELECT length(data) FROM boards WHERE id = ?1"));
        own.bind(1, board_id);
        if (TV_TRY(own.step())) others -= std::min(others, static_cast<std::uint64_t>(own.integer(0)));
    }
    if (new_board && boards >= config.max_boards)
        return too_large("You have reached the limit of " + std::to_string(config.max_boards) +
                         " boards. Delete a board to make room for another.");
    if (others + stored_bytes > config.max_storage)
        return too_large("Your boards would take more than the " + size_text(config.max_storage) +
                         " of storage you have. Delete boards or cards to make room.");
    return done();
}

}  // namespace tv::server
