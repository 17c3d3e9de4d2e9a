// Writing the session and the cloud state to the data directory. A failure
// leaves the previous file in place and the state in memory as it is; the next
// save tries again. A failed cache save is shown as the sync status until a
// save succeeds; the session's writes are silent.
#include "main/db.hpp"
#include "model/json/write.hpp"

#include <algorithm>

namespace tv {

void save_session(Db& db) {
    const fs::path path = db.data_dir / "session.json";
    if (!db.session) {
        // Signed out stays signed out after a power cut.
        remove_file(path);
        sync_directory(db.data_dir);
        return;
    }
    Session stored = *db.session;
    auto sealed = db.vault.protect(stored.token);
    // Without a key the token is not written at all: signed out at the next
    // start is better than a token in the clear.
    if (!sealed) return;
    stored.token = std::move(*sealed);
    std::string text;
    json::write_pretty(text, stored);
    (void)write_file_atomic(path, text);
}

namespace {

// Files the save moved aside join the notice. Moving files aside also prunes
// the journals kept aside, so those the notice named may be gone.
void tell_set_aside(Db& db, std::vector<fs::path> moved) {
    if (moved.empty()) return;
    std::erase_if(db.set_aside, [](const SetAsideFile& file) {
        std::error_code ec;
        return !fs::exists(file.path, ec);
    });
    for (const fs::path& path : moved) db.set_aside.push_back(describe_cache_aside(path));
}

std::optional<std::int64_t> stored_creation(const DirtyEntry& entry) {
    if (!entry.create) return std::nullopt;
    return entry.create->org_id.value_or(kCreateWithoutOrg);
}

// The queued changes go with the entry, so that a rebase after a restart
// still has them to replay.
std::vector<StoredChange> stored_changes(const DirtyEntry& entry) {
    std::vector<StoredChange> out;
    out.reserve(entry.queued.size());
    for (const QueuedChange& change : entry.queued) {
        if (const Action* action = std::get_if<Action>(&change))
            out.push_back(StoredChange{*action});
        else
            out.push_back(StoredChange{});
    }
    return out;
}

}  // namespace

void save_cloud_cache(Db& db) {
    if (!db.session) return;
    CacheContent content{db.session->user.id, db.state, db.meta, db.orgs, {}};
    for (const auto& [id, entry] : db.dirty)
        if (entry.has_work())
            content.dirty.push_back(
                DirtyBoard{id, stored_creation(entry), entry.delete_, stored_changes(entry), entry.sent});
    std::sort(content.dirty.begin(), content.dirty.end(),
              [](const DirtyBoard& a, const DirtyBoard& b) { return a.id < b.id; });
    if (auto saved = db.cache.save(std::move(content)); !saved)
        db.save_error = std::string(kSaveFailedMessage) + saved.message();
    else
        db.save_error.reset();
    tell_set_aside(db, db.cache.take_set_aside());
}

void set_aside_unread(Db& db) {
    if (db.session && db.cache.holds_unread()) save_cloud_cache(db);
}

}  // namespace tv
