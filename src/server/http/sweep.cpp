// Sweeping, at most every kSweepEvery (a round of a loop holding thousands
// of connections must not look at each of them), by three rules: a
// connection past its deadline is ended unless it kept its rate; while the
// server drains, a connection waiting for a request it has not begun is
// closed; a listening socket paused for want of descriptors is watched
// again.
#include <algorithm>
#include <new>
#include <vector>

#include "server/http/loop.hpp"

namespace tv::server::transport {

void Loop::sweep(Steady::time_point now) {
    if (now < next_sweep) return;
    next_sweep = now + kSweepEvery;
    end_late(now);
    if (server.draining) close_idle(now);
    if (accept_paused && now >= accept_paused_until) resume_accepting();
}

void Loop::end_late(Steady::time_point now) {
    std::vector<Conn*> late;
    for (auto& [id, c] : conns) {
        if (c->deadline > now) continue;
        // Fast enough to check again, not to close.
        const RateFloor* floor = c->state == State::Body ? &receiving : c->state == State::Writing ? &sending : nullptr;
        if (floor != nullptr && c->pace.kept(*floor)) {
            c->deadline = c->pace.begin(now, *floor);
            continue;
        }
        late.push_back(c.get());
    }
    // A head too slow is told so; a reader too slow is reset.
    for (Conn* c : late) cut(*c, c->state == State::Head ? 408 : 0);
}

// Connections waiting for a request they have not begun are closed, after a
// last look for one that arrived meanwhile.
void Loop::close_idle(Steady::time_point now) {
    auto idle = [](const Conn& c) { return c.state == State::Head && !c.started && c.in.empty(); };
    std::vector<std::uint64_t> waiting;
    for (auto& [id, c] : conns)
        if (idle(*c)) waiting.push_back(id);
    for (std::uint64_t id : waiting) {
        auto it = conns.find(id);
        if (it == conns.end()) continue;
        try {
            pump_read(*it->second, now);
        } catch (const std::bad_alloc&) {
            overloaded(id, now);
        }
        if (auto again = conns.find(id); again != conns.end() && idle(*again->second)) close(*again->second);
    }
}

void Loop::resume_accepting() {
    watch_listener();
    accept_paused = false;
}

}  // namespace tv::server::transport
