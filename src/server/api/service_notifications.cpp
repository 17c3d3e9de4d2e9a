// Notifications between users (assignments, mentions, reminders) and the
// update check of the desktop program.
#include <algorithm>
#include <array>
#include <fstream>
#include <set>

#include "model/semver.hpp"
#include "model/timestamp.hpp"
#include "server/api/store.hpp"

namespace tv::server {

namespace {

// Two leap years in minutes: 2 × 366 × 24 × 60 = 1,054,080, the same upper bound the error text of
// post_notification names for remind_in_minutes.
constexpr std::int64_t kMaxRemindMinutes = 2 * 366 * 24 * 60;
// Limits the length of the user_ids array as sent, before duplicates are merged, so a list of 101
// copies of one id is still refused.
constexpr std::size_t kMaxRecipients = 100;

}  // namespace

// Moves any reminders that have fallen due for the caller into notifications, then lists the
// caller's newest 100 notifications by id, highest first. The LEFT JOINs keep a row whose actor or
// board no longer exists; actor_name or board_name is then null.
Outcome<Reply> Store::list_notifications(Call& c) {
    sql::Lease& lease = c.lease();
    const User& user = c.user;
    // Runs before the SELECT so a reminder whose time has passed shows up in this same reply and
    // not only on the next call.
    TV_TRY(deliver_due_reminders(lease, user.id));
    auto stmt = TV_TRY(lease->prepare(
        "SELECT n.id, n.read, n.kind, a.name, n.card_label, n.excerpt, n.board_id, b.name, n.card_id, "
        "n.created_at, n.set_at FROM notifications n LEFT JOIN users a ON a.id = n.actor_id "
        "LEFT JOIN boards b ON b.id = n.board_id WHERE n.user_id = ?1 ORDER BY n.id DESC LIMIT 100"));
    stmt.bind(1, user.id);
    json list = json::array();
    // A false step ends the list; a failed step aborts the reply with its error through TV_TRY.
    while (TV_TRY(stmt.step()))
        list.push_back({{"id", stmt.integer(0)},
                        {"read", stmt.integer(1) != 0},
                        {"kind", stmt.text(2)},
                        {"actor_name", stmt.is_null(3) ? json(nullptr) : json(stmt.text(3))},
                        {"card_label", stmt.text(4)},
                        {"excerpt", stmt.text(5)},
                        {"board_id", stmt.text(6)},
                        {"board_name", stmt.is_null(7) ? json(nullptr) : json(stmt.text(7))},
                        {"card_id", stmt.text(8)},
                        {"created_at", stmt.text(9)},
                        {"set_at", stmt.is_null(10) ? json(nullptr) : json(stmt.text(10))}});
    return json_reply(200, {{"notifications", list}});
}

// A read probe comes first and a write transaction opens only when at least one reminder has
// due_at <= now, so most list calls write nothing. due_at and now_str are compared as text, so the
// order holds only while both are written in the same timestamp format.
Status Store::deliver_due_reminders(sql::Lease& lease, std::int64_t user_id) {
    std::string now_str = TV_TRY(now_text());
    {
        auto any = TV_TRY(lease->prepare(
            "SELECT 1 FROM reminders WHERE user_id = ?1 AND due_at <= ?2 LIMIT 1"));
        any.bind(1, user_id).bind(2, now_str);
        // No reminder is due: nothing to move.
        if (!TV_TRY(any.step())) return done();
    }
    // Passes the same now_str so the probe and the move use one cutoff.
    return move_due_reminders(lease, user_id, now_str);
}

// Copies the due reminders into notifications and deletes them, both filtered by the same user and
// cutoff inside one write transaction. Until commit, neither the copies nor the deletions are
// visible to other connections. Each delivered notification has kind 'reminder', keeps set_at, and
// takes the reminder's due_at as its created_at. The rows are inserted in order of due_at, then
// id.
Status Store::move_due_reminders(sql::Lease& lease, std::int64_t user_id, const std::string& now_str) {
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    {
        auto move = TV_TRY(lease->prepare(
            "INSERT INTO notifications (user_id, kind, actor_id, board_id, card_id, card_label, "
            "excerpt, created_at, set_at) "
            "SELECT user_id, 'reminder', actor_id, board_id, card_id, card_label, excerpt, "
            "due_at, set_at FROM reminders WHERE user_id = ?1 AND due_at <= ?2 "
            "ORDER BY due_at, id"));
        TV_TRY(move.bind(1, user_id).bind(2, now_str).run());
    }
    {
        auto drop =
            TV_TRY(lease->prepare("DELETE FROM reminders WHERE user_id = ?1 AND due_at <= ?2"));
        TV_TRY(drop.bind(1, user_id).bind(2, now_str).run());
    }
    // Commit is the last step; an error in either statement returns before it.
    return tx.commit();
}

// Checks the whole body before opening the transaction. The kind must be one of three, the board
// id must pass is_board_id, the card id must be 1 to 64 long, and the label and excerpt are cut to
// 500 and 2000. Inside the transaction, the caller must reach the board. Each distinct recipient
// who can reach it gets one row: in reminders with a due time when the kind is reminder, otherwise
// in notifications at once.
Outcome<Reply> Store::post_notification(Call& c) {
    const Request& r = c.r;
    sql::Lease& lease = c.lease();
    const User& user = c.user;
    json body = TV_TRY(parse_object(r.body, config.max_json_bytes));
    std::string kind = TV_TRY(required_string(body, "kind"));
    if (kind != "assigned" && kind != "mention" && kind != "reminder")
        return bad_request("A notification kind is \"assigned\", \"mention\" or \"reminder\".", "bad_kind");
    std::string board_id = TV_TRY(required_string(body, "board_id"));
    if (!is_board_id(board_id)) return bad_request("That board id isn't valid.", "bad_id");
    std::string card_id = TV_TRY(required_string(body, "card_id"));
    if (card_id.empty() || card_id.size() > 64) return bad_request("That card id isn't valid.", "bad_id");
    std::string label = truncate_utf8(TV_TRY(optional_string(body, "card_label")).value_or(""), 500);
    std::string excerpt = truncate_utf8(TV_TRY(optional_string(body, "excerpt")).value_or(""), 2000);
    auto ids = body.find("user_ids");
    if (ids == body.end() || !ids->is_array() || ids->size() > kMaxRecipients)
        return bad_request("The field user_ids must be a list of up to 100 user ids.");
    // std::set drops duplicates and orders the ids, so [7, 3, 7] becomes {3, 7}, which is at most
    // two rows.
    std::set<std::int64_t> recipients;
    for (const auto& id : *ids) {
        if (!id.is_number_integer()) return bad_request("The field user_ids must hold whole numbers.");
        recipients.insert(id.get<std::int64_t>());
    }
    // Stays empty for assigned and mention; later it chooses which table the insert goes to.
    std::optional<std::int64_t> minutes;
    if (kind == "reminder") {
        minutes = TV_TRY(optional_integer(body, "remind_in_minutes"));
        // An absent field gives no value and is refused, as are 0 and negative minutes.
        if (!minutes || *minutes < 1 || *minutes > kMaxRemindMinutes)
            return bad_request("A reminder needs remind_in_minutes from 1 to 1054080.", "bad_reminder");
    }

    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    // The caller's own access is checked first; an error such as 404 returns before any row is
    // written. The board row itself is not used.
    TV_TRY(board_for(*lease, board_id, user.id));
    std::string now = TV_TRY(now_text());
    // Without minutes the due time is now.
    std::string due = now;
    if (minutes) {
        // For example, 90 minutes adds 5400 seconds to now. If add_seconds gives no instant or
        // formatting fails, due falls back to now, so the reminder is due at once.
        auto at = add_seconds(to_instant(this->now()), *minutes * 60);
        due = at ? format_timestamp(*at).value_or(now) : now;
    }
    // Counts only recipients actually written, which can be fewer than the distinct ids.
    int sent = 0;
    for (std::int64_t recipient : recipients) {
        // Recipients who cannot open the board are dropped without a word.
        auto access = board_for(*lease, board_id, recipient);
        if (!access.ok()) {
            // A 404 means the recipient cannot open the board and is skipped. Any other error
            // aborts the whole request, so the earlier inserts are never committed.
            if (access.error().status == 404) continue;
            return std::move(access).error();
        }
        // Both SQL texts bind in the same order: ?7 is set_at for a reminder and created_at for a
        // notification.
        auto insert = TV_TRY(lease->prepare(
            minutes ? "INSERT INTO reminders (user_id, actor_id, board_id, card_id, card_label, excerpt, "
                      "set_at, due_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"
                    : "INSERT INTO notifications (user_id, actor_id, board_id, card_id, card_label, "
                      "excerpt, created_at, kind) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
        // The last value is the due time for a reminder and the kind for a notification; the
        // reminders table takes no kind.
        insert.bind(1, recipient)
            .bind(2, user.id)
            .bind(3, std::string_view(board_id))
            .bind(4, std::string_view(card_id))
            .bind(5, std::string_view(label))
            .bind(6, std::string_view(excerpt))
            .bind(7, std::string_view(now))
            .bind(8, minutes ? std::string_view(due) : std::string_view(kind));
        TV_TRY(insert.run());
        ++sent;
    }
    TV_TRY(tx.commit());
    // Answers 201 even when sent is 0, for example an empty list or no recipient with access.
    return json_reply(201, {{"sent", sent}});
}

// Marks the caller's notifications as read, either every unread one or the listed ids, up to 1000.
// Each UPDATE is limited to user_id, so an unknown id or another user's id changes nothing and is
// not reported. Repeated ids are harmless, and an empty list runs no update.
Outcome<Reply> Store::mark_read(Call& c) {
    const Request& r = c.r;
    sql::Lease& lease = c.lease();
    const User& user = c.user;
    json body = TV_TRY(parse_object(r.body, config.max_json_bytes));
    bool all = TV_TRY(optional_bool(body, "all"));
    std::vector<std::int64_t> ids;
    if (!all) {
        auto list = body.find("ids");
        // When all is not set, a list of ids is required; a body with neither field is 400.
        if (list == body.end() || !list->is_array() || list->size() > 1000)
            return bad_request("Send {\"all\": true} or {\"ids\": [...]}.");
        for (const auto& id : *list) {
            if (!id.is_number_integer()) return bad_request("The field ids must hold whole numbers.");
            ids.push_back(id.get<std::int64_t>());
        }
    }
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    if (all) {
        auto stmt = TV_TRY(lease->prepare("UPDATE notifications SET read = 1 WHERE user_id = ?1 AND read = 0"));
        TV_TRY(stmt.bind(1, user.id).run());
    } else {
        for (std::int64_t id : ids) {
            // Prepared once per id inside the single transaction, so all of them commit together
            // or none do.
            auto stmt = TV_TRY(lease->prepare("UPDATE notifications SET read = 1 WHERE user_id = ?1 AND id = ?2"));
            TV_TRY(stmt.bind(1, user.id).bind(2, id).run());
        }
    }
    TV_TRY(tx.commit());
    // The reply is the same whatever number of rows changed.
    return json_reply(200, json::object());
}

// The three token segments are the target, the architecture and the caller's current version. A
// current version that is not a semantic version is 400. Every case with no update to offer
// answers 204 with no content type: no releases folder, a name containing '..', no such file, bad
// JSON, a missing or non-string field, or a version that is not newer. It reads
// releases_dir/<target>-<arch>.json.
Outcome<Reply> Store::check_update(Call& c) {
    const Params& p = c.p;
    const auto current = parse_semver(p[2]);
    if (!current) return bad_request("That version isn't a semantic version.", "bad_version");
    Reply none;
    none.status = 204;
    none.content_type.clear();
    if (!config.releases_dir) return none;
    // One file per target and architecture, e.g. windows-x86_64.json; the
    // route has already limited both to letters, digits, '.', '_' and '-'.
    if (p[0].find("..") != std::string::npos || p[1].find("..") != std::string::npos) return none;
    std::ifstream in(*config.releases_dir / (p[0] + "-" + p[1] + ".json"), std::ios::binary);
    if (!in) return none;
    // With exceptions turned off, malformed JSON gives a discarded value instead of throwing.
    json release = json::parse(in, nullptr, false);
    if (release.is_discarded() || !release.is_object()) return none;
    // All five fields must be present and be strings, or nothing is offered.
    for (const char* key : {"version", "notes", "pub_date", "url", "signature"})
        if (!release.contains(key) || !release[key].is_string()) return none;
    const auto offered = parse_semver(release["version"].get<std::string>());
    // Equal or older is no update: for current 1.4.0, an offer of 1.4.0 gives 204 and 1.5.0 gives
    // 200.
    if (!offered || *offered <= *current) return none;
    // Only these five fields are passed on; any other keys in the file are left out.
    return json_reply(200, {{"version", release["version"]},
                            {"notes", release["notes"]},
                            {"pub_date", release["pub_date"]},
                            {"url", release["url"]},
                            {"signature", release["signature"]}});
}

}  // namespace tv::server
