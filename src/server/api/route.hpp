// The form of a route: what one row of the route table (store.cpp) asks of a
// request, and the rule on the caller's role that the router holds a request
// to and a handler holds it to again inside its transaction (access.cpp).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "server/api/call.hpp"
#include "server/outcome.hpp"

namespace tv::server {

class Store;

enum class Seg { Literal, BoardId, Number, Token, Media };

struct Segment {
    Seg kind;
    std::string_view text;
};

using Handler = Outcome<Reply> (Store::*)(Call&);

// Where a route's rights are checked: nowhere (anyone may ask), the caller's
// session, the service's administrators, or the caller's role on the board or
// in the organisation that the path's first variable segment names.
enum class Scope : std::uint8_t { Open, Session, Admin, Board, Org };

// The largest body a route reads, once decoded (Config).
enum class Body : std::uint8_t { Json, Board, Image };

// Where a route is answered: on a worker, or on the event loop that read it
// (Admission::on_loop). A loop answers only what has a small fixed bound and
// reads no database: every route of the table reads one, so all of them run
// on workers; only the static pages are answered on the loops.
enum class Cost : std::uint8_t { Worker, OnLoop };

// One route, declared once with everything it asks of a request. The router
// checks the session and the role before the handler runs; a handler that
// changes something reads its board or role again inside its transaction
// (board_again, org_again), held to the same rule.
struct Route {
    std::string_view method;
    std::vector<Segment> pattern;
    Handler handler;
    Scope scope = Scope::Session;
    Role least = Role::None;     // Board and Org: the least role; below it 403
    std::string_view refusal{};  // the 403's message
    Body body = Body::Json;
    bool keyed = false;  // Idempotency-Key: a repeat gets the first answer, even once the rights are gone
    Cost cost = Cost::Worker;
};

// The route's rule on the caller's role where it applies: 404 for no role at
// all (strangers learn nothing), 403 below the least role.
[[nodiscard]] Status hold_to_rule(const Route& route, Role role);

}  // namespace tv::server
