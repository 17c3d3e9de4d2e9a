// Organisations with their members and invites, and the invites a user has
// received (to boards and to organisations; one id space for both).
#include <algorithm>
#include <vector>

#include "server/api/invites.hpp"
#include "server/api/store.hpp"

namespace tv::server {

namespace {

// COUNT(*) yields one row even when there are no owners; a missing row is still taken as 0.
Outcome<std::int64_t> count_owners(sql::Connection& conn, std::int64_t org_id) {
    auto stmt = TV_TRY(
        conn.prepare("SELECT COUNT(*) FROM org_members WHERE org_id = ?1 AND role = 'owner'"));
    stmt.bind(1, org_id);
    if (!TV_TRY(stmt.step())) return std::int64_t{0};
    return stmt.integer(0);
}

}  // namespace

// Lists invites addressed to the caller's stored e-mail, matched exactly, in id order. A board
// invite has a board_id; an org invite has none. org_name is the invited org, or for a board
// invite the org that holds the board; it is null for a board outside any org. invited_by is null
// when the inviter's user row is gone.
Outcome<Reply> Store::list_invites(Call& c) {
    sql::Lease& lease = c.lease();
    const User& user = c.user;
    auto stmt = TV_TRY(lease->prepare(
        "SELECT i.id, i.board_id, b.name, COALESCE(o.name, bo.name), i.role, u.name, i.invited_at "
        "FROM invites i LEFT JOIN boards b ON b.id = i.board_id "
        "LEFT JOIN orgs o ON o.id = i.org_id LEFT JOIN orgs bo ON bo.id = b.org_id "
        "LEFT JOIN users u ON u.id = i.invited_by WHERE i.email = ?1 ORDER BY i.id"));
    stmt.bind(1, std::string_view(user.email));
    json invites = json::array();
    while (TV_TRY(stmt.step())) {
        // The kind is decided only by whether board_id is null.
        bool board = !stmt.is_null(1);
        invites.push_back({{"id", stmt.integer(0)},
                           {"kind", board ? "board" : "org"},
                           {"board_id", board ? json(stmt.text(1)) : json(nullptr)},
                           {"board_name", board ? json(stmt.text(2)) : json(nullptr)},
                           {"org_name", stmt.is_null(3) ? json(nullptr) : json(stmt.text(3))},
                           {"role", stmt.text(4)},
                           {"invited_by", stmt.is_null(5) ? json(nullptr) : json(stmt.text(5))},
                           {"invited_at", stmt.text(6)}});
    }
    return json_reply(200, {{"invites", invites}});
}

// Serves both accept and decline. The invite is found by id and the caller's e-mail, so another
// user gets the same 404 as a missing invite. On accept, a board invite grants board access and an
// org invite adds a membership. The invite is deleted in every case, all in one transaction.
Outcome<Reply> Store::answer_invite(Call& c, bool accept) {
    const Params& p = c.p;
    sql::Lease& lease = c.lease();
    const User& user = c.user;
    // The route's number segment has already passed parse_id, so the value is present.
    std::int64_t id = *parse_id(p[0]);
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    std::optional<std::string> board_id;
    std::optional<std::int64_t> org_id;
    std::string role;
    {
        // Only the invitee sees the invite; anyone else gets the same 404.
        auto find = TV_TRY(
            lease->prepare("SELECT board_id, org_id, role FROM invites WHERE id = ?1 AND email = ?2"));
        find.bind(1, id).bind(2, std::string_view(user.email));
        if (!TV_TRY(find.step())) return not_found("That invite doesn't exist any more.");
        board_id = find.opt_text(0);
        org_id = find.opt_integer(1);
        role = find.text(2);
    }
    // Access is granted only when the board exists, belongs to no org and is not owned by the
    // caller; otherwise nothing is inserted, but the invite is still removed. An existing level is
    // replaced by the invited role, so an editor who accepts a viewer invite becomes a viewer.
    if (accept && board_id) {
        // Someone who owns the board already keeps owning it.
        auto grant = TV_TRY(lease->prepare(
            "INSERT INTO board_access (board_id, user_id, role) "
            "SELECT id, ?2, ?3 FROM boards WHERE id = ?1 AND org_id IS NULL AND owner_id <> ?2 "
            "ON CONFLICT (board_id, user_id) DO UPDATE SET role = excluded.role"));
        TV_TRY(grant.bind(1, std::string_view(*board_id)).bind(2, user.id).bind(3, std::string_view(role)).run());
    } else if (accept && org_id) {
        auto join = TV_TRY(lease->prepare(
            "INSERT INTO org_members (org_id, user_id, role) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (org_id, user_id) DO NOTHING"));
        TV_TRY(join.bind(1, *org_id).bind(2, user.id).bind(3, std::string_view(role)).run());
    }
    {
        // Runs for decline, for accept, and when the grant inserted no row.
        auto drop = TV_TRY(lease->prepare("DELETE FROM invites WHERE id = ?1"));
        TV_TRY(drop.bind(1, id).run());
    }
    TV_TRY(tx.commit());
    return json_reply(200, json::object());
}

// Creates the org and makes the caller its owner in one transaction, so an org never exists
// without that first owner row. The name must pass clean_name, and the reply gives the known
// values without a second read.
Outcome<Reply> Store::create_org(Call& c) {
    const Request& r = c.r;
    sql::Lease& lease = c.lease();
    const User& user = c.user;
    json body = TV_TRY(parse_object(r.body, config.max_json_bytes));
    auto name = clean_name(TV_TRY(required_string(body, "name")));
    if (!name) return bad_request("Enter a name for the organization (up to 200 characters).", "bad_name");
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    std::int64_t id = 0;
    {
        const std::string now_str = TV_TRY(now_text());
        auto insert = TV_TRY(lease->prepare("INSERT INTO orgs (name, created_at) VALUES (?1, ?2) RETURNING id"));
        insert.bind(1, std::string_view(*name)).bind(2, now_str);
        // RETURNING should give the new id; if no row comes back, the request is answered with
        // unavailable() and nothing is committed.
        if (!TV_TRY(insert.step())) return unavailable();
        id = insert.integer(0);
    }
    {
        auto member = TV_TRY(lease->prepare(
            "INSERT INTO org_members (org_id, user_id, role) VALUES (?1, ?2, 'owner')"));
        TV_TRY(member.bind(1, id).bind(2, user.id).run());
    }
    TV_TRY(tx.commit());
    return json_reply(201, {{"org", {{"id", id}, {"name", *name}, {"role", "owner"}, {"member_count", 1}}}});
}

// The route has already required at least Viewer in this org. Members (by name, then id) and
// pending invites are read inside one read transaction, so both lists come from the same snapshot.
Outcome<Reply> Store::list_members(Call& c) {
    const Params& p = c.p;
    sql::Lease& lease = c.lease();
    std::int64_t org = *parse_id(p[0]);
    auto snapshot = TV_TRY(sql::ReadTransaction::begin(lease));
    json members = json::array();
    {
        auto stmt = TV_TRY(lease->prepare(
            "SELECT u.id, u.name, u.email, m.role FROM org_members m JOIN users u ON u.id = m.user_id "
            "WHERE m.org_id = ?1 ORDER BY u.name, u.id"));
        stmt.bind(1, org);
        while (TV_TRY(stmt.step()))
            members.push_back({{"id", stmt.integer(0)},
                               {"name", stmt.text(1)},
                               {"email", stmt.text(2)},
                               {"role", stmt.text(3)}});
    }
    json invites = TV_TRY(invites_json(*lease, InviteTo::org(org)));
    return json_reply(200, {{"members", members}, {"invites", invites}});
}

namespace {

// The levels of their own that a member has on the organisation's boards,
// dropped: a manager owns every board, and one who leaves has none.
Status drop_board_levels(sql::Connection& conn, std::int64_t org, std::int64_t member) {
    // Removes the member's own board_access rows on every board whose org_id is this org; rows for
    // boards elsewhere are kept.
    auto drop = TV_TRY(conn.prepare(
        "DELETE FROM board_access WHERE user_id = ?2 AND board_id IN "
        "(SELECT id FROM boards WHERE org_id = ?1)"));
    return drop.bind(1, org).bind(2, member).run();
}

// A member, whose role is `current`, given `role` by a caller whose role is
// `mine`: only owners touch an owner, and the last owner stays one.
Status change_role(sql::Connection& conn, std::int64_t org, std::int64_t member, Role current, Role role,
                   Role mine) {
    // Only an owner may change an owner's role.
    if (current == Role::Owner && mine != Role::Owner) return forbidden("Only owners can change an owner's role.");
    // Demoting the only owner is a conflict: with 1 owner and a new role of admin, the answer is
    // 409 last_owner. Setting an owner to owner again is allowed.
    if (current == Role::Owner && role != Role::Owner && TV_TRY(count_owners(conn, org)) <= 1)
        return conflict("last_owner", "An organization needs at least one owner.");
    {
        auto update = TV_TRY(conn.prepare("UPDATE org_members SET role = ?3 WHERE org_id = ?1 AND user_id = ?2"));
        TV_TRY(update.bind(1, org).bind(2, member).bind(3, role_text(role)).run());
    }
    // For a manager role, per-board levels in the org are dropped, as the comment on
    // drop_board_levels explains.
    if (is_manager(role)) TV_TRY(drop_board_levels(conn, org, member));
    return done();
}

}  // namespace

// Everything the body says is checked before the transaction. Inside it, org_again gives the
// caller's role, and only an owner may give the owner role. If the address belongs to no account,
// or to an account that is not a member, an invite is written. Otherwise the member's role is
// changed by change_role under its owner rules. The reply tells which of the two happened.
Outcome<Reply> Store::add_member(Call& c) {
    const std::int64_t org = *parse_id(c.p[0]);
    json body = TV_TRY(parse_object(c.r.body, config.max_json_bytes));
    const TypedEmail email = TV_TRY(required_email(body, "email"));
    const Role role = role_from_text(TV_TRY(required_string(body, "role")));
    if (role == Role::None)
        return bad_request("A role is \"viewer\", \"editor\", \"admin\" or \"owner\".", "bad_role");

    sql::Lease& lease = c.lease();
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    const Role mine = TV_TRY(org_again(c));
    if (role == Role::Owner && mine != Role::Owner) return forbidden("Only owners can make someone an owner.");
    const Invitee invitee = TV_TRY(invitee_of(*lease, email.typed, email.folded));
    Role current = Role::None;
    if (invitee.account) current = TV_TRY(org_role(*lease, org, *invitee.account));
    // current stays None both when there is no account and when the account is not in the org.
    const bool invited = current == Role::None;
    if (invited) TV_TRY(invite(*this, *lease, InviteTo::org(org), invitee.address, role_text(role), c.user.id));
    else TV_TRY(change_role(*lease, org, *invitee.account, current, role, mine));
    TV_TRY(tx.commit());
    return json_reply(200, {{"invited", invited}});
}

// The route lets any member in, so anyone may remove themselves. Removing someone else needs a
// manager role, and removing an owner needs an owner. The last owner cannot be removed, not even
// by themselves. The membership and the member's own board levels go together in one transaction.
Outcome<Reply> Store::remove_member(Call& c) {
    const Params& p = c.p;
    sql::Lease& lease = c.lease();
    const User& user = c.user;
    std::int64_t org = *parse_id(p[0]);
    std::int64_t target = *parse_id(p[1]);
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    const Role mine = TV_TRY(org_again(c));
    const Role theirs = TV_TRY(org_role(*lease, org, target));
    // A target who is not a member is 404, checked before any rights check.
    if (theirs == Role::None) return not_found("That person isn't a member of this organization.");
    if (target != user.id) {
        if (!is_manager(mine)) return forbidden("Only owners and admins can remove members.");
        if (theirs == Role::Owner && mine != Role::Owner) return forbidden("Only owners can remove an owner.");
    }
    // Applies to leaving too: the only owner must make someone else an owner first.
    if (theirs == Role::Owner && TV_TRY(count_owners(*lease, org)) <= 1)
        return conflict("last_owner", "An organization needs at least one owner. Make someone else an owner first.");
    {
        auto drop = TV_TRY(lease->prepare("DELETE FROM org_members WHERE org_id = ?1 AND user_id = ?2"));
        TV_TRY(drop.bind(1, org).bind(2, target).run());
    }
    // A member who leaves keeps no level of their own on the org's boards.
    TV_TRY(drop_board_levels(*lease, org, target));
    TV_TRY(tx.commit());
    return json_reply(200, json::object());
}

Outcome<Reply> Store::cancel_org_invite(Call& c) {
    const Params& p = c.p;
    sql::Lease& lease = c.lease();
    std::int64_t org = *parse_id(p[0]);
    std::int64_t invite_id = *parse_id(p[1]);
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    // Only the error of org_again matters here; its role is not used.
    TV_TRY(org_again(c));
    // cancel_invite is scoped to this org, so an invite id from another org or a board is not
    // cancelled through this route.
    TV_TRY(cancel_invite(*lease, InviteTo::org(org), invite_id));
    TV_TRY(tx.commit());
    return json_reply(200, json::object());
}

// The background names are read before the delete, because the cascade removes the boards that
// name them. The files are removed only after commit, so a delete that fails keeps its images.
Outcome<Reply> Store::delete_org(Call& c) {
    const Params& p = c.p;
    sql::Lease& lease = c.lease();
    std::int64_t org = *parse_id(p[0]);
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    // Used for its error only; the route has already required Owner.
    TV_TRY(org_again(c));
    std::vector<std::string> backgrounds;
    {
        auto stmt = TV_TRY(lease->prepare(
            "SELECT background FROM boards WHERE org_id = ?1 AND background IS NOT NULL"));
        stmt.bind(1, org);
        while (TV_TRY(stmt.step())) backgrounds.push_back(stmt.text(0));
    }
    {
        // Its boards, members and invites go with it (ON DELETE CASCADE).
        auto drop = TV_TRY(lease->prepare("DELETE FROM orgs WHERE id = ?1"));
        TV_TRY(drop.bind(1, org).run());
    }
    TV_TRY(tx.commit());
    for (const auto& name : backgrounds) remove_media(name);
    return json_reply(200, json::object());
}

}  // namespace tv::server
