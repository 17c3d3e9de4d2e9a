// The cache file, cloud-cache.json, made durable at every save without being
// rewritten each time. The file holds the cloud state as of its last whole
// write; a journal beside it holds one line per save since then, carrying the
// order of the board ids, every board that changed in full, and the small rest
// of the state. A save appends and flushes one line, so an edit costs the size
// of the board it changed, not of all boards; a compaction writes the whole
// file again off the command path and drops the journal lines it covers.
// Reading replays the lines over the file.
//
// A line names unchanged boards only by id and carries every changed one
// whole, so replaying a line the file already covers changes nothing: a crash
// between a compaction's rename and the journal's removal loses nothing and
// repeats nothing. A line torn by a crash is the last one of its journal file
// and is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "actions/board_set.hpp"
#include "main/account.hpp"
#include "main/files.hpp"

namespace tv {

// What the cache file holds: one user's cloud state.
struct CacheContent {
    std::int64_t user_id = 0;
    BoardSet boards;
    BoardMetaMap meta;
    std::vector<Org> orgs;
    std::vector<DirtyBoard> dirty;  // sorted by id
};

// Writes `content` as the cache file's pretty text.
void write_cache_text(const CacheContent& content, std::string& out);

class CacheStore {
public:
    static constexpr std::string_view kFileName = "cloud-cache.json";
    // Journal lines beyond this many bytes make the next save rewrite the
    // whole file itself (compactions have been failing or cannot keep up).
    static constexpr std::size_t kJournalCeiling = std::size_t{256} << 20;

    explicit CacheStore(fs::path data_dir) : dir_(std::move(data_dir)) {}
    CacheStore(CacheStore&&) = default;
    CacheStore& operator=(CacheStore&&) = default;

    // The state of `user_id` from the file and its journal; nothing when the
    // file does not read or belongs to someone else (it is left as it is).
    std::optional<CacheContent> load(std::int64_t user_id);

    // Makes `content` durable: a journal line when the file and journal
    // already hold this user's state, else the whole file. Silent on failure:
    // the previous state stays on disk and the next save tries again.
    void save(CacheContent content);

    // Removes the file and its journal (sign-out).
    void remove();

    // Bytes of journal lines not yet folded into the file.
    std::size_t journal_bytes() const { return journal_total_; }
    // Called after each journal line with journal_bytes(), under the caller's lock.
    void on_journal(std::function<void(std::size_t)> listener) { listener_ = std::move(listener); }

    // A compaction runs in three steps so that the long write holds no lock:
    // begin and finish run under the state lock, write without it.
    struct Compaction {
        CacheContent content;
        fs::path dir;
        std::uint64_t generation = 0;  // journal files up to this one are covered
        std::uint64_t epoch = 0;
    };
    std::optional<Compaction> begin_compaction();
    static Result<void> write_compaction(const Compaction& compaction, std::string& buffer);
    void finish_compaction(const Compaction& compaction, const Result<void>& written);
    // The three at once, under the caller's lock. One compaction at a time.
    void compact();

private:
    fs::path dir_;
    UniqueFd lock_;              // held while this process may journal
    bool lock_tried_ = false;
    bool base_known_ = false;    // the file and the journal hold `saved_`
    CacheContent saved_;
    UniqueFd journal_;           // the open journal file, generation `generation_`
    std::uint64_t generation_ = 0;
    std::size_t journal_open_bytes_ = 0;  // bytes in the open journal file
    std::size_t journal_total_ = 0;       // bytes in every journal file not folded
    std::uint64_t epoch_ = 0;    // counts whole writes and removals
    std::string text_;           // reused between saves
    CacheBackups backups_;
    std::function<void(std::size_t)> listener_;

    fs::path file() const { return dir_ / kFileName; }
    bool may_journal();
    bool append(const CacheContent& content);
    bool write_whole(const CacheContent& content);
    void drop_journals(std::uint64_t up_to);
};

}  // namespace tv
