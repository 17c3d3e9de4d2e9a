// Making room: when a pool is full, a loop ends what holds the most and
// moves the least (make_room.hpp) among its connections.
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "server/http/loop.hpp"

namespace tv::server::transport {

namespace {

// What a body being read holds of the budget of bodies: its buffer.
const Hold* being_read(const Conn& c) { return c.state == State::Body ? &c.body_hold : nullptr; }

}  // namespace

Holder Loop::holding(const Conn& c, std::size_t held, Steady::time_point now) const {
    Holder h;
    h.id = c.id;
    h.signed_in = !c.account.empty();
    h.group = h.signed_in ? std::string_view(c.account) : std::string_view(c.key);
    h.held = held;
    // A worker that makes the next window of an answer knows its connection
    // by id alone (its result is dropped when the connection is gone): that
    // connection may be ended, not one whose request a worker has.
    h.with_worker = c.state == State::Admitting || c.state == State::Working;
    if (h.with_worker) return h;
    if (c.state == State::Draining) {
        h.progress = Progress::Closing;
    } else if (c.state == State::Head) {
        h.progress = c.started || !c.in.empty() ? Progress::HeadBegun : Progress::Idle;
    } else {
        // Body, Writing or Refilling (whose clock stops meanwhile): what it
        // moved since its window of the rate check began.
        h.rate = c.pace.rate(now);
    }
    return h;
}

template <class Held, class End>
bool Loop::end_until_room(Quota& pool, const Newcomer& newcomer, Held held_by, End end, Steady::time_point now) {
    bool ended = false;
    while (pool.limit() - std::min(pool.limit(), pool.used()) < newcomer.wants) {
        // Each group's size is what the budget counts of it, on every loop.
        std::vector<Holder> holders;
        for (const auto& [id, c] : conns) {
            const Hold* held = held_by(*c);
            if (held == nullptr || held->bytes() == 0) continue;
            holders.push_back(holding(*c, held->bytes(), now));
            holders.back().group_held = held->group_bytes();
        }
        // Anonymous work never ends a signed-in holder (no share lets it).
        const auto chosen = choose_to_end(holders, newcomer, SIZE_MAX);
        if (!chosen) break;
        end(*conns.at(*chosen));
        ended = true;
    }
    return ended;
}

bool Loop::room_for_body(Conn& c, Refusal why, Steady::time_point now) {
    // Ending another's body does not make room in one's own share.
    if (why != Refusal::Budget && why != Refusal::AnonymousPart) return false;
    Quota& pool = why == Refusal::Budget ? server.bodies.total() : server.bodies.anonymous();
    // Room for the rest of the body, and for reading it once it is whole (a
    // worker takes that when it reads the body; a packed body's unpacked
    // size is not known here).
    auto coding = c.head.find("content-encoding");
    const bool plain = !coding || *coding == "identity";
    const std::size_t rest = c.body_length - std::min(c.body_length, c.body_hold.bytes());
    const Holder self = holding(c, 0, now);
    const Newcomer newcomer{self.group, self.signed_in, rest + (plain ? reading_bytes(c.body_length) : 0),
                            c.body_hold.group_bytes()};
    return end_until_room(pool, newcomer, being_read, [&](Conn& ended) { end_body(ended, now); }, now);
}

void Loop::end_body(Conn& c, Steady::time_point now) {
    c.in = std::string();  // its buffer goes with its share
    refuse(c, 503, now);
}

void Loop::ask_room(std::shared_ptr<RoomRequest> room) {
    bool asked = false;
    {
        std::lock_guard lock(adopt_mutex);
        if (!rooms_closed) {
            rooms.push_back(room);
            asked = true;
        }
    }
    if (asked) notify();
    else room->looked();  // the loop has stopped
}

void Loop::room_asked(const RoomRequest& room, Steady::time_point now) {
    Budget& budget = room.in() == RoomIn::Bodies ? server.bodies : server.answers;
    Quota& pool = room.why() == Refusal::Budget ? budget.total() : budget.anonymous();
    if (room.in() == RoomIn::Bodies) {
        (void)end_until_room(pool, room.newcomer(), being_read, [&](Conn& ended) { end_body(ended, now); }, now);
        return;
    }
    // An answer being sent, or whose next window a worker makes, is cut short.
    const auto unsent = [](const Conn& c) {
        return c.state == State::Writing || c.state == State::Refilling ? &c.out_hold : nullptr;
    };
    (void)end_until_room(pool, room.newcomer(), unsent, [&](Conn& ended) { cut(ended, 0); }, now);
}

void Loop::close_rooms() {
    std::vector<std::shared_ptr<RoomRequest>> left;
    {
        std::lock_guard lock(adopt_mutex);
        rooms_closed = true;
        left.swap(rooms);
    }
    for (auto& room : left) room->looked();
}
}  // namespace tv::server::transport
