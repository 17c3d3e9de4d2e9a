// Boards: the list, download, creation, compare-and-swap update and deletion,
// and around a board its people and its owner.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

// board_check.hpp before the service's headers: it names the model's json
// namespace, which the service's `json` (the JSON value) would hide.
#include "server/checks/board_check.hpp"

#include "server/api/invites.hpp"
#include "server/api/quotas.hpp"
#include "server/api/request_keys.hpp"
#include "server/api/store.hpp"
#include "server/storage/board_pack.hpp"
#include "server/storage/sqlite.hpp"

namespace tv::server {

namespace {

// The length of board `id`'s stored data.
Outcome<std::uint64_t> stored_length(sql::Connection& conn, const std::string& id) {
    auto stmt = TV_TRY(conn.prepare("SELECT length(data) FROM boards WHERE id = ?1"));
    stmt.bind(1, std::string_view(id));
    if (!TV_TRY(stmt.step())) return not_found("Board not found: it doesn't exist.");
    return static_cast<std::uint64_t>(stmt.integer(0));
}

std::string board_prefix(const BoardRow& row) {
    return "{\"board\":" + json_text(board_meta_json(row)) + ",\"data\":";
}

// A board sent as the client takes it, a chunk of the stored bytes at a time,
// after `before` and before the closing brace: a download, or the board as it
// stands in the answer to an update that changed an older version.
Outcome<Reply> board_answer(int status, std::string before, std::pair<StoredBoard, StoredReader> stored,
                            bool accepts_gzip) {
    Reply reply;
    reply.status = status;
    reply.source = board_source(std::move(before), std::move(stored.first), std::move(stored.second), "}",
                                accepts_gzip, reply.gzipped);
    if (!reply.source) {
        std::fprintf(stderr, "tavrello-cloud: a stored board cannot be unpacked\n");
        return unavailable();
    }
    return reply;
}

// Who may open the board now, by user id with their names.
Outcome<std::map<std::int64_t, std::string>> people_with_access(sql::Connection& conn,
                                                               const BoardRow& board) {
    std::map<std::int64_t, std::string> people;
    if (board.org_id) {
        auto stmt = TV_TRY(conn.prepare(
            "SELECT u.id, u.name FROM org_members m JOIN users u ON u.id = m.user_id "
            "WHERE m.org_id = ?1"));
        stmt.bind(1, *board.org_id);
        while (TV_TRY(stmt.step())) people.emplace(stmt.integer(0), stmt.text(1));
    } else {
        if (board.owner_id) people.emplace(*board.owner_id, board.owner_name.value_or(""));
        auto stmt = TV_TRY(conn.prepare(
            "SELECT u.id, u.name FROM board_access a JOIN users u ON u.id = a.user_id "
            "WHERE a.board_id = ?1"));
        stmt.bind(1, std::string_view(board.id));
        while (TV_TRY(stmt.step())) people.emplace(stmt.integer(0), stmt.text(1));
    }
    return people;
}

}  // namespace

Outcome<Reply> Store::list_boards(Call& c) {
    sql::Lease& lease = c.lease();
    const User& user = c.user;
    auto rows = TV_TRY(boards_for(*lease, user.id));
    json boards = json::array();
    for (const auto& row : rows) boards.push_back(board_meta_json(row));
    return json_reply(200, {{"boards", boards}});
}

Outcome<Reply> Store::get_board(Call& c) {
    const Request& r = c.r;
    sql::Lease& lease = c.lease();
    BoardRow row;
    std::pair<StoredBoard, StoredReader> stored;
    {
        auto snapshot = TV_TRY(sql::ReadTransaction::begin(lease));
        row = TV_TRY(board_again(c));
        stored = TV_TRY(stored_board(*lease, row.id));
    }
    return board_answer(200, board_prefix(row), std::move(stored), r.accepts_gzip);
}

namespace {

// Up to `n` bytes from `offset` of board `id`'s stored data while the board
// is at `version`, into `out`: the data's whole length; 404 when the board is
// gone or at another version. SQLite reads the part alone (incremental blob
// I/O); another engine takes it with substr.
Outcome<std::uint64_t> read_stored_part(sql::Connection& conn, const std::string& id, std::int64_t version,
                                        std::uint64_t offset, std::size_t n, std::string& out) {
    if (conn.engine() == sql::Engine::Sqlite) {
        std::int64_t rowid = 0;
        {
            auto stmt = TV_TRY(conn.prepare("SELECT rowid FROM boards WHERE id = ?1 AND version = ?2"));
            stmt.bind(1, std::string_view(id)).bind(2, version);
            if (!TV_TRY(stmt.step())) return not_found("Board not found: it doesn't exist.");
            rowid = stmt.integer(0);
        }
        return static_cast<sql::SqliteConnection&>(conn).read_part("boards", "data", rowid, offset, n, out);
    }
    auto stmt = TV_TRY(conn.prepare(
        "SELECT substr(data, CAST(?3 AS INTEGER), CAST(?4 AS INTEGER)), length(data) FROM boards "
        "WHERE id = ?1 AND version = ?2"));
    stmt.bind(1, std::string_view(id))
        .bind(2, version)
        .bind(3, static_cast<std::int64_t>(offset + 1))
        .bind(4, static_cast<std::int64_t>(n));
    if (!TV_TRY(stmt.step())) return not_found("Board not found: it doesn't exist.");
    out.assign(stmt.blob(0));
    return static_cast<std::uint64_t>(stmt.integer(1));
}

}  // namespace

Outcome<std::pair<StoredBoard, StoredReader>> Store::stored_board(sql::Connection& conn, const std::string& id) {
    std::int64_t version = 0;
    StoredBoard stored;
    {
        auto stmt = TV_TRY(conn.prepare("SELECT version, data_gzip FROM boards WHERE id = ?1"));
        stmt.bind(1, std::string_view(id));
        if (!TV_TRY(stmt.step())) return not_found("Board not found: it doesn't exist.");
        version = stmt.integer(0);
        stored.packed = stmt.integer(1) == 1;
    }
    stored.size = TV_TRY(read_stored_part(conn, id, version, 0, kStoredChunk, stored.first));
    if (stored.size <= kStoredChunk) {
        stored.last = stored.first.substr(stored.first.size() - std::min<std::size_t>(stored.first.size(), kPackedTail));
    } else {
        TV_TRY(read_stored_part(conn, id, version, stored.size - kPackedTail, kPackedTail, stored.last));
    }
    StoredReader reader = [this, id, version](std::uint64_t offset, std::size_t n, std::string& out) {
        auto lease = pool->acquire();
        if (!lease.ok()) return false;
        auto snapshot = sql::ReadTransaction::begin(*lease);
        if (!snapshot.ok()) return false;
        return read_stored_part(**lease, id, version, offset, n, out).ok();
    };
    return std::pair{std::move(stored), std::move(reader)};
}

namespace {

// A board's text as it is stored; 503 when zlib fails. Packed before the
// transaction: the writer then only copies the packed bytes.
Outcome<std::string> packed_board(std::string_view text) {
    std::string packed = pack_board(text);
    if (packed.empty()) return unavailable();
    return packed;
}

// The board of a create or an update request, checked: 413 above `limit`.
Outcome<BoardRequest> board_request(std::string_view body, std::size_t limit) {
    if (body.size() > limit) return too_large("That request is too large.");
    return BoardRequest::parse(body);
}

// The answer of a keyed write, remembered with it for a repeat of the
// request (request_keys.hpp), and the write committed.
Outcome<Reply> commit_keyed(sql::WriteTransaction& tx, sql::Connection& conn, const RequestKey& key, Reply reply,
                            SysTime now) {
    TV_TRY(key.remember(conn, reply, now));
    TV_TRY(tx.commit());
    return reply;
}

// A create request, read and checked before its transaction. The board
// refers to the request's body.
struct NewBoard {
    std::string id;
    std::optional<std::int64_t> org_id;
    CheckedBoard board;
};

Outcome<NewBoard> read_new_board(std::string_view body, std::size_t limit) {
    auto request = TV_TRY(board_request(body, limit));
    NewBoard made;
    made.id = TV_TRY(request.required_string("id"));
    if (!is_board_id(made.id)) return bad_request("A board id is 1 to 64 letters, digits, '_' or '-'.", "bad_id");
    made.org_id = TV_TRY(request.optional_integer("org_id"));
    made.board = TV_TRY(request.board(made.id));
    return made;
}

// A board made anew: in the caller's organisation, where they may edit its
// boards, or as theirs; held to the room's limits.
Status insert_board(Store& store, sql::Connection& conn, const User& user, const NewBoard& made,
                    std::string_view packed, const std::string& now) {
    if (made.org_id) {
        Role role = TV_TRY(store.org_role(conn, *made.org_id, user.id));
        if (role == Role::None) return not_found(std::string(kNoOrg));
        if (role < Role::Editor) return forbidden("You have view-only access to this organization's boards.");
    }
    TV_TRY(check_board_limits(conn, store.config, room_of(made.org_id, user.id), 0, packed.size(), true));
    auto insert = TV_TRY(conn.prepare(
        "INSERT INTO boards (id, name, org_id, owner_id, created_by, version, data_gzip, data, "
        "created_at, updated_at, updated_by) VALUES (?1, ?2, ?3, ?4, ?5, ?8, 1, ?6, ?7, ?7, ?5)"));
    return insert.bind(1, std::string_view(made.id))
        .bind(2, std::string_view(made.board.name))
        .bind(3, made.org_id)
        .bind(4, made.org_id ? std::optional<std::int64_t>{} : std::optional<std::int64_t>{user.id})
        .bind(5, user.id)
        .bind_static_blob(6, packed)
        .bind(7, std::string_view(now))
        .bind(8, kFirstBoardVersion)
        .run();
}

// A create of a board whose id is taken (`existing`: its org_id, created_by,
// version, data_gzip and data). A creator's retry after a lost answer
// succeeds while nobody has changed the board since; new content then counts
// as an update.
Status retry_create(Store& store, sql::Connection& conn, const User& user, const NewBoard& made,
                    std::string_view packed, const std::string& now, const sql::Statement& existing) {
    const ApiError taken = conflict("exists", "A board with that id already exists.");
    const bool retry = existing.opt_integer(0) == made.org_id && existing.integer(1) == user.id &&
                       existing.integer(2) == kFirstBoardVersion;
    if (!retry) return taken;
    // The retry is a write like any other: the creator must still have the
    // right to edit the board.
    auto now_role = store.board_for(conn, made.id, user.id);
    if (!now_role.ok()) return taken;
    if (now_role->role < Role::Editor) return forbidden("You have view-only access to this board.");
    // The same text packs to the same bytes. Other content is an update,
    // held to the room's limits as one is.
    const std::string_view stored = existing.blob(4);
    if (stored == (existing.integer(3) == 1 ? packed : made.board.data())) return done();
    TV_TRY(check_board_limits(conn, store.config, room_of(made.org_id, user.id), stored.size(), packed.size(),
                              false));
    auto update = TV_TRY(conn.prepare(
        "UPDATE boards SET data = ?2, data_gzip = 1, name = ?3, version = ?6, updated_at = ?4, "
        "updated_by = ?5 WHERE id = ?1"));
    return update.bind(1, std::string_view(made.id))
        .bind_static_blob(2, packed)
        .bind(3, std::string_view(made.board.name))
        .bind(4, std::string_view(now))
        .bind(5, user.id)
        .bind(6, kFirstBoardVersion + 1)
        .run();
}

// An update request, read and checked before its transaction. The board
// refers to the request's body.
struct BoardUpdate {
    std::int64_t base = 0;  // the version it changes
    CheckedBoard board;
};

Outcome<BoardUpdate> read_board_update(std::string_view body, std::size_t limit, std::string_view id) {
    auto request = TV_TRY(board_request(body, limit));
    const auto base = TV_TRY(request.optional_integer("base_version"));
    if (!base) return bad_request("The field base_version must be a whole number.");
    return BoardUpdate{*base, TV_TRY(request.board(id))};
}

// Inside the board's transaction, `row` at the version the update names:
// the new text stored as the next version, and `row` as it then stands.
Status write_update(Store& store, sql::WriteTransaction& tx, sql::Connection& conn, BoardRow& row,
                    const std::string& name, std::string_view packed, const User& user) {
    const Room room = room_of(row.org_id, row.owner_id.value_or(row.created_by));
    // A write that makes the board larger holds the room's lock while it
    // checks and until it commits, so that the growths of two of the room's
    // boards are not both checked against the bytes that only one of them
    // may take. One that does not grow it cannot take the room past its
    // limit.
    const std::uint64_t stored = TV_TRY(stored_length(conn, row.id));
    if (stored < packed.size()) TV_TRY(tx.lock_room(room.key()));
    TV_TRY(check_board_limits(conn, store.config, room, stored, packed.size(), false));
    std::string now = TV_TRY(store.now_text());
    {
        auto update = TV_TRY(conn.prepare(
            "UPDATE boards SET data = ?2, data_gzip = 1, name = ?3, version = version + 1, "
            "updated_at = ?4, updated_by = ?5 WHERE id = ?1 AND version = ?6"));
        TV_TRY(update.bind(1, std::string_view(row.id))
                   .bind_static_blob(2, packed)
                   .bind(3, std::string_view(name))
                   .bind(4, std::string_view(now))
                   .bind(5, user.id)
                   .bind(6, row.version)
                   .run());
        if (conn.changes() != 1) return unavailable();
    }
    row.name = name;
    row.version += 1;
    row.updated_at = std::move(now);
    row.updated_by_name = user.name;
    return done();
}

}  // namespace

Outcome<Reply> Store::create_board(Call& c) {
    const NewBoard made = TV_TRY(read_new_board(c.r.body, config.max_board_bytes));
    const RequestKey key = TV_TRY(RequestKey::read(c.r, c.user.id, made.id));
    const std::string packed = TV_TRY(packed_board(made.board.data()));
    sql::Lease& lease = c.lease();
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    if (auto stored = TV_TRY(key.replay(*lease, now()))) return std::move(*stored);
    const std::string now_str = TV_TRY(now_text());
    {
        auto existing = TV_TRY(
            lease->prepare("SELECT org_id, created_by, version, data_gzip, data FROM boards WHERE id = ?1"));
        existing.bind(1, std::string_view(made.id));
        if (TV_TRY(existing.step())) TV_TRY(retry_create(*this, *lease, c.user, made, packed, now_str, existing));
        else TV_TRY(insert_board(*this, *lease, c.user, made, packed, now_str));
    }
    BoardRow row = TV_TRY(board_for(*lease, made.id, c.user.id));
    return commit_keyed(tx, *lease, key, json_reply(201, {{"board", board_meta_json(row)}}), now());
}

Outcome<Reply> Store::update_board(Call& c) {
    const std::string& id = c.p[0];
    const BoardUpdate update = TV_TRY(read_board_update(c.r.body, config.max_board_bytes, id));
    const RequestKey key = TV_TRY(RequestKey::read(c.r, c.user.id, id));
    const std::string packed = TV_TRY(packed_board(update.board.data()));
    sql::Lease& lease = c.lease();
    BoardRow row;
    // The board as it stands, when the base version is not its version.
    std::pair<StoredBoard, StoredReader> newer;
    {
        // Beside the writes of other boards: what the router checked (the
        // caller's rights) is changed only by writes of the whole database,
        // which wait for this one.
        auto tx = TV_TRY(sql::WriteTransaction::begin_board(lease, id));
        if (auto stored = TV_TRY(key.replay(*lease, now()))) return std::move(*stored);
        row = TV_TRY(board_again(c));
        if (row.version == update.base) {
            TV_TRY(write_update(*this, tx, *lease, row, update.board.name, packed, c.user));
            return commit_keyed(tx, *lease, key, json_reply(200, {{"board", board_meta_json(row)}}), now());
        }
        newer = TV_TRY(stored_board(*lease, row.id));
    }
    // Built once the transaction has ended (it changed nothing): unpacking
    // the newer board holds up no writer. Sent as a download of the board
    // is: the conflict's answer never holds the whole board.
    return board_answer(
        409,
        "{\"error\":" + json_text("Someone else changed this board. Your changes were merged into the newest copy.") +
            ",\"code\":\"conflict\",\"board\":" + json_text(board_meta_json(row)) + ",\"data\":",
        std::move(newer), c.r.accepts_gzip);
}

Outcome<Reply> Store::delete_board(Call& c) {
    const Request& r = c.r;
    const Params& p = c.p;
    sql::Lease& lease = c.lease();
    const User& user = c.user;
    const RequestKey key = TV_TRY(RequestKey::read(r, user.id, p[0]));
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    if (auto stored = TV_TRY(key.replay(*lease, now()))) return std::move(*stored);
    BoardRow row = TV_TRY(board_again(c));
    {
        auto drop = TV_TRY(lease->prepare("DELETE FROM boards WHERE id = ?1"));
        TV_TRY(drop.bind(1, std::string_view(row.id)).run());
    }
    Reply reply = TV_TRY(commit_keyed(tx, *lease, key, json_reply(200, json::object()), now()));
    remove_media(row.background);
    return reply;
}

Outcome<Reply> Store::get_access(Call& c) {
    sql::Lease& lease = c.lease();
    auto snapshot = TV_TRY(sql::ReadTransaction::begin(lease));
    BoardRow row = TV_TRY(board_again(c));
    json people = json::array();
    {
        auto stmt = TV_TRY(lease->prepare(
            "SELECT u.id, u.name, u.email, a.role FROM board_access a JOIN users u ON u.id = a.user_id "
            "WHERE a.board_id = ?1 ORDER BY u.name, u.id"));
        stmt.bind(1, std::string_view(row.id));
        while (TV_TRY(stmt.step()))
            people.push_back({{"id", stmt.integer(0)},
                              {"name", stmt.text(1)},
                              {"email", stmt.text(2)},
                              {"role", stmt.text(3)}});
    }
    json invites = TV_TRY(invites_json(*lease, InviteTo::board(row.id)));
    json org = row.org_id ? json{{"id", *row.org_id}, {"name", row.org_name.value_or("")}} : json(nullptr);
    json owner = !row.org_id && row.owner_id
                     ? json{{"id", *row.owner_id}, {"name", row.owner_name.value_or("")}}
                     : json(nullptr);
    return json_reply(200, {{"role", role_text(row.role)},
                            {"scope", row.org_id ? "org" : "private"},
                            {"org", org},
                            {"owner", owner},
                            {"people", people},
                            {"invites", invites}});
}

namespace {

// An organisation's board gives one of the organisation's members a level of
// their own; its owners and admins own it already.
Status share_in_org(Store& store, sql::Connection& conn, const BoardRow& row, const Invitee& invitee,
                    const std::string& email, std::string_view role) {
    Role member_role = Role::None;
    if (invitee.account) member_role = TV_TRY(store.org_role(conn, *row.org_id, *invitee.account));
    if (member_role == Role::None)
        return unprocessable("not_member",
                             email + " isn't a member of " + row.org_name.value_or("the organization") + ".");
    if (is_manager(member_role))
        return unprocessable("manager", "Owners and admins of the organization own all of its boards.");
    auto upsert = TV_TRY(conn.prepare(
        "INSERT INTO board_access (board_id, user_id, role) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (board_id, user_id) DO UPDATE SET role = excluded.role"));
    return upsert.bind(1, std::string_view(row.id)).bind(2, *invitee.account).bind(3, role).run();
}

// A private board gives someone on its list another level, or invites the
// address (whether it invited).
Outcome<bool> share_private(const Store& store, sql::Connection& conn, const BoardRow& row, const Invitee& invitee,
                            std::string_view role, std::int64_t invited_by) {
    if (invitee.account && invitee.account == row.owner_id)
        return unprocessable("owner", "That person owns this board.");
    if (invitee.account) {
        {
            auto update =
                TV_TRY(conn.prepare("UPDATE board_access SET role = ?3 WHERE board_id = ?1 AND user_id = ?2"));
            TV_TRY(update.bind(1, std::string_view(row.id)).bind(2, *invitee.account).bind(3, role).run());
        }
        if (conn.changes() != 0) return false;
    }
    TV_TRY(invite(store, conn, InviteTo::board(row.id), invitee.address, role, invited_by));
    return true;
}

}  // namespace

Outcome<Reply> Store::share_board(Call& c) {
    json body = TV_TRY(parse_object(c.r.body, config.max_json_bytes));
    const TypedEmail email = TV_TRY(required_email(body, "email"));
    const std::string role = TV_TRY(required_string(body, "role"));
    if (role != "editor" && role != "viewer")
        return bad_request("A board level is \"editor\" or \"viewer\".", "bad_role");

    sql::Lease& lease = c.lease();
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    BoardRow row = TV_TRY(board_again(c));
    const Invitee invitee = TV_TRY(invitee_of(*lease, email.typed, email.folded));
    bool invited = false;
    if (row.org_id) TV_TRY(share_in_org(*this, *lease, row, invitee, email.folded, role));
    else invited = TV_TRY(share_private(*this, *lease, row, invitee, role, c.user.id));
    TV_TRY(tx.commit());
    return json_reply(200, {{"invited", invited}});
}

Outcome<Reply> Store::remove_access(Call& c) {
    const Params& p = c.p;
    sql::Lease& lease = c.lease();
    const User& user = c.user;
    std::int64_t target = *parse_id(p[1]);
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    BoardRow row = TV_TRY(board_again(c));
    if (target != user.id && row.role != Role::Owner)
        return forbidden("Only the board's owner can remove people.");
    {
        auto drop = TV_TRY(
            lease->prepare("DELETE FROM board_access WHERE board_id = ?1 AND user_id = ?2"));
        TV_TRY(drop.bind(1, std::string_view(row.id)).bind(2, target).run());
    }
    if (lease->changes() == 0) return not_found("That person isn't on this board's list.");
    TV_TRY(tx.commit());
    return json_reply(200, json::object());
}

Outcome<Reply> Store::cancel_board_invite(Call& c) {
    sql::Lease& lease = c.lease();
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    BoardRow row = TV_TRY(board_again(c));
    TV_TRY(cancel_invite(*lease, InviteTo::board(row.id), *parse_id(c.p[1])));
    TV_TRY(tx.commit());
    return json_reply(200, json::object());
}

Outcome<Reply> Store::move_board(Call& c) {
    const Request& r = c.r;
    sql::Lease& lease = c.lease();
    const User& user = c.user;
    json body = TV_TRY(parse_object(r.body, config.max_json_bytes));
    auto target_org = TV_TRY(optional_integer(body, "org_id"));
    bool dry_run = TV_TRY(optional_bool(body, "dry_run"));

    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    BoardRow row = TV_TRY(board_again(c));
    std::set<std::int64_t> after;
    if (target_org) {
        Role role = TV_TRY(org_role(*lease, *target_org, user.id));
        if (role == Role::None) return not_found(std::string(kNoOrg));
        if (!is_manager(role))
            return forbidden("Only owners and admins of that organization can move boards into it.");
        auto members = TV_TRY(lease->prepare("SELECT user_id FROM org_members WHERE org_id = ?1"));
        members.bind(1, *target_org);
        while (TV_TRY(members.step())) after.insert(members.integer(0));
    } else {
        after.insert(user.id);
    }
    auto before = TV_TRY(people_with_access(*lease, row));
    json losing = json::array();
    std::vector<std::string> names;
    for (const auto& [id, name] : before)
        if (!after.contains(id)) names.push_back(name);
    std::sort(names.begin(), names.end());
    for (auto& name : names) losing.push_back(std::move(name));
    if (dry_run) return json_reply(200, {{"losing", losing}});

    bool unchanged = target_org ? row.org_id == target_org : !row.org_id && row.owner_id == user.id;
    if (!unchanged) {
        auto move = TV_TRY(lease->prepare("UPDATE boards SET org_id = ?2, owner_id = ?3 WHERE id = ?1"));
        TV_TRY(move.bind(1, std::string_view(row.id))
                   .bind(2, target_org)
                   .bind(3, target_org ? std::optional<std::int64_t>{} : std::optional<std::int64_t>{user.id})
                   .run());
        // Levels and invites belong to the old owner's circle of people.
        auto access = TV_TRY(lease->prepare("DELETE FROM board_access WHERE board_id = ?1"));
        TV_TRY(access.bind(1, std::string_view(row.id)).run());
        auto invites = TV_TRY(lease->prepare("DELETE FROM invites WHERE board_id = ?1"));
        TV_TRY(invites.bind(1, std::string_view(row.id)).run());
    }
    BoardRow moved = TV_TRY(board_for(*lease, row.id, user.id));
    TV_TRY(tx.commit());
    return json_reply(200, {{"board", board_meta_json(moved)}, {"losing", losing}});
}

}  // namespace tv::server
