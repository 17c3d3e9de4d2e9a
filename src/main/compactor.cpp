#include "main/compactor.hpp"

namespace tv {

CacheCompactor::CacheCompactor(SharedDb& db) : db_(db), thread_([this](std::stop_token stop) { run(stop); }) {}

CacheCompactor::~CacheCompactor() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    // What is left is folded now, so the next start reads one file.
    auto db = db_.lock();
    db->cache.on_journal(nullptr);
    db->cache.compact();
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
        // Let a burst of edits settle: wait until no line came for a while.
        while (bytes_ < kLarge) {
            const std::uint64_t seen = pokes_;
            if (!wake_.wait_for(lock, stop, kQuiet, [&] { return pokes_ != seen; })) break;
        }
        if (stop.stop_requested()) return;
        pending_ = false;
        lock.unlock();
        compact_once(buffer);
        lock.lock();
    }
}

void CacheCompactor::compact_once(std::string& buffer) {
    std::optional<CacheStore::Compaction> compaction;
    {
        auto db = db_.lock();
        compaction = db->cache.begin_compaction();
    }
    if (!compaction) return;
    const Result<void> written = CacheStore::write_compaction(*compaction, buffer);
    {
        auto db = db_.lock();
        db->cache.finish_compaction(*compaction, written);
    }
    // The text is as large as the file; keep none of it between compactions.
    std::string().swap(buffer);
}

}  // namespace tv
