// The cache file, cloud-cache.json, made durable at every save without being
// rewritten each time. The file holds the cloud state as of its last whole
// write; journal files beside it hold one line per save since then, carrying
// the order of the board ids, every board that changed in full, and the small
// rest of the state. A save appends and flushes one line, so an edit costs the
// size of the board it changed, not of all boards; a compaction writes the
// whole file again off the command path and drops the journal lines it covers.
// Reading replays the lines over the file.
//
// The rule for when a line applies: every line names its base, the hash of
// the bytes of the cache file it extends, and applies only when the file on
// disk has exactly those bytes. A whole write starts a new base; lines written
// while a compaction runs are carried over to the compacted file by one line
// on its base, written before the compacted file is renamed in. So a journal
// left behind by a crash never applies to a file written since (the cloud's
// copy after the file was lost, or another user's), and a line the file
// already covers is skipped. Each journal file holds lines of one base.
//
// The rule for when an edit applies: the lines on a base are numbered 1, 2,
// ... and an edit names the line that gave the board the value it changes (0:
// the file). Reading applies it only to that value, so an edit never lands on
// a value it was not made on.
//
// Nothing is deleted or overwritten that this store did not write or read as
// its user's: a cache file that does not read or belongs to another user, and
// journals that do not apply to the file or hold a damaged line, are moved
// aside ("<name>.<reason>-<time>") by the next whole write, which the first
// save after such a load is. A damaged line is skipped; the later lines still
// apply, except their edits of a board the damaged line changed, which keep
// that board as it was before it (the loss stays within the boards that line
// changed). A line torn by a crash is the last one of its journal file and is
// skipped.
//
// Before a whole write or a compaction replaces the file, it appends a marker
// naming the new file's hash to the newest journal it folds in. Journals that
// a crash left behind after the file was replaced are then known to hold
// nothing the file does not, and the next save removes them instead of moving
// them aside. So a marker names a file only in a journal whose every line,
// and every earlier journal's, that file holds (with the line that carries
// the lines saved during a compaction, which is on disk before they are
// marked): a load skips the lines of such journals when that file is the one
// on disk, whatever bytes the file had before. A compaction whose file equals
// the current one while lines were saved meanwhile marks nothing: those lines
// already extend that file. Of the journals moved aside, the newest 10 are kept, none older
// than 30 days; the rest are removed, oldest first, each with a line on
// stderr. A cache file moved aside is never removed: it may hold the only
// copy of edits that never reached the cloud.
//
// What a load could not take up of its user's (a cache file that does not
// read, journals damaged or on another base) is told: the new names of those
// files are kept until taken, for the window to name them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "actions/board_set.hpp"
#include "main/account.hpp"
#include "main/files.hpp"
#include "model/values.hpp"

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

// The identity of a cache file's bytes, as journal lines name their base.
std::string cache_text_hash(std::string_view text);

// Why the store moved a file aside: the first three held the user's edits,
// which could not be taken up; another user's file was never theirs.
enum class AsideReason : std::uint8_t { Unreadable, Damaged, Stale, OtherUser };

template <>
struct ValueNames<AsideReason> {
    static constexpr std::array<std::string_view, 4> names{"unreadable", "damaged", "stale", "other-user"};
};

// The name a file of the store's has once moved aside:
// "cloud-cache.<json|journal-N>.<reason>" and an AsideStamp, as move_aside
// makes it from the file's name and the reason's.
struct AsideName {
    std::optional<std::uint64_t> journal;  // the journal file's number; none: the cache file
    AsideReason reason = AsideReason::Unreadable;
    AsideStamp stamp;
    bool operator==(const AsideName&) const = default;

    // Exactly such a name; nothing for any other (another file's, another
    // reason, a time that cannot be).
    static std::optional<AsideName> read(std::string_view name);
};

class CacheStore {
public:
    static constexpr std::string_view kFileName = "cloud-cache.json";
    // Journal lines beyond this many bytes make the next save rewrite the
    // whole file itself (compactions have been failing or cannot keep up).
    static constexpr std::size_t kJournalCeiling = std::size_t{256} << 20;

    explicit CacheStore(fs::path data_dir) : dir_(std::move(data_dir)) {}
    CacheStore(CacheStore&&) = default;
    CacheStore& operator=(CacheStore&&) = default;

    // The state of `user_id` from the file and the journal lines on its
    // base; nothing when the file is missing, does not read or belongs to
    // someone else. Changes no file: what is to be moved aside is moved by the
    // next save.
    std::optional<CacheContent> load(std::int64_t user_id);

    // Makes `content` durable: a journal line when the file and journal
    // already hold this user's state, else the whole file. On failure the
    // previous state stays on disk and the next save carries this one's
    // changes too.
    [[nodiscard]] Result<void> save(CacheContent content);

    // The last load left files of its user's that did not read, or journals
    // that did not apply, to be moved aside by the next whole write.
    bool holds_unread() const;

    // The files of the user's that did not read or apply and were moved aside
    // since the last call, by their new names.
    std::vector<fs::path> take_set_aside() { return std::exchange(set_aside_, {}); }

    // Removes the file and its journal (sign-out).
    void remove();

    // Another user signs in: this user's state as last saved goes whole to
    // "cloud-cache.json.other-user-<time>", the file and journal are removed.
    [[nodiscard]] Result<void> set_aside();

    // The loaded state came partly from journal lines that the file cannot
    // take further lines for (a damaged journal, say), or journals are to be
    // moved aside: only a whole write brings the folder to one file.
    bool needs_whole_write() const {
        return saved_.user_id != 0 && !base_.hash && (base_.replayed || !survey_.aside.empty());
    }

    // How the lines on the current base are numbered: the last line's number
    // and, per board, the number of the line that gave its current value (a
    // board absent here has the file's value, 0).
    struct LineNumbers {
        std::uint64_t last = 0;
        std::unordered_map<std::string, std::uint64_t> given;
    };

    // What the file and journal hold; empty before the first load or save.
    const CacheContent& saved() const { return saved_; }

    // Bytes of journal lines not yet folded into the file.
    std::size_t journal_bytes() const { return journals_.bytes; }
    // Called after each successful save with journal_bytes(), under the caller's lock.
    void on_save(std::function<void(std::size_t)> listener) { listener_ = std::move(listener); }

    // A compaction runs in three steps so that the long write holds no lock:
    // begin and finish run under the state lock, write without it. Its text
    // stays in the caller's buffer for the backups.
    struct Compaction {
        CacheContent content;
        fs::path dir;
        std::uint64_t generation = 0;  // journal files up to this one are covered
        std::uint64_t epoch = 0;
        std::string hash;              // of the text written
    };
    std::optional<Compaction> begin_compaction();
    static Result<void> write_compaction(Compaction& compaction, std::string& buffer);
    [[nodiscard]] Result<void> finish_compaction(const Compaction& compaction, const Result<void>& written);
    // The three at once, under the caller's lock. One compaction at a time.
    // Brings the file up to the state shown: a whole write when lines cannot
    // be folded.
    [[nodiscard]] Result<void> compact();

private:
    // A file to move aside before the next whole write.
    struct Aside {
        fs::path path;
        AsideReason reason;
    };

    // What the last load found on disk besides the state.
    struct Survey {
        bool done = false;           // the files on disk are known (loaded or written)
        std::vector<Aside> aside;    // to move aside before the next whole write
        std::vector<fs::path> held;  // journals the file already holds, removed by the next save
    };
    // The file that journal lines extend, when they may.
    struct Base {
        std::optional<std::string> hash;  // the file's; lines may extend it
        LineNumbers numbers;              // of the lines on it
        bool replayed = false;            // lines were applied since the file was read
    };
    // The journal file lines go to, while one is open.
    struct OpenJournal {
        UniqueFd fd;  // generation `generation_`
        std::size_t bytes = 0;
    };
    struct Journals {
        OpenJournal open;
        std::size_t bytes = 0;  // in every journal file not folded, the open one's included
    };

    fs::path dir_;
    std::optional<UniqueFd> lock_;  // tried once; valid while this process may journal
    // Counters for the store's life: the newest journal file's number, and
    // whole writes and removals (a compaction begun before one is stale).
    std::uint64_t generation_ = 0;
    std::uint64_t epoch_ = 0;
    Survey survey_;
    // What the file and journal hold, as last loaded or saved; each reset whole.
    Base base_;
    Journals journals_;
    CacheContent saved_;
    std::string text_;  // reused between saves
    std::vector<fs::path> set_aside_;  // told files moved aside, not yet taken
    std::function<void(std::size_t)> listener_;

    fs::path file() const { return dir_ / kFileName; }
    // Drops what the file and journal hold (the state, its base, the open
    // journal): the files are about to be read again, removed or set aside.
    void forget();
    bool may_journal();
    void close_journal() { journals_.open = {}; }
    Result<void> append(const CacheContent& content, const CacheContent& since, const std::string& base,
                        LineNumbers& numbers);
    Result<void> open_journal();
    Result<void> write_whole(const CacheContent& content);
    Result<void> move_asides();
    Result<void> move_one(const Aside& aside);
    void prune_aside();
    void remove_held();
    // Appends the marker of the file with `hash` to the newest journal up to
    // `up_to`: the file holds every line of the journals up to that one.
    Result<void> mark_folded(std::uint64_t up_to, std::string_view hash);
    void drop_carried();
    void drop_journals(std::uint64_t up_to);
};

}  // namespace tv
