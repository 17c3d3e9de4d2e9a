// Pending invites to a board or an organisation (invites.hpp).
#include "server/api/invites.hpp"

#include "server/api/store.hpp"
#include "server/checks/email_fold.hpp"

namespace tv::server {

namespace {

// The statements of one kind of invite; the two differ only in the column
// that names what the invite leads to.
struct InviteStatements {
    const char* relevel;
    const char* insert;
    const char* list;
    const char* cancel;
};

// In every statement ?1 is the target, which is what lets bind_target fill position 1. Cancel
// matches both the id and the target, so an id that belongs to another board or organisation
// deletes nothing.
constexpr InviteStatements kBoardInvites{
    "UPDATE invites SET role = ?3 WHERE board_id = ?1 AND email = ?2",
    "INSERT INTO invites (board_id, email, role, invited_by, invited_at) VALUES (?1, ?2, ?3, ?4, ?5)",
    "SELECT id, email, role, invited_at FROM invites WHERE board_id = ?1 ORDER BY id",
    "DELETE FROM invites WHERE id = ?2 AND board_id = ?1",
};

constexpr InviteStatements kOrgInvites{
    "UPDATE invites SET role = ?3 WHERE org_id = ?1 AND email = ?2",
    "INSERT INTO invites (org_id, email, role, invited_by, invited_at) VALUES (?1, ?2, ?3, ?4, ?5)",
    "SELECT id, email, role, invited_at FROM invites WHERE org_id = ?1 ORDER BY id",
    "DELETE FROM invites WHERE id = ?2 AND org_id = ?1",
};

const InviteStatements& statements(const InviteTo& to) {
    return to.kind == InviteTo::Kind::Board ? kBoardInvites : kOrgInvites;
}

// Binds what the invite leads to as the statement's first value.
sql::Statement& bind_target(sql::Statement& stmt, const InviteTo& to) {
    return to.kind == InviteTo::Kind::Board ? stmt.bind(1, to.board_id) : stmt.bind(1, to.org_id);
}

}  // namespace

Outcome<Invitee> invitee_of(sql::Connection& conn, std::string_view typed, const std::string& folded) {
    // An existing account's own stored address is used; otherwise the folded form is.
    if (const auto account = TV_TRY(find_account(conn, typed, folded))) return Invitee{account->id, account->email};
    return Invitee{std::nullopt, folded};
}

Status invite(const Store& store, sql::Connection& conn, const InviteTo& to, std::string_view address,
              std::string_view role, std::int64_t invited_by) {
    {
        // The update runs in its own scope before changes() is read, so an address that already
        // has an invite gets a new role instead of a second row.
        auto relevel = TV_TRY(conn.prepare(statements(to).relevel));
        TV_TRY(bind_target(relevel, to).bind(2, address).bind(3, role).run());
    }
    if (conn.changes() != 0) return done();
    // The clock is read only when an insert follows, and a clock that can't be written fails the
    // whole invite.
    const std::string now_str = TV_TRY(store.now_text());
    auto insert = TV_TRY(conn.prepare(statements(to).insert));
    return bind_target(insert, to).bind(2, address).bind(3, role).bind(4, invited_by).bind(5, now_str).run();
}

Outcome<json> invites_json(sql::Connection& conn, const InviteTo& to) {
    auto stmt = TV_TRY(conn.prepare(statements(to).list));
    bind_target(stmt, to);
    json invites = json::array();
    // One object per row, in id order as the list statement sorts them.
    while (TV_TRY(stmt.step()))
        invites.push_back(
            {{"id", stmt.integer(0)}, {"email", stmt.text(1)}, {"role", stmt.text(2)}, {"invited_at", stmt.text(3)}});
    return invites;
}

Status cancel_invite(sql::Connection& conn, const InviteTo& to, std::int64_t id) {
    {
        auto drop = TV_TRY(conn.prepare(statements(to).cancel));
        TV_TRY(bind_target(drop, to).bind(2, id).run());
    }
    // No row deleted also covers an id that exists under a different target, so that case answers
    // 404 as well.
    if (conn.changes() == 0) return not_found("That invite doesn't exist any more.");
    return done();
}

}  // namespace tv::server
