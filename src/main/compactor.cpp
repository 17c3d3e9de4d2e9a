#include "main/compactor.hpp"

namespace tv {

CacheCompactor::CacheCompactor(SharedDb& db, std::chrono::milliseconds quiet)
    : db_(db), quiet_(quiet), data_dir_(db.lock()->data_dir), thread_([this](std::stop_token stop) { run(stop); }) {}

CacheCompactor::~CacheCompactor() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    // What is left is folded now, so the next start reads one file. A failure
    // loses nothing: the journal stays and the next start replays it.
    auto db = db_.lock();
    db->cache.on_save(nullptr);
    (void)db->cache.compact();
}

void CacheCompactor::poke(std::size_t journal_bytes) {
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
        bytes_ = journal_bytes;
        ++pokes_;
    }
    wake_.notify_one();
}

void CacheCompactor::run(std::stop_token stop) {
    std::string buffer;
    std::unique_lock lock(mutex_);
    while (wake_.wait(lock, stop, [this] { return pending_; })) {
        const bool backup = backups_.due();
        // Let a burst of edits settle: wait until no line came for a while.
        while (!backup && bytes_ < kLarge) {
            const std::uint64_t seen = pokes_;
            if (!wake_.wait_for(lock, stop, quiet_, [&] { return pokes_ != seen; })) break;
        }
        if (stop.stop_requested()) return;
        pending_ = false;
        lock.unlock();
        compact_once(buffer, backup);
        lock.lock();
    }
}

void CacheCompactor::compact_once(std::string& buffer, bool backup) {
    std::optional<CacheStore::Compaction> compaction;
    std::optional<CacheContent> saved;
    {
        auto db = db_.lock();
        compaction = db->cache.begin_compaction();
        // Nothing to fold: the backup is made from the state the file holds.
        if (!compaction && backup && db->cache.saved().user_id != 0) saved = db->cache.saved();
    }
    if (compaction) {
        const Result<void> written = CacheStore::write_compaction(*compaction, buffer);
        auto db = db_.lock();
        // A failed compaction is tried again after the next save; the journal
        // keeps every line meanwhile.
        (void)db->cache.finish_compaction(*compaction, written);
    } else if (saved) {
        buffer.clear();
        write_cache_text(*saved, buffer);
    } else {
        return;
    }
    if (backup) backups_.take(data_dir_, buffer);
    // The text is as large as the file; keep none of it between compactions.
    std::string().swap(buffer);
}

}  // namespace tv
