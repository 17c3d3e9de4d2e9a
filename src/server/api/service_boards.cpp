// Boards: the list, download, creation, compare-and-swap update and deletion,
// and around a board its people, its owner and its background image.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "server/checks/board_check.hpp"
#include "server/storage/board_pack.hpp"
#include "server/checks/email_fold.hpp"
#include "server/checks/image_check.hpp"
#include "server/storage/private_files.hpp"
#include "server/api/quotas.hpp"
#include "server/api/request_keys.hpp"
#include "server/api/store.hpp"

namespace tv::server {

namespace {

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The length of board `id`'s stored data.
Outcome<std::uint64_t> stored_length(sql::Connection& conn, const std::string& id) {
    auto stmt = TV_TRY(conn.prepare("SELECT length(data) FROM boards WHERE id = ?1"));
    stmt.bind(1, std::string_view(id));
    if (!TV_TRY(stmt.step())) return not_found("Board not found: it doesn't exist.");
    return static_cast<std::uint64_t>(stmt.integer(0));
}

// An image file opened for reading, its size in `size`; nothing when it is
// missing.
std::shared_ptr<int> open_media(const std::filesystem::path& path, std::uint64_t& size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::shared_ptr<int> file(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    size = static_cast<std::uint64_t>(status.st_size);
    return file;
}

// `n` bytes of an open image from `offset`, into `out`.
bool read_media(int fd, std::uint64_t offset, std::size_t n, std::string& out) {
    out.resize(n);
    for (std::size_t got = 0; got < n;) {
        const ssize_t rc = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
        if (rc <= 0) return false;
        got += static_cast<std::size_t>(rc);
    }
    return true;
}

std::string board_prefix(const BoardRow& row) { return "{\"board\":" + dump(board_meta_json(row)) + ",\"data\":"; }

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

// The part of a file of `size` bytes that a Range header asks for. Only one
// range is served: a header with several is refused, so that a short request
// can never make a long answer.
enum class RangeAsk { Whole, Part, Unsatisfiable };

RangeAsk byte_range(std::string_view header, std::size_t size, std::size_t& first, std::size_t& last) {
    constexpr std::string_view unit = "bytes=";
    if (header.empty()) return RangeAsk::Whole;
    if (!header.starts_with(unit)) return RangeAsk::Whole;  // another unit: ignored
    std::string_view asked = header.substr(unit.size());
    while (!asked.empty() && asked.front() == ' ') asked.remove_prefix(1);
    while (!asked.empty() && asked.back() == ' ') asked.remove_suffix(1);
    auto dash = asked.find('-');
    if (dash == std::string_view::npos || asked.find(',') != std::string_view::npos) return RangeAsk::Unsatisfiable;
    auto number = [](std::string_view text) -> std::optional<std::size_t> {
        if (text.empty() || text.size() > 18) return std::nullopt;
        std::size_t value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::size_t>(c - '0');
        }
        return value;
    };
    std::string_view from = asked.substr(0, dash), to = asked.substr(dash + 1);
    if (size == 0) return RangeAsk::Unsatisfiable;
    if (from.empty()) {  // the last n bytes
        auto n = number(to);
        if (!n || *n == 0) return RangeAsk::Unsatisfiable;
        first = size - std::min(*n, size);
        last = size - 1;
        return RangeAsk::Part;
    }
    auto a = number(from);
    if (!a || *a >= size) return RangeAsk::Unsatisfiable;
    std::optional<std::size_t> b = to.empty() ? std::optional<std::size_t>{size - 1} : number(to);
    if (!b || *b < *a) return RangeAsk::Unsatisfiable;
    first = *a;
    last = std::min(*b, size - 1);
    return RangeAsk::Part;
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
    // Sent as the client takes it, a chunk of the stored bytes at a time.
    Reply reply;
    reply.source = board_source(board_prefix(row), std::move(stored.first), std::move(stored.second), "}",
                                r.accepts_gzip, reply.gzipped);
    if (!reply.source) {
        std::fprintf(stderr, "tavrello-cloud: a stored board cannot be unpacked\n");
        return unavailable();
    }
    return reply;
}

Outcome<Reply> Store::create_board(Call& c) {
    const Request& r = c.r;
    sql::Lease& lease = c.lease();
    const User& user = c.user;
    if (r.body.size() > config.max_board_bytes) return too_large("That request is too large.");
    auto body = TV_TRY(BoardRequest::parse(r.body));
    std::string id = TV_TRY(body.required_string("id"));
    if (!is_board_id(id))
        return bad_request("A board id is 1 to 64 letters, digits, '_' or '-'.", "bad_id");
    auto org_id = TV_TRY(body.optional_integer("org_id"));
    const CheckedBoard checked = TV_TRY(body.board(id));
    const std::string_view data = checked.data();
    const std::string& name = checked.name;
    const RequestKey key = TV_TRY(RequestKey::read(r, user.id, id));
    const std::string packed = pack_board(data);
    if (packed.empty()) return unavailable();

    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    if (auto stored = TV_TRY(key.replay(*lease, this->now()))) return std::move(*stored);
    std::string now = TV_TRY(now_text());
    {
        auto existing = TV_TRY(
            lease->prepare("SELECT org_id, created_by, version, data_gzip, data FROM boards WHERE id = ?1"));
        existing.bind(1, std::string_view(id));
        if (TV_TRY(existing.step())) {
            // A creator's retry after a lost answer succeeds while nobody has
            // changed the board since; new content then counts as an update.
            bool retry = existing.opt_integer(0) == org_id && existing.integer(1) == user.id &&
                         existing.integer(2) == 1;
            if (!retry) return conflict("exists", "A board with that id already exists.");
            // The retry is a write like any other: the creator must still
            // have the right to edit the board.
            auto now_role = board_for(*lease, id, user.id);
            if (!now_role.ok()) return conflict("exists", "A board with that id already exists.");
            if (now_role->role < Role::Editor) return forbidden("You have view-only access to this board.");
            // The same text packs to the same bytes. Other content is an
            // update, held to the room's limits as one is.
            if (existing.blob(4) != (existing.integer(3) == 1 ? std::string_view(packed) : data)) {
                TV_TRY(check_board_limits(*lease, config, room_of(org_id, user.id), existing.blob(4).size(),
                                          packed.size(), false));
                auto update = TV_TRY(lease->prepare(
                    "UPDATE boards SET data = ?2, data_gzip = 1, name = ?3, version = 2, updated_at = ?4, "
                    "updated_by = ?5 WHERE id = ?1"));
                TV_TRY(update.bind(1, std::string_view(id))
                           .bind_static_blob(2, packed)
                           .bind(3, std::string_view(name))
                           .bind(4, std::string_view(now))
                           .bind(5, user.id)
                           .run());
            }
        } else {
            if (org_id) {
                Role role = TV_TRY(org_role(*lease, *org_id, user.id));
                if (role == Role::None) return not_found("That organization doesn't exist or you're not in it.");
                if (role < Role::Editor)
                    return forbidden("You have view-only access to this organization's boards.");
            }
            TV_TRY(check_board_limits(*lease, config, room_of(org_id, user.id), 0, packed.size(), true));
            auto insert = TV_TRY(lease->prepare(
                "INSERT INTO boards (id, name, org_id, owner_id, created_by, version, data_gzip, data, "
                "created_at, updated_at, updated_by) VALUES (?1, ?2, ?3, ?4, ?5, 1, 1, ?6, ?7, ?7, ?5)"));
            insert.bind(1, std::string_view(id))
                .bind(2, std::string_view(name))
                .bind(3, org_id)
                .bind(4, org_id ? std::optional<std::int64_t>{} : std::optional<std::int64_t>{user.id})
                .bind(5, user.id)
                .bind_static_blob(6, packed)
                .bind(7, std::string_view(now));
            TV_TRY(insert.run());
        }
    }
    BoardRow row = TV_TRY(board_for(*lease, id, user.id));
    Reply reply = json_reply(201, {{"board", board_meta_json(row)}});
    TV_TRY(key.remember(*lease, reply, this->now()));
    TV_TRY(tx.commit());
    return reply;
}

Outcome<Reply> Store::update_board(Call& c) {
    const Request& r = c.r;
    const Params& p = c.p;
    sql::Lease& lease = c.lease();
    const User& user = c.user;
    if (r.body.size() > config.max_board_bytes) return too_large("That request is too large.");
    auto body = TV_TRY(BoardRequest::parse(r.body));
    auto base = TV_TRY(body.optional_integer("base_version"));
    if (!base) return bad_request("The field base_version must be a whole number.");
    const CheckedBoard checked = TV_TRY(body.board(p[0]));
    const std::string& name = checked.name;
    const RequestKey key = TV_TRY(RequestKey::read(r, user.id, p[0]));
    // Packed here, before the transaction: the writer then only copies the
    // packed bytes.
    const std::string packed = pack_board(checked.data());
    if (packed.empty()) return unavailable();

    BoardRow row;
    // The board as it stands, when the base version is not its version.
    std::pair<StoredBoard, StoredReader> newer;
    {
        // Beside the writes of other boards: what the router checked (the
        // caller's rights) is changed only by writes of the whole database,
        // which wait for this one.
        auto tx = TV_TRY(sql::WriteTransaction::begin_board(lease, p[0]));
        if (auto stored = TV_TRY(key.replay(*lease, this->now()))) return std::move(*stored);
        row = TV_TRY(board_again(c));
        if (row.version == *base) {
            const Room room = room_of(row.org_id, row.owner_id.value_or(row.created_by));
            // A write that makes the board larger holds the room's lock while
            // it checks and until it commits, so that the growths of two of
            // the room's boards are not both checked against the bytes that
            // only one of them may take. One that does not grow it cannot
            // take the room past its limit.
            const std::uint64_t stored = TV_TRY(stored_length(*lease, row.id));
            if (stored < packed.size()) TV_TRY(tx.lock_room(room.key()));
            TV_TRY(check_board_limits(*lease, config, room, stored, packed.size(), false));
            std::string now = TV_TRY(now_text());
            {
                auto update = TV_TRY(lease->prepare(
                    "UPDATE boards SET data = ?2, data_gzip = 1, name = ?3, version = version + 1, "
                    "updated_at = ?4, updated_by = ?5 WHERE id = ?1 AND version = ?6"));
                TV_TRY(update.bind(1, std::string_view(row.id))
                           .bind_static_blob(2, packed)
                           .bind(3, std::string_view(name))
                           .bind(4, std::string_view(now))
                           .bind(5, user.id)
                           .bind(6, *base)
                           .run());
                if (lease->changes() != 1) return unavailable();
            }
            row.name = name;
            row.version += 1;
            row.updated_at = now;
            row.updated_by_name = user.name;
            Reply reply = json_reply(200, {{"board", board_meta_json(row)}});
            TV_TRY(key.remember(*lease, reply, this->now()));
            TV_TRY(tx.commit());
            return reply;
        }
        newer = TV_TRY(stored_board(*lease, row.id));
    }
    // Built once the transaction has ended (it changed nothing): unpacking
    // the newer board holds up no writer.
    // Sent as the client takes it, as a download of the board is: the
    // conflict's answer never holds the whole board.
    Reply reply;
    reply.status = 409;
    reply.source = board_source(
        "{\"error\":" + dump("Someone else changed this board. Your changes were merged into the newest copy.") +
            ",\"code\":\"conflict\",\"board\":" + dump(board_meta_json(row)) + ",\"data\":",
        std::move(newer.first), std::move(newer.second), "}", r.accepts_gzip, reply.gzipped);
    if (!reply.source) {
        std::fprintf(stderr, "tavrello-cloud: a stored board cannot be unpacked\n");
        return unavailable();
    }
    return reply;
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
    Reply reply = json_reply(200, json::object());
    TV_TRY(key.remember(*lease, reply, now()));
    TV_TRY(tx.commit());
    remove_media(row.background);
    return reply;
}

Outcome<Reply> Store::get_access(Call& c) {
    sql::Lease& lease = c.lease();
    auto snapshot = TV_TRY(sql::ReadTransaction::begin(lease));
    BoardRow row = TV_TRY(board_again(c));
    json people = json::array(), invites = json::array();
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
    {
        auto stmt = TV_TRY(lease->prepare(
            "SELECT id, email, role, invited_at FROM invites WHERE board_id = ?1 ORDER BY id"));
        stmt.bind(1, std::string_view(row.id));
        while (TV_TRY(stmt.step()))
            invites.push_back({{"id", stmt.integer(0)},
                               {"email", stmt.text(1)},
                               {"role", stmt.text(2)},
                               {"invited_at", stmt.text(3)}});
    }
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

Outcome<Reply> Store::share_board(Call& c) {
    const Request& r = c.r;
    sql::Lease& lease = c.lease();
    const User& user = c.user;
    json body = TV_TRY(parse_object(r.body, config.max_json_bytes));
    const std::string typed = TV_TRY(required_string(body, "email"));
    auto email = clean_email(typed);
    if (!email) return bad_request("Enter a valid e-mail address.", "bad_email");
    const std::string role = TV_TRY(required_string(body, "role"));
    if (role != "editor" && role != "viewer")
        return bad_request("A board level is \"editor\" or \"viewer\".", "bad_role");

    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    BoardRow row = TV_TRY(board_again(c));

    std::optional<std::int64_t> target;
    // An invite to an account is to its address as stored (email_fold.hpp).
    std::string address = *email;
    if (const auto account = TV_TRY(find_account(*lease, typed, *email))) {
        target = account->id;
        address = account->email;
    }
    bool invited = false;
    if (row.org_id) {
        Role member_role = Role::None;
        if (target) member_role = TV_TRY(org_role(*lease, *row.org_id, *target));
        if (member_role == Role::None)
            return unprocessable("not_member",
                                 *email + " isn't a member of " + row.org_name.value_or("the organization") + ".");
        if (is_manager(member_role))
            return unprocessable("manager", "Owners and admins of the organization own all of its boards.");
        auto upsert = TV_TRY(lease->prepare(
            "INSERT INTO board_access (board_id, user_id, role) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (board_id, user_id) DO UPDATE SET role = excluded.role"));
        TV_TRY(upsert.bind(1, std::string_view(row.id)).bind(2, *target).bind(3, std::string_view(role)).run());
    } else {
        if (target && target == row.owner_id)
            return unprocessable("owner", "That person owns this board.");
        std::int64_t changed = 0;
        if (target) {
            auto update = TV_TRY(lease->prepare(
                "UPDATE board_access SET role = ?3 WHERE board_id = ?1 AND user_id = ?2"));
            TV_TRY(update.bind(1, std::string_view(row.id)).bind(2, *target).bind(3, std::string_view(role)).run());
            changed = lease->changes();
        }
        if (changed == 0) {
            invited = true;
            auto update = TV_TRY(lease->prepare(
                "UPDATE invites SET role = ?3 WHERE board_id = ?1 AND email = ?2"));
            TV_TRY(update.bind(1, std::string_view(row.id))
                       .bind(2, std::string_view(address))
                       .bind(3, std::string_view(role))
                       .run());
            if (lease->changes() == 0) {
                const std::string now_str = TV_TRY(now_text());
                auto insert = TV_TRY(lease->prepare(
                    "INSERT INTO invites (board_id, email, role, invited_by, invited_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5)"));
                TV_TRY(insert.bind(1, std::string_view(row.id))
                           .bind(2, std::string_view(address))
                           .bind(3, std::string_view(role))
                           .bind(4, user.id)
                           .bind(5, now_str)
                           .run());
            }
        }
    }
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
    const Params& p = c.p;
    sql::Lease& lease = c.lease();
    std::int64_t invite = *parse_id(p[1]);
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    BoardRow row = TV_TRY(board_again(c));
    {
        auto drop = TV_TRY(lease->prepare("DELETE FROM invites WHERE id = ?1 AND board_id = ?2"));
        TV_TRY(drop.bind(1, invite).bind(2, std::string_view(row.id)).run());
    }
    if (lease->changes() == 0) return not_found("That invite doesn't exist any more.");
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
        if (role == Role::None) return not_found("That organization doesn't exist or you're not in it.");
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

Outcome<Reply> Store::put_background(Call& c) {
    const Request& r = c.r;
    sql::Lease& lease = c.lease();
    json body = TV_TRY(parse_object(r.body, config.max_body_bytes));
    std::string encoded = TV_TRY(required_string(body, "image"));
    if (encoded.size() / 4 * 3 > config.max_image_bytes + 3)
        return too_large("That image is too large. Use one under " +
                         std::to_string(config.max_image_bytes / (1024 * 1024)) + " MB.");
    std::string bytes(encoded.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), encoded.data(),
                          encoded.size(), " \r\n", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return unprocessable("bad_image", "That image couldn't be read.");
    bytes.resize(length);
    if (bytes.size() > config.max_image_bytes)
        return too_large("That image is too large. Use one under " +
                         std::to_string(config.max_image_bytes / (1024 * 1024)) + " MB.");
    const ImageInfo image = TV_TRY(check_image(bytes));

    std::array<unsigned char, 16> random{};
    randombytes_buf(random.data(), random.size());
    std::array<char, 33> hex{};
    sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
    std::string name = std::string(hex.data(), 32) + "." + image.extension;
    if (media_in_database()) {
        // The image and the board's mention of it are one change.
        auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
        BoardRow row = TV_TRY(board_again(c));
        {
            auto add = TV_TRY(lease->prepare("INSERT INTO media (name, bytes) VALUES (?1, ?2)"));
            TV_TRY(add.bind(1, std::string_view(name)).bind_static_blob(2, bytes).run());
        }
        if (row.background) {
            auto drop = TV_TRY(lease->prepare("DELETE FROM media WHERE name = ?1"));
            TV_TRY(drop.bind(1, *row.background).run());
        }
        auto set = TV_TRY(lease->prepare("UPDATE boards SET background = ?2 WHERE id = ?1"));
        TV_TRY(set.bind(1, std::string_view(row.id)).bind(2, std::string_view(name)).run());
        TV_TRY(tx.commit());
        return json_reply(200, {{"url", origin + "/media/bg/" + name}});
    }
    // The image's bytes and name are on disk before the row that names it
    // commits: an acknowledged background survives a power cut.
    if (!place_private_file(media_dir() / name, bytes)) {
        remove_media(name);
        return unavailable();
    }
    // From here the file exists: it is removed again unless the board takes it.
    std::optional<std::string> previous;
    Status stored = [&]() -> Status {
        auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
        BoardRow row = TV_TRY(board_again(c));
        previous = row.background;
        auto set = TV_TRY(lease->prepare("UPDATE boards SET background = ?2 WHERE id = ?1"));
        TV_TRY(set.bind(1, std::string_view(row.id)).bind(2, std::string_view(name)).run());
        return tx.commit();
    }();
    if (!stored.ok()) {
        remove_media(name);
        return std::move(stored).error();
    }
    remove_media(previous);
    return json_reply(200, {{"url", origin + "/media/bg/" + name}});
}

Outcome<Reply> Store::delete_background(Call& c) {
    sql::Lease& lease = c.lease();
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    BoardRow row = TV_TRY(board_again(c));
    {
        auto clear = TV_TRY(lease->prepare("UPDATE boards SET background = NULL WHERE id = ?1"));
        TV_TRY(clear.bind(1, std::string_view(row.id)).run());
    }
    TV_TRY(tx.commit());
    remove_media(row.background);
    return json_reply(200, json::object());
}

Outcome<Reply> Store::get_media(Call& c) {
    const Request& r = c.r;
    const Params& p = c.p;
    Reply reply;
    // The image is sent as the client takes it, a chunk at a time.
    std::uint64_t total = 0;
    StoredReader reader;
    if (media_in_database()) {
        auto lease = TV_TRY(pool->acquire());
        auto find = TV_TRY(lease->prepare("SELECT length(bytes) FROM media WHERE name = ?1"));
        find.bind(1, p[0]);
        if (!TV_TRY(find.step())) return not_found("That image doesn't exist.");
        total = static_cast<std::uint64_t>(find.integer(0));
        reader = [this, name = p[0]](std::uint64_t offset, std::size_t n, std::string& out) {
            auto part = pool->acquire();
            if (!part.ok()) return false;
            auto stmt = (*part)->prepare(
                "SELECT substr(bytes, CAST(?2 AS INTEGER), CAST(?3 AS INTEGER)) FROM media WHERE name = ?1");
            if (!stmt.ok()) return false;
            stmt->bind(1, std::string_view(name))
                .bind(2, static_cast<std::int64_t>(offset + 1))
                .bind(3, static_cast<std::int64_t>(n));
            auto row = stmt->step();
            if (!row.ok() || !*row) return false;
            out.assign(stmt->blob(0));
            return true;
        };
    } else {
        // The route admits only "<32 hex>.<png|jpg|webp>", so the name cannot
        // leave the media folder. The file stays readable while it is sent,
        // even when the board's image is replaced meanwhile.
        auto file = open_media(media_dir() / p[0], total);
        if (!file) return not_found("That image doesn't exist.");
        reader = [file](std::uint64_t offset, std::size_t n, std::string& out) { return read_media(*file, offset, n, out); };
    }
    auto ext = p[0].substr(33);
    reply.content_type = image_content_type(ext);
    reply.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
    reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
    reply.headers.emplace_back("Content-Security-Policy", "default-src 'none'; sandbox");
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    std::size_t first = 0, last = 0;
    switch (byte_range(r.range, static_cast<std::size_t>(total), first, last)) {
        case RangeAsk::Whole: reply.source = range_source(0, total, std::move(reader)); break;
        case RangeAsk::Part:
            reply.status = 206;
            reply.source = range_source(first, last - first + 1, std::move(reader));
            reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                            std::to_string(last) + "/" + std::to_string(total));
            break;
        case RangeAsk::Unsatisfiable: {
            Reply refused = error_reply({416, "bad_range", "That range of the image can't be served."});
            refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
            return refused;
        }
    }
    return reply;
}

}  // namespace tv::server
