// The one application state, behind one lock, for the life of the process:
// the boards made before sign-in, the session, the cloud copy of the boards
// with the cloud's facts about them, the organisations, the pending uploads
// and the sync status. Commands and the upload task lock it for short steps
// and never across a network request.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "actions/action.hpp"
#include "model/values.hpp"
#include "actions/board_set.hpp"
#include "main/account.hpp"
#include "main/cache_store.hpp"
#include "main/files.hpp"
#include "main/set_aside.hpp"
#include "main/token_vault.hpp"

namespace tv {

struct RequestBody;  // cloud/cloud_client.hpp

// The overdue sweep changed the board (queued so a rebase can run it again).
struct SweepMark {
    bool operator==(const SweepMark&) const = default;
};
using QueuedChange = std::variant<Action, SweepMark>;

// Whether a board has still to be created in the cloud, and where.
struct Creation {
    std::optional<std::int64_t> org_id;
    bool operator==(const Creation&) const = default;
};

// One board's pending upload.
struct DirtyEntry {
    std::optional<Creation> create;
    std::vector<QueuedChange> queued;
    bool delete_ = false;
    bool needs_upload = false;
    // The request whose outcome is not known yet (stored with the entry), and
    // its body as this run sent it, so that a repeat sends the same bytes.
    std::optional<StoredUpload> sent;
    std::shared_ptr<const RequestBody> sent_body;

    bool has_work() const { return create || delete_ || !queued.empty() || needs_upload; }
};

// Where the cloud copy stands; the page gets it by name ("synced", ...).
enum class SyncState : std::uint8_t { Synced, Saving, Offline, Error };

template <>
struct ValueNames<SyncState> {
    static constexpr std::array<std::string_view, 4> names{"synced", "saving", "offline", "error"};
};

struct SyncStatus {
    SyncState state = SyncState::Synced;
    std::optional<std::string> message;
    bool operator==(const SyncStatus&) const = default;
};

SyncStatus make_sync_status(SyncState state, std::optional<std::string> message = std::nullopt);

struct Db {
    fs::path data_dir;
    std::vector<Board> local;  // made before sign-in; read once, never written
    std::optional<Session> session;
    BoardSet state;
    BoardMetaMap meta;
    std::vector<Org> orgs;
    std::unordered_map<std::string, DirtyEntry> dirty;
    SyncStatus sync;
    std::int64_t invite_count = 0;
    std::int64_t notification_count = 0;
    bool sync_running = false;
    // Refreshes run side by side (the page's timer, a panel's change): each
    // takes the next number as it starts, and an answer is applied only when
    // no refresh that started later has been applied before it.
    std::uint64_t refreshes_started = 0;
    std::uint64_t refresh_applied = 0;
    // The last cache save failed, with its message; shown as the sync status
    // until a save succeeds, whatever the upload task reports meanwhile.
    std::optional<std::string> save_error;
    // Files of the user's local changes that could not be read or applied,
    // set aside by this run or an earlier one, that the user has not
    // dismissed: the window names them until then. And the names dismissed.
    std::vector<SetAsideFile> set_aside;
    std::vector<std::string> set_aside_dismissed;
    TokenVault vault;
    CacheStore cache;

    Db(fs::path dir, TokenVault token_vault)
        : data_dir(std::move(dir)), vault(std::move(token_vault)), cache(data_dir) {}

    // The pending entry of a board, made clean when there is none.
    DirtyEntry& dirty_entry(const std::string& board_id) { return dirty[board_id]; }
};

inline constexpr std::string_view kSaveFailedMessage = "Couldn't save your changes on this computer: ";

// Removes the board, its facts and its pending upload.
void forget_board(Db& db, const std::string& board_id);
// Puts the board in place of the first with its id, or appends it.
void upsert_board(Db& db, Board board);
// The user's role on the board; "owner" for a board the cloud has no facts for.
std::string lookup_board_role(const Db& db, const std::string& board_id);
// What a reset does with the cache file and its journal.
enum class CacheFiles {
    Remove,    // the user signs out
    SetAside,  // another user signs in: kept under another name
    Keep,      // signed out by the cloud: the next sign-in of the user takes them up
};
// Drops the session and all cloud state in memory.
void reset_cloud_state(Db& db, CacheFiles files = CacheFiles::Remove);
// Takes up the cache file of `user_id` with its pending uploads, when there
// is one. The state must be empty.
void restore_cloud_cache(Db& db, std::int64_t user_id);

// The data files of the session and the cloud state. The session's writes
// are silent; a failed cache save is recorded in `save_error`, and files the
// save moved aside for the user to hear of in `set_aside`.
void save_session(Db& db);
void save_cloud_cache(Db& db);
// At a start or a sign-in: what the load could not take up of the user's
// goes aside at once (by a whole write), so that the window can name it.
void set_aside_unread(Db& db);

// Db behind its one lock. The lock is plain (not re-entrant): the operations
// above run under a caller's lock and take none.
class SharedDb {
public:
    explicit SharedDb(Db db) : db_(std::move(db)) {}

    class Guard {
    public:
        explicit Guard(SharedDb& shared) : lock_(shared.mutex_), db_(shared.db_) {}
        Db* operator->() { return &db_; }
        Db& operator*() { return db_; }

    private:
        std::unique_lock<std::mutex> lock_;
        Db& db_;
    };

    Guard lock() { return Guard(*this); }

private:
    std::mutex mutex_;
    Db db_;
};

}  // namespace tv
