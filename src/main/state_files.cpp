// Writing the session and the cloud state to the data directory. Writes are
// silent: a failure leaves the previous file in place and the state in memory
// as it is; the next save tries again.
#include "main/db.hpp"
#include "model/json/write.hpp"

namespace tv {

void save_session(Db& db) {
    const fs::path path = db.data_dir / "session.json";
    if (!db.session) {
        remove_file(path);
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

std::optional<std::int64_t> stored_creation(const DirtyEntry& entry) {
    if (!entry.create) return std::nullopt;
    return entry.create->org_id.value_or(kCreateWithoutOrg);
}

}  // namespace

void save_cloud_cache(Db& db) {
    if (!db.session) return;
    std::string& text = db.cache_text;
    text.clear();
    {
        json::PrettyWriter w(text);
        w.begin_object();
        w.key("user_id");
        w.value(db.session->user.id);
        w.key("state");
        w.begin_object();
        w.key("boards");
        w.begin_array();
        for (const Board& board : db.state) w.value(board);
        w.end_array();
        w.end_object();
        w.key("meta");
        w.value(db.meta);
        w.key("orgs");
        w.value(db.orgs);
        w.key("dirty");
        w.begin_array();
        std::vector<std::pair<std::string, const DirtyEntry*>> pending;
        for (const auto& [id, entry] : db.dirty)
            if (entry.has_work()) pending.emplace_back(id, &entry);
        std::sort(pending.begin(), pending.end());
        for (const auto& [id, entry] : pending)
            w.value(DirtyBoard{id, stored_creation(*entry), entry->delete_});
        w.end_array();
        w.end_object();
    }
    const fs::path path = db.data_dir / "cloud-cache.json";
    (void)write_file_atomic(path, text);
    db.backups.after_save(path);
}

}  // namespace tv
