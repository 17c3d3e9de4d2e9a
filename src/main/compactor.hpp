// Folds the cache file's journal into the file in the background: once saves
// have paused for a moment, or at once when the journal has grown large or a
// backup is due. The whole-file write runs without the state lock; only its
// short first and last steps take it. The backups of the cache file are made
// here too, from the text just written: the first save of a run makes one at
// once, later ones at most one per interval.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "main/db.hpp"

namespace tv {

class CacheCompactor {
public:
    static constexpr std::chrono::milliseconds kQuiet{10000};
    static constexpr std::size_t kLarge = std::size_t{32} << 20;

    // `quiet`: how long saves must pause before a fold (tests lengthen it).
    explicit CacheCompactor(SharedDb& db, std::chrono::milliseconds quiet = kQuiet);
    // Stops the thread (a compaction under way is finished first) and folds
    // what is left. Whatever saves must be stopped before.
    ~CacheCompactor();
    CacheCompactor(const CacheCompactor&) = delete;
    CacheCompactor& operator=(const CacheCompactor&) = delete;

    // A save was made; `journal_bytes` are now waiting. Callable under the
    // state lock.
    void poke(std::size_t journal_bytes);

private:
    void run(std::stop_token stop);
    void compact_once(std::string& buffer, bool backup);

    SharedDb& db_;
    std::chrono::milliseconds quiet_;
    fs::path data_dir_;
    CacheBackups backups_;  // used on the thread only
    std::mutex mutex_;
    std::condition_variable_any wake_;
    bool pending_ = false;
    std::size_t bytes_ = 0;
    std::uint64_t pokes_ = 0;
    std::jthread thread_;  // last: starts once the rest is ready
};

}  // namespace tv
