// Pending invites, by e-mail address, to one board or one organisation:
// whom an address names, an invite made or given another level, the list of
// a board's or an organisation's invites, and one cancelled. Sharing a board
// (service_boards.cpp) and adding a member (service_orgs.cpp) invite alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/api/replies.hpp"
#include "server/outcome.hpp"
#include "server/storage/database.hpp"

namespace tv::server {

class Store;

// What an invite leads to: a board, or an organisation.
struct InviteTo {
    enum class Kind : std::uint8_t { Board, Org };
    Kind kind;
    std::string_view board_id;  // Board
    std::int64_t org_id = 0;    // Org

    static InviteTo board(std::string_view id) { return {Kind::Board, id, 0}; }
    static InviteTo org(std::int64_t id) { return {Kind::Org, {}, id}; }
};

// The person an address names: the account that holds it, if any, and the
// address an invite to them is stored under, which is an account's own
// address as stored (email_fold.hpp).
struct Invitee {
    std::optional<std::int64_t> account;
    std::string address;
};
// `typed` as the caller typed it, `folded` its clean_email form.
Outcome<Invitee> invitee_of(sql::Connection& conn, std::string_view typed, const std::string& folded);

// Gives the address's pending invite to `to` the level `role`, or invites the
// address with that level (by `invited_by`, now) when it has none. Inside the
// caller's write transaction.
Status invite(const Store& store, sql::Connection& conn, const InviteTo& to, std::string_view address,
              std::string_view role, std::int64_t invited_by);

// The pending invites to `to`, oldest first, as the answers list them.
Outcome<json> invites_json(sql::Connection& conn, const InviteTo& to);

// Cancels invite `id` to `to`; 404 when `to` has no such invite.
Status cancel_invite(sql::Connection& conn, const InviteTo& to, std::int64_t id);

}  // namespace tv::server
