// The background upload of pending board changes. One task at a time works
// through the boards with work, one request per pass in ascending byte order
// of board id. Each pass builds its request under the lock, sends it without
// the lock, then applies the answer to whatever the state has become, saves
// the cache file and pushes a View. The task never sleeps on a thread: its
// waits and its next pass are tasks handed to the runtime, so tests drive it
// by hand.
//
// Every request carries an Idempotency-Key, saved with the pending entry
// before the request goes out and dropped once an answer settles its outcome.
// Until then every repeat (after an offline answer, or in the next run after a
// kill) carries the same key, so the cloud applies the request at most once,
// and the queued changes the rebase replays are the ones it never applied.
#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "cloud/cloud_client.hpp"
#include "cloud/pass_through.hpp"
#include "engine/overdue_sweep.hpp"
#include "main/app.hpp"
#include "model/ids.hpp"
#include "model/json/read.hpp"
#include "model/json/write.hpp"
#include "model/board_json.hpp"
#include "model/timestamp.hpp"

namespace tv {
namespace {

constexpr std::chrono::seconds kFirstRetry{2};
constexpr std::chrono::seconds kLongestRetry{30};
constexpr const char* kOfflineMessage =
    "Offline: your changes are kept on this PC and will sync when you're back online.";

// A base version no board ever has: an update sent with it never applies.
constexpr std::int64_t kNeverCurrent = -1;

// What a create or update carries: the board as it was when the request was
// prepared (shared with the state, never copied under the lock), written out
// after the lock is released.
struct BodySource {
    BoardSet boards;
    std::size_t index = 0;
    std::optional<std::int64_t> org_id;  // create
    std::int64_t base_version = 0;       // update
};

// One pass's request, taken under the lock and sent without it.
struct Upload {
    std::string board_id;
    UploadKind kind = UploadKind::Update;
    std::shared_ptr<const RequestBody> body;  // create and update, when made by an earlier pass
    std::optional<BodySource> source;         // create and update, else
    std::size_t sent = 0;                        // queued changes the request carries
    std::string key;                             // the Idempotency-Key
    bool first_attempt = false;                  // no earlier sending of the key may have arrived
    std::string token;
};

// When the upload task's next pass runs: at once, after a wait, or none runs.
enum class NextPass : std::uint8_t { AtOnce, AfterWait, None };

std::optional<std::string> first_board_with_work(const Db& db) {
    const std::string* first = nullptr;
    for (const auto& [id, entry] : db.dirty)
        if (entry.has_work() && (!first || id < *first)) first = &id;
    if (!first) return std::nullopt;
    return *first;
}

BodySource body_source(const Db& db, std::size_t index, const DirtyEntry& entry) {
    BodySource source{db.state, index, std::nullopt, entry.sent->base_version};
    if (entry.create) source.org_id = entry.create->org_id;
    return source;
}

// The request body, members in ascending byte order of their names.
std::shared_ptr<const RequestBody> make_body(UploadKind kind, const BodySource& source) {
    const Board& board = source.boards[source.index];
    std::string text;
    {
        json::CompactWriter w(text);
        w.begin_object();
        if (kind == UploadKind::Create) {
            w.key("data");
            w.value(board);
            w.key("id");
            w.value(board.id);
            w.key("org_id");
            w.value(source.org_id);
        } else {
            w.key("base_version");
            w.value(source.base_version);
            w.key("data");
            w.value(board);
        }
        w.end_object();
    }
    return std::make_shared<const RequestBody>(make_request_body(std::move(text)));
}

// Gives the entry the request it sends next: the one whose outcome is still
// unknown, with its key, or a new one; its body is made from the board as it
// is now, after the lock is released, unless an earlier pass of this run made
// it. True when what the cache file holds about the request changed, which
// must then be saved before it is sent: a run that dies before the answer
// must repeat the same key.
bool prepare_request(Db& db, const std::string& id, DirtyEntry& entry, UploadKind kind,
                     std::optional<std::size_t> index) {
    // A request of another kind goes in its place (the board was deleted
    // meanwhile): the old one's outcome no longer matters.
    if (entry.sent && entry.sent->kind != kind) {
        entry.sent.reset();
        entry.sent_body.reset();
    }
    if (!entry.sent) {
        auto facts = db.meta.find(id);
        const std::int64_t base = kind == UploadKind::Update && facts != db.meta.end() ? facts->second.version : 0;
        entry.sent = StoredUpload{generate_id(), kind, static_cast<std::uint32_t>(entry.queued.size()), base};
        return true;
    }
    if (!index || entry.sent_body) return false;
    // Sent by an earlier run, whose bytes are gone. With nothing queued since,
    // the board is what that run sent. Otherwise an update goes with a base
    // version that never matches: applied then, the cloud answers with the
    // outcome it stored for the key; never applied, with a conflict, whose
    // rebase replays every queued change.
    bool changed = false;
    if (kind == UploadKind::Update && entry.queued.size() != entry.sent->carried &&
        entry.sent->base_version != kNeverCurrent) {
        entry.sent->base_version = kNeverCurrent;
        changed = true;
    }
    return changed;
}

// The request for the first board with work; nothing when none is left. A
// pending entry whose board has left the cloud copy (and is no deletion) has
// nothing to upload and is dropped on the way. `must_save` is set when the
// request must be saved before it is sent.
std::optional<Upload> next_upload(Db& db, bool& must_save) {
    for (;;) {
        auto id = first_board_with_work(db);
        if (!id) return std::nullopt;
        DirtyEntry& entry = db.dirty.at(*id);
        UploadKind kind = UploadKind::Delete;
        std::optional<std::size_t> index;
        if (!entry.delete_) {
            index = db.state.index_of(*id);
            if (!index) {
                db.dirty.erase(*id);
                continue;
            }
            kind = entry.create ? UploadKind::Create : UploadKind::Update;
        }
        const bool repeat = entry.sent && entry.sent->kind == kind;
        if (prepare_request(db, *id, entry, kind, index)) must_save = true;
        std::optional<BodySource> source;
        if (index && !entry.sent_body) source = body_source(db, *index, entry);
        return Upload{*id,    kind, entry.sent_body, std::move(source), entry.sent->carried, entry.sent->key,
                      !repeat, db.session->token};
    }
}

CloudResult send_upload(const std::string& origin, const Upload& up) {
    const CloudClient client(origin, up.token);
    const std::string path = "boards/" + encode_path_segment(up.board_id);
    switch (up.kind) {
        case UploadKind::Delete:
            return client.send("DELETE", path, nullptr, up.key);
        case UploadKind::Create:
            return client.send("POST", "boards", *up.body, up.key);
        case UploadKind::Update:
            return client.send("PUT", path, *up.body, up.key);
    }
    return CloudError{0, "unknown upload kind", nullptr, true};
}

// The body made for a request goes with its entry while the request's
// outcome is unknown, so that a repeat sends the same bytes.
void keep_body(Db& db, const Upload& up) {
    auto it = db.dirty.find(up.board_id);
    if (it == db.dirty.end() || !it->second.sent || it->second.sent->key != up.key || it->second.sent_body) return;
    it->second.sent_body = up.body;
}

// The request's outcome is known: the next request of the board gets a key
// of its own.
void settle(Db& db, const Upload& up) {
    auto it = db.dirty.find(up.board_id);
    if (it == db.dirty.end() || !it->second.sent || it->second.sent->key != up.key) return;
    it->second.sent.reset();
    it->second.sent_body.reset();
}

// The member `name` of a reply or error body read as a BoardMeta.
std::optional<BoardMeta> read_meta_member(const nlohmann::json& body, const char* name) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(name);
    if (it == body.end()) return std::nullopt;
    auto meta = json::read_value<BoardMeta>(*it);
    if (!meta) return std::nullopt;
    return std::move(meta).value();
}

void apply_success(Db& db, const Upload& up, const nlohmann::json& reply) {
    settle(db, up);
    auto it = db.dirty.find(up.board_id);
    if (up.kind == UploadKind::Delete) {
        if (it != db.dirty.end()) db.dirty.erase(it);
        return;
    }
    const bool still_here = db.state.index_of(up.board_id).has_value();
    if (it != db.dirty.end()) {
        DirtyEntry& entry = it->second;
        if (up.kind == UploadKind::Create) entry.create.reset();
        // Only what the request carried: edits queued while it ran stay.
        const auto sent = static_cast<std::ptrdiff_t>(std::min(up.sent, entry.queued.size()));
        entry.queued.erase(entry.queued.begin(), entry.queued.begin() + sent);
        entry.needs_upload = false;
        if (!entry.has_work()) db.dirty.erase(it);
    } else if (up.kind == UploadKind::Create && !still_here) {
        // Deleted here while it was being created: deleting a creation sends
        // nothing, but the cloud has the board now, so the deletion goes up.
        db.dirty[up.board_id].delete_ = true;
    }
    // A board deleted meanwhile keeps no facts: its deletion follows.
    if (!still_here) return;
    if (auto meta = read_meta_member(reply, "board")) db.meta[up.board_id] = std::move(*meta);
}

// The id was taken in the cloud: the board, its pending entry and its facts
// move to a fresh id, and a later pass creates it under that one.
void move_to_new_id(Db& db, const std::string& old_id) {
    const std::string fresh = generate_id();
    if (auto index = db.state.index_of(old_id)) {
        Board board = db.state[*index];
        board.id = fresh;
        db.state.replace(*index, std::move(board));
    }
    if (auto entry = db.dirty.extract(old_id)) {
        entry.key() = fresh;
        db.dirty.insert(std::move(entry));
    }
    if (auto facts = db.meta.extract(old_id)) {
        facts.key() = fresh;
        facts.mapped().id = fresh;
        db.meta.insert(std::move(facts));
    }
}

// An update met a newer version in the cloud: the cloud's copy with the
// queued changes replayed on it becomes the local board, based on the cloud's
// version. False when the answer lacks a readable copy.
bool rebase(Db& db, const std::string& board_id, const nlohmann::json& body, const ActionContext& context) {
    auto meta = read_meta_member(body, "board");
    if (!meta) return false;
    auto data = body.find("data");
    if (data == body.end()) return false;
    auto server_board = deserialize_board_from_value(*data);
    if (!server_board) return false;
    // Deleted here while the update ran: the deletion goes next, and the
    // cloud's copy must not bring the board back meanwhile.
    if (!db.state.index_of(board_id)) return true;

    const std::string server_id = server_board->id;
    BoardSet working;
    working.push_back(std::move(server_board).value());
    auto entry = db.dirty.find(board_id);
    if (entry != db.dirty.end()) {
        const Instant now = to_instant(clock().now());
        for (const QueuedChange& change : entry->second.queued) {
            if (std::holds_alternative<SweepMark>(change)) {
                Board swept = working[0];
                if (sweep_board(swept, now)) working.replace(0, std::move(swept));
                continue;
            }
            BoardSet next = working;
            // An edit that no longer fits the cloud's copy is passed over.
            if (apply_action(next, server_id, clone_action(std::get<Action>(change)), context))
                working = std::move(next);
        }
        entry->second.needs_upload = true;
    }
    upsert_board(db, working[0]);
    db.meta[board_id] = std::move(*meta);
    return true;
}

NextPass apply_failure(Db& db, const Upload& up, const CloudError& error, const ActionContext& context) {
    if (error.status == 0 || error.status >= 500) {
        // A key whose only sending never left cannot have been applied: the
        // next request starts afresh. Any other may have been, so its key
        // stays for the repeat.
        if (error.unsent && up.first_attempt) settle(db, up);
        db.sync = make_sync_status(SyncState::Offline, kOfflineMessage);
        return NextPass::AfterWait;
    }
    if (error.status == 401) {
        db.sync_running = false;
        reset_cloud_state(db, CacheFiles::Keep);  // the pending uploads wait for the next sign-in
        db.sync = make_sync_status(SyncState::Error, "You were signed out. Sign in again to keep syncing.");
        return NextPass::None;
    }
    settle(db, up);
    auto facts = db.meta.find(up.board_id);
    const std::string name = facts == db.meta.end() ? "A board" : facts->second.name;
    const std::string code = read_error_code(error);
    if (error.status == 404) {
        if (up.kind == UploadKind::Delete) {
            db.dirty.erase(up.board_id);  // already gone: done
        } else {
            forget_board(db, up.board_id);
            db.sync = make_sync_status(SyncState::Error, "“" + name + "” was deleted or is no longer shared with you.");
        }
        return NextPass::AtOnce;
    }
    if (error.status == 409 && up.kind == UploadKind::Create && code == "exists") {
        move_to_new_id(db, up.board_id);
        return NextPass::AtOnce;
    }
    if (error.status == 409 && up.kind == UploadKind::Update && code == "conflict") {
        if (rebase(db, up.board_id, error.body, context)) return NextPass::AtOnce;
        // Without the cloud's copy nothing changes, so sending again at once
        // would meet the same answer: back off as for a server fault.
        db.sync = make_sync_status(SyncState::Offline, kOfflineMessage);
        return NextPass::AfterWait;
    }
    db.dirty.erase(up.board_id);
    if (facts != db.meta.end()) facts->second.version = -1;  // the next refresh fetches the cloud's copy
    db.sync = make_sync_status(SyncState::Error, "Couldn't save “" + name + "”: " + error.message);
    return NextPass::AtOnce;
}

// The task's end: no session or no work left.
View finish_task(Db& db) {
    db.sync_running = false;
    if (db.sync.state != SyncState::Error) db.sync = make_sync_status(SyncState::Synced);
    return build_view(db);
}

}  // namespace

void App::schedule_sync(Db& db) {
    if (db.sync_running || !db.session) return;
    if (std::none_of(db.dirty.begin(), db.dirty.end(), [](const auto& item) { return item.second.has_work(); }))
        return;
    db.sync_running = true;
    if (db.sync.state != SyncState::Offline) db.sync = make_sync_status(SyncState::Saving);
    runtime_->spawn([this] { upload_step(kFirstRetry); });
}

void App::upload_step(std::chrono::seconds retry_delay) {
    std::optional<Upload> upload;
    View view;
    {
        auto db = db_.lock();
        bool must_save = false;
        if (db->session) upload = next_upload(*db, must_save);
        if (must_save) save_cloud_cache(*db);
        if (!upload) view = finish_task(*db);
    }
    if (!upload) {
        push_view(std::move(view));
        return;
    }
    if (upload->source) {
        upload->body = make_body(upload->kind, *upload->source);
        upload->source.reset();
    }

    const CloudResult answer = send_upload(context_.cloud_origin, *upload);

    NextPass pass = NextPass::AtOnce;
    {
        auto db = db_.lock();
        if (!db->session || db->session->token != upload->token) {
            // Signed out (or in again) while the request ran: the answer
            // belongs to a session that is over and must not touch this one.
            pass = NextPass::AtOnce;
        } else {
            keep_body(*db, *upload);
            pass = answer ? (apply_success(*db, *upload, *answer), NextPass::AtOnce)
                           : apply_failure(*db, *upload, answer.error(), context_);
            if (pass == NextPass::AtOnce && db->sync.state == SyncState::Offline) db->sync = make_sync_status(SyncState::Saving);
            save_cloud_cache(*db);
        }
        view = build_view(*db);
    }
    push_view(std::move(view));

    switch (pass) {
        case NextPass::None:
            return;
        case NextPass::AfterWait:
            runtime_->spawn_after(retry_delay, [this, next = std::min(retry_delay * 2, kLongestRetry)] {
                upload_step(next);
            });
            return;
        case NextPass::AtOnce:
            runtime_->spawn([this] { upload_step(kFirstRetry); });
            return;
    }
}

}  // namespace tv
