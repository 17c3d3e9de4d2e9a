// The background upload of pending board changes. One task at a time works
// through the boards with work, one request per pass in ascending byte order
// of board id. Each pass builds its request under the lock, sends it without
// the lock, then applies the answer to whatever the state has become, saves
// the cache file and pushes a View. The task never sleeps on a thread: its
// waits and its next pass are tasks handed to the runtime, so tests drive it
// by hand.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "cloud/cloud_client.hpp"
#include "cloud/pass_through.hpp"
#include "engine/overdue_sweep.hpp"
#include "main/app.hpp"
#include "model/ids.hpp"
#include "model/json/read.hpp"
#include "model/timestamp.hpp"

namespace tv {
namespace {

constexpr std::chrono::seconds kFirstRetry{2};
constexpr std::chrono::seconds kLongestRetry{30};
constexpr const char* kOfflineMessage =
    "Offline: your changes are kept on this PC and will sync when you're back online.";

enum class UploadKind { Delete, Create, Update };

// One pass's request, taken under the lock and sent without it.
struct Upload {
    std::string board_id;
    UploadKind kind = UploadKind::Update;
    std::optional<std::int64_t> org_id;  // create
    std::int64_t base_version = 0;       // update
    nlohmann::json board;                // create and update
    std::size_t sent = 0;                // queued changes the request carries
    std::string token;
};

// How a pass goes on: the next pass at once, a wait first, or no more passes.
enum class Outcome { Next, Wait, Stop };

std::optional<std::string> first_board_with_work(const Db& db) {
    const std::string* first = nullptr;
    for (const auto& [id, entry] : db.dirty)
        if (entry.has_work() && (!first || id < *first)) first = &id;
    if (!first) return std::nullopt;
    return *first;
}

// The request for the first board with work; nothing when none is left. A
// pending entry whose board has left the cloud copy (and is no deletion) has
// nothing to upload and is dropped on the way.
std::optional<Upload> next_upload(Db& db) {
    for (;;) {
        auto id = first_board_with_work(db);
        if (!id) return std::nullopt;
        const DirtyEntry& entry = db.dirty.at(*id);
        Upload up;
        up.board_id = *id;
        up.token = db.session->token;
        up.sent = entry.queued.size();
        if (entry.delete_) {
            up.kind = UploadKind::Delete;
            return up;
        }
        auto index = db.state.index_of(*id);
        if (!index) {
            db.dirty.erase(*id);
            continue;
        }
        up.board = serialize_board_to_value(db.state[*index]);
        if (entry.create) {
            up.kind = UploadKind::Create;
            up.org_id = entry.create->org_id;
        } else {
            auto facts = db.meta.find(*id);
            up.base_version = facts == db.meta.end() ? 0 : facts->second.version;
        }
        return up;
    }
}

CloudResult send_upload(const std::string& origin, Upload& up) {
    const CloudClient client(origin, up.token);
    const std::string path = "boards/" + encode_path_segment(up.board_id);
    switch (up.kind) {
        case UploadKind::Delete:
            return client.send("DELETE", path);
        case UploadKind::Create: {
            nlohmann::json body = {{"id", up.board_id},
                                   {"data", std::move(up.board)},
                                   {"org_id", up.org_id ? nlohmann::json(*up.org_id) : nlohmann::json(nullptr)}};
            return client.send("POST", "boards", &body);
        }
        case UploadKind::Update: {
            nlohmann::json body = {{"data", std::move(up.board)}, {"base_version", up.base_version}};
            return client.send("PUT", path, &body);
        }
    }
    return CloudError{0, "unknown upload kind", nullptr};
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

Outcome apply_failure(Db& db, const Upload& up, const CloudError& error, const ActionContext& context) {
    if (error.status == 0 || error.status >= 500) {
        db.sync = make_sync_status("offline", kOfflineMessage);
        return Outcome::Wait;
    }
    if (error.status == 401) {
        db.sync_running = false;
        reset_cloud_state(db, CacheFiles::Keep);  // the pending uploads wait for the next sign-in
        db.sync = make_sync_status("error", "You were signed out. Sign in again to keep syncing.");
        return Outcome::Stop;
    }
    auto facts = db.meta.find(up.board_id);
    const std::string name = facts == db.meta.end() ? "A board" : facts->second.name;
    const std::string code = read_error_code(error);
    if (error.status == 404) {
        if (up.kind == UploadKind::Delete) {
            db.dirty.erase(up.board_id);  // already gone: done
        } else {
            forget_board(db, up.board_id);
            db.sync = make_sync_status("error", "“" + name + "” was deleted or is no longer shared with you.");
        }
        return Outcome::Next;
    }
    if (error.status == 409 && up.kind == UploadKind::Create && code == "exists") {
        move_to_new_id(db, up.board_id);
        return Outcome::Next;
    }
    if (error.status == 409 && up.kind == UploadKind::Update && code == "conflict") {
        if (rebase(db, up.board_id, error.body, context)) return Outcome::Next;
        // Without the cloud's copy nothing changes, so sending again at once
        // would meet the same answer: back off as for a server fault.
        db.sync = make_sync_status("offline", kOfflineMessage);
        return Outcome::Wait;
    }
    db.dirty.erase(up.board_id);
    if (facts != db.meta.end()) facts->second.version = -1;  // the next refresh fetches the cloud's copy
    db.sync = make_sync_status("error", "Couldn't save “" + name + "”: " + error.message);
    return Outcome::Next;
}

// The task's end: no session or no work left.
View finish_task(Db& db) {
    db.sync_running = false;
    if (db.sync.state != "error") db.sync = make_sync_status("synced");
    return build_view(db);
}

}  // namespace

void App::schedule_sync(Db& db) {
    if (db.sync_running || !db.session) return;
    if (std::none_of(db.dirty.begin(), db.dirty.end(), [](const auto& item) { return item.second.has_work(); }))
        return;
    db.sync_running = true;
    if (db.sync.state != "offline") db.sync = make_sync_status("saving");
    runtime_->spawn([this] { upload_step(kFirstRetry); });
}

void App::upload_step(std::chrono::seconds retry_delay) {
    std::optional<Upload> upload;
    View view;
    {
        auto db = db_.lock();
        if (db->session) upload = next_upload(*db);
        if (!upload) view = finish_task(*db);
    }
    if (!upload) {
        push_view(std::move(view));
        return;
    }

    CloudResult answer = send_upload(context_.cloud_origin, *upload);

    Outcome outcome = Outcome::Next;
    {
        auto db = db_.lock();
        if (!db->session || db->session->token != upload->token) {
            // Signed out (or in again) while the request ran: the answer
            // belongs to a session that is over and must not touch this one.
            outcome = Outcome::Next;
        } else {
            outcome = answer ? (apply_success(*db, *upload, *answer), Outcome::Next)
                             : apply_failure(*db, *upload, answer.error(), context_);
            if (outcome == Outcome::Next && db->sync.state == "offline") db->sync = make_sync_status("saving");
            save_cloud_cache(*db);
        }
        view = build_view(*db);
    }
    push_view(std::move(view));

    switch (outcome) {
        case Outcome::Stop:
            return;
        case Outcome::Wait:
            runtime_->spawn_after(retry_delay, [this, next = std::min(retry_delay * 2, kLongestRetry)] {
                upload_step(next);
            });
            return;
        case Outcome::Next:
            runtime_->spawn([this] { upload_step(kFirstRetry); });
            return;
    }
}

}  // namespace tv
