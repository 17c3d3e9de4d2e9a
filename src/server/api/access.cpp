// Who calls and what they may do: the session behind a request's token,
// whether its user administers the service, and their role on a board or in
// an organisation, which the router checks before a handler runs and a
// handler reads again inside its transaction (board_again, org_again).
#include <sodium.h>

#include <array>
#include <cstdio>

#include "server/api/route.hpp"
#include "server/api/session_age.hpp"
#include "server/api/store.hpp"
#include "server/checks/email_fold.hpp"
#include "server/http/session_users.hpp"

namespace tv::server {

// Relies on the Role order None < Viewer < Editor < Admin < Owner. No role gives not found with
// the message for the route's scope; a role below route.least gives forbidden with the route's
// refusal text.
Status hold_to_rule(const Route& route, Role role) {
    if (role == Role::None) return not_found(std::string(route.scope == Scope::Org ? kNoOrg : kNoBoard));
    if (role < route.least) return forbidden(std::string(route.refusal));
    return done();
}

// Reads the board again on the handler's connection, with c.p[0] as the board id, so a role
// changed since the router's check is seen before the change is applied.
Outcome<BoardRow> Store::board_again(Call& c) {
    BoardRow row = TV_TRY(board_for(*c.lease(), c.p[0], c.user.id));
    TV_TRY(hold_to_rule(c.route, row.role));
    return row;
}

Outcome<Role> Store::org_again(Call& c) {
    // The first path segment must already be a valid id, because the parse result is dereferenced
    // without a check.
    Role role = TV_TRY(org_role(*c.lease(), *parse_id(c.p[0]), c.user.id));
    TV_TRY(hold_to_rule(c.route, role));
    return role;
}

// `granted` is the stored is_admin flag; admin_ids holds the accounts resolve_admins found at
// startup.
bool Store::is_admin(std::int64_t user_id, bool granted) const {
    return granted || admin_ids.contains(user_id);
}

// Maps each configured address to an account id once; an account created later is not added.
Status Store::resolve_admins() {
    auto lease = TV_TRY(pool->acquire());
    for (const std::string& given : config.admin_emails) {
        auto email = clean_email(given);
        std::optional<AccountAddress> account;
        // An address that clean_email rejects skips the lookup and is reported like an address
        // with no account.
        if (email) account = TV_TRY(find_account(*lease, given, *email));
        if (account) admin_ids.insert(account->id);
        else
            std::fprintf(stderr,
                         "tavrello-cloud: --admin %s: no account has that address; it is not made an "
                         "administrator when one signs up (use --grant-admin once it exists)\n",
                         given.c_str());
    }
    return done();
}

Outcome<User> Store::authenticate(sql::Connection& conn, const Request& r) {
    constexpr std::string_view prefix = "Bearer ";
    std::string_view header = r.authorization;
    // Only the exact prefix "Bearer " is accepted.
    if (!header.starts_with(prefix)) return unauthorized();
    std::string_view token = header.substr(prefix.size());
    std::array<unsigned char, 32> raw{};
    std::size_t raw_len = 0;
    // The token must be 64 hex characters that decode to exactly 32 bytes; anything else is 401.
    if (token.size() != 64 ||
        sodium_hex2bin(raw.data(), raw.size(), token.data(), token.size(), nullptr, &raw_len,
                       nullptr) != 0 ||
        raw_len != raw.size())
        return unauthorized();
    std::array<unsigned char, 32> hash{};
    // Sessions are looked up by the 32-byte BLAKE2b hash of the raw token, so the token itself is
    // not what the query matches.
    crypto_generichash(hash.data(), hash.size(), raw.data(), raw.size(), nullptr, 0);
    const std::string_view hash_bytes(reinterpret_cast<const char*>(hash.data()), hash.size());
    auto session = TV_TRY(session_of(conn, hash_bytes));
    // session->second is the session's last-used time in milliseconds, which check_session_age
    // tests against now().
    Status valid = session ? check_session_age(*pool, conn, hash_bytes, session->second, now()) : Status(unauthorized());
    // The transport counts the session's requests under its user from now
    // on, or no longer once it is gone (a failed read proves nothing).
    if (sessions != nullptr && (valid.ok() || valid.error().status == 401))
        sessions->session_checked(hash_bytes, valid.ok() ? session->first.id : 0);
    TV_TRY(std::move(valid));
    return std::move(session->first);
}

Outcome<std::optional<std::pair<User, std::int64_t>>> Store::session_of(sql::Connection& conn,
                                                                        std::string_view token_hash) {
    auto stmt = TV_TRY(conn.prepare(
        "SELECT u.id, u.email, u.name, u.is_admin, s.last_used_ms FROM sessions s "
        "JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?1"));
    stmt.bind_blob(1, token_hash);
    // An unknown hash is an empty optional, not an error; authenticate turns it into 401.
    if (!TV_TRY(stmt.step())) return std::optional<std::pair<User, std::int64_t>>();
    // The administrator right comes from the stored flag or the startup list.
    User user{stmt.integer(0), stmt.text(1), stmt.text(2), is_admin(stmt.integer(0), stmt.integer(3) != 0)};
    return std::optional<std::pair<User, std::int64_t>>(std::pair{std::move(user), stmt.integer(4)});
}

namespace {

// The columns of the two board queries below, read by read_board_row.
#define TV_BOARD_SELECT                                                                  \
    "SELECT b.id, b.name, b.org_id, o.name, b.owner_id, ou.name, access.role, b.version, " \
    "b.updated_at, uu.name, b.created_by, b.background "                                   \
    "FROM access JOIN boards b ON b.id = access.board_id "                                \
    "LEFT JOIN orgs o ON o.id = b.org_id "                                                 \
    "LEFT JOIN users ou ON ou.id = b.owner_id "                                            \
    "LEFT JOIN users uu ON uu.id = b.updated_by "

// An organisation's owners and admins own its boards; editors and members
// edit and viewers view, unless the board gives the member a level of its own.
#define TV_ORG_ROLE                                                   \
    "CASE WHEN m.role IN ('owner', 'admin') THEN 'owner' "            \
    "WHEN a.role IS NOT NULL THEN a.role "                            \
    "WHEN m.role = 'viewer' THEN 'viewer' ELSE 'editor' END"

// The column indexes follow the order of TV_BOARD_SELECT.
BoardRow read_board_row(const sql::Statement& s) {
    BoardRow row;
    row.id = s.text(0);
    row.name = s.text(1);
    row.org_id = s.opt_integer(2);
    row.org_name = s.opt_text(3);
    row.owner_id = s.opt_integer(4);
    row.owner_name = s.opt_text(5);
    row.role = role_from_text(s.view(6));
    row.version = s.integer(7);
    row.updated_at = s.text(8);
    row.updated_by_name = s.opt_text(9);
    row.created_by = s.integer(10);
    row.background = s.opt_text(11);
    return row;
}

}  // namespace

Outcome<BoardRow> Store::board_for(sql::Connection& conn, std::string_view board_id,
                                   std::int64_t user_id) {
    // Access comes from three branches: ownership, a direct share on a board outside any
    // organisation, and membership of the board's organisation, where TV_ORG_ROLE lets a board
    // share override the membership role. Only the first row is read.
    auto stmt = TV_TRY(conn.prepare(
        "WITH access(board_id, role) AS ("
        " SELECT id, 'owner' FROM boards WHERE id = ?2 AND owner_id = ?1"
        " UNION ALL"
        " SELECT a.board_id, a.role FROM board_access a JOIN boards b ON b.id = a.board_id"
        "  WHERE a.board_id = ?2 AND a.user_id = ?1 AND b.org_id IS NULL"
        " UNION ALL"
        " SELECT b.id, " TV_ORG_ROLE " FROM boards b"
        "  JOIN org_members m ON m.org_id = b.org_id AND m.user_id = ?1"
        "  LEFT JOIN board_access a ON a.board_id = b.id AND a.user_id = ?1"
        "  WHERE b.id = ?2) " TV_BOARD_SELECT));
    stmt.bind(1, user_id).bind(2, board_id);
    if (!TV_TRY(stmt.step())) return not_found(std::string(kNoBoard));
    BoardRow row = read_board_row(stmt);
    // A stored role text that role_from_text does not know reads as None and is answered as not
    // found.
    if (row.role == Role::None) return not_found(std::string(kNoBoard));
    return row;
}

Outcome<std::vector<BoardRow>> Store::boards_for(sql::Connection& conn, std::int64_t user_id) {
    auto stmt = TV_TRY(conn.prepare(
        "WITH access(board_id, role) AS ("
        " SELECT id, 'owner' FROM boards WHERE owner_id = ?1"
        " UNION ALL"
        " SELECT a.board_id, a.role FROM board_access a JOIN boards b ON b.id = a.board_id"
        "  WHERE a.user_id = ?1 AND b.org_id IS NULL"
        " UNION ALL"
        " SELECT b.id, " TV_ORG_ROLE " FROM org_members m"
        "  JOIN boards b ON b.org_id = m.org_id"
        "  LEFT JOIN board_access a ON a.board_id = b.id AND a.user_id = ?1"
        "  WHERE m.user_id = ?1) " TV_BOARD_SELECT "ORDER BY b.id"));
    stmt.bind(1, user_id);
    std::vector<BoardRow> rows;
    while (TV_TRY(stmt.step())) rows.push_back(read_board_row(stmt));
    return rows;
}

Outcome<Role> Store::org_role(sql::Connection& conn, std::int64_t org_id, std::int64_t user_id) {
    auto stmt = TV_TRY(
        conn.prepare("SELECT role FROM org_members WHERE org_id = ?1 AND user_id = ?2"));
    stmt.bind(1, org_id).bind(2, user_id);
    // A non-member gets Role::None rather than an error; hold_to_rule turns that into not found.
    if (!TV_TRY(stmt.step())) return Role::None;
    return role_from_text(stmt.view(0));
}

Role role_from_text(std::string_view text) {
    if (text == "viewer") return Role::Viewer;
    if (text == "editor" || text == "member") return Role::Editor;
    if (text == "admin") return Role::Admin;
    if (text == "owner") return Role::Owner;
    return Role::None;
}

std::string_view role_text(Role role) {
    switch (role) {
        case Role::Viewer: return "viewer";
        case Role::Editor: return "editor";
        case Role::Admin: return "admin";
        case Role::Owner: return "owner";
        case Role::None: break;
    }
    // Role::None maps to the empty string.
    return "";
}

}  // namespace tv::server
