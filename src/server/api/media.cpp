// Background images where they are kept: files of the media folder (SQLite),
// or rows of the database that every instance shares (PostgreSQL). An image
// no board names is removed, while no backup copies the images; the sweep at
// start removes those a crash left behind.
#include <cstdio>
#include <set>
#include <system_error>

#include "server/api/store.hpp"
#include "server/storage/backup.hpp"

namespace tv::server {

std::filesystem::path Store::media_dir() const { return config.data_dir / "media" / "bg"; }

Status Store::sweep_media() {
    if (media_in_database()) {
        auto lease = TV_TRY(pool->acquire());
        auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
        TV_TRY(lease->exec("DELETE FROM media WHERE name NOT IN "
                           "(SELECT background FROM boards WHERE background IS NOT NULL)"));
        return tx.commit();
    }
    std::set<std::string> referenced;
    {
        auto lease = TV_TRY(pool->acquire());
        auto stmt = TV_TRY(lease->prepare("SELECT background FROM boards WHERE background IS NOT NULL"));
        while (TV_TRY(stmt.step())) referenced.insert(stmt.text(0));
    }
    // Not while a backup copies the images: they wait for the next start.
    const ImageLock hold = ImageLock::try_shared(config.data_dir);
    if (!hold.held()) return done();
    std::error_code ec;
    std::vector<std::filesystem::path> orphans;
    for (const auto& entry : std::filesystem::directory_iterator(media_dir(), ec)) {
        std::string name = entry.path().filename().string();
        if (!referenced.contains(name)) orphans.push_back(entry.path());
    }
    if (ec) return unavailable();
    for (const auto& path : orphans) {
        std::filesystem::remove(path, ec);
        if (ec) std::fprintf(stderr, "tavrello-cloud: cannot remove %s: %s\n", path.c_str(), ec.message().c_str());
    }
    return done();
}

void Store::remove_media(const std::optional<std::string>& name) {
    if (!name || !is_media_name(*name)) return;
    if (media_in_database()) {
        // Left for the next start's sweep when this fails.
        auto lease = pool->acquire();
        if (!lease.ok()) return;
        auto tx = sql::WriteTransaction::begin(*lease);
        if (!tx.ok()) return;
        auto drop = (*lease)->prepare("DELETE FROM media WHERE name = ?1");
        if (drop.ok() && drop->bind(1, *name).run().ok()) (void)tx->commit();
        return;
    }
    // Removed only while no backup copies the images; otherwise kept for a
    // later removal (or the next start's sweep), so that a backup finds every
    // image its copy of the database names.
    std::lock_guard lock(deferred_mutex_);
    deferred_media_.push_back(*name);
    const ImageLock hold = ImageLock::try_shared(config.data_dir);
    if (!hold.held()) return;
    std::error_code ec;
    for (const auto& deferred : deferred_media_) std::filesystem::remove(media_dir() / deferred, ec);
    deferred_media_.clear();
}

}  // namespace tv::server
