// One request as a handler receives it (Call), and what the router and the
// handlers both read of its caller: their standing (Role), who they are
// (User) and a board as they see it (BoardRow). The route table (store.cpp)
// fills a Call and the handlers (service_*.cpp) take it; this file needs
// neither of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/service.hpp"
#include "server/storage/database.hpp"

namespace tv::server {

// A person's standing on a board or in an organisation, read from the
// database's role texts once, where a row is read, and compared as a value
// from there on. A board knows Viewer, Editor and Owner; an organisation
// knows all four, and its owners and admins own each of its boards.
enum class Role : std::uint8_t { None, Viewer, Editor, Admin, Owner };

// The role of a stored or requested text ("member" is an old name of
// "editor"); None for anything else.
Role role_from_text(std::string_view text);
std::string_view role_text(Role role);
// Owners and admins of an organisation manage it and own all of its boards.
inline bool is_manager(Role role) { return role >= Role::Admin; }

struct User {
    std::int64_t id = 0;
    std::string email;
    std::string name;
    bool is_admin = false;
};

// A board's version when it is made; each change that is applied adds one,
// and an update names the version it changes (base_version).
inline constexpr std::int64_t kFirstBoardVersion = 1;

// One board as a user sees it: the stored facts and the user's role.
struct BoardRow {
    std::string id;
    std::string name;
    std::optional<std::int64_t> org_id;
    std::optional<std::string> org_name;
    std::optional<std::int64_t> owner_id;
    std::optional<std::string> owner_name;
    Role role = Role::None;  // Owner, Editor or Viewer
    std::int64_t version = 0;
    std::string updated_at;
    std::optional<std::string> updated_by_name;
    std::int64_t created_by = 0;
    std::optional<std::string> background;
};

// What a caller without a role on the board or in the organisation is told:
// the same whether it is missing or only closed to them.
inline constexpr std::string_view kNoBoard = "Board not found: it doesn't exist or isn't shared with you.";
inline constexpr std::string_view kNoOrg = "That organization doesn't exist or you're not in it.";

// The path segments of a request after the route matched them.
using Params = std::vector<std::string>;

// A row of the route table (route.hpp).
struct Route;

// One request on its way to its handler, after the router has checked what
// its route asks for: the token, and the caller's role on the board or in
// the organisation the path names.
struct Call {
    const Request& r;
    const Route& route;
    Params p;
    // The connection the router read the caller with (routes that take a
    // token); handlers go on with it.
    std::optional<sql::Lease> held;
    User user;
    std::optional<BoardRow> board;  // routes about a board: as the caller sees it
    Role org_role = Role::None;     // routes about an organisation: the caller's role

    sql::Lease& lease() { return *held; }
};

}  // namespace tv::server
