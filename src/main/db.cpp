#include "main/db.hpp"

namespace tv {

SyncStatus make_sync_status(std::string state, std::optional<std::string> message) {
    return SyncStatus{std::move(state), std::move(message)};
}

void forget_board(Db& db, const std::string& board_id) {
    db.state.erase_id(board_id);
    db.meta.erase(board_id);
    db.dirty.erase(board_id);
}

void upsert_board(Db& db, Board board) {
    if (auto i = db.state.index_of(board.id))
        db.state.replace(*i, std::move(board));
    else
        db.state.push_back(std::move(board));
}

std::string lookup_board_role(const Db& db, const std::string& board_id) {
    auto it = db.meta.find(board_id);
    return it == db.meta.end() ? "owner" : it->second.role;
}

void reset_cloud_state(Db& db) {
    db.session.reset();
    save_session(db);
    db.state = BoardSet();
    db.meta.clear();
    db.orgs.clear();
    db.dirty.clear();
    db.invite_count = 0;
    db.notification_count = 0;
    db.sync = make_sync_status("synced");
    db.cache.remove();
}

}  // namespace tv
