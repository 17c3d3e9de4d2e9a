#include "main/db.hpp"

namespace tv {

SyncStatus make_sync_status(SyncState state, std::optional<std::string> message) {
    return SyncStatus{state, std::move(message)};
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

void reset_cloud_state(Db& db, CacheFiles files) {
    db.session.reset();
    save_session(db);
    db.state = BoardSet();
    db.meta.clear();
    db.orgs.clear();
    db.dirty.clear();
    db.invite_count = 0;
    db.notification_count = 0;
    db.sync = make_sync_status(SyncState::Synced);
    db.save_error.reset();
    switch (files) {
        case CacheFiles::Remove:
            db.cache.remove();
            break;
        case CacheFiles::SetAside:
            // Until it is moved, the next save does not overwrite it either.
            if (auto moved = db.cache.set_aside(); !moved)
                db.save_error = std::string(kSaveFailedMessage) + moved.message();
            break;
        case CacheFiles::Keep:
            break;
    }
}

void restore_cloud_cache(Db& db, std::int64_t user_id) {
    auto cache = db.cache.load(user_id);
    if (!cache) return;
    db.state = std::move(cache->boards);
    db.meta = std::move(cache->meta);
    db.orgs = std::move(cache->orgs);
    for (DirtyBoard& stored : cache->dirty) {
        DirtyEntry entry;
        if (stored.create)
            entry.create = Creation{*stored.create == kCreateWithoutOrg ? std::nullopt : stored.create};
        entry.delete_ = stored.delete_;
        entry.needs_upload = true;
        entry.queued.reserve(stored.queued.size());
        for (StoredChange& change : stored.queued) {
            if (change.action)
                entry.queued.emplace_back(std::move(*change.action));
            else
                entry.queued.emplace_back(SweepMark{});
        }
        entry.sent = std::move(stored.sent);
        db.dirty.insert_or_assign(stored.id, std::move(entry));
    }
}

}  // namespace tv
