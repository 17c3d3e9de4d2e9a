// Sweeping, once per round of the loop, by three rules: a connection past
// its deadline is ended unless it kept its rate; while the server drains, a
// connection waiting for a request it has not begun is closed; a listening
// socket paused for want of descriptors is watched again.
#include <algorithm>
#include <new>
#include <vector>

#include "server/http/loop.hpp"

namespace tv::server::transport {

void Loop::sweep(Steady::time_point now) {
    end_late(now);
    if (server.draining) close_idle(now);
    if (accept_paused && now >= accept_paused_until) resume_accepting();
}

void Loop::end_late(Steady::time_point now) {
    const Config& config = server.config;
    // Bytes an answer must have moved in each window of sending, and a body
    // in each window of receiving.
    auto least = [](std::size_t rate, Millis window) {
        return rate * static_cast<std::size_t>(std::max<Millis::rep>(window.count(), 1)) / 1000;
    };
    const std::size_t least_sent = least(config.min_send_rate, config.send_window);
    const std::size_t least_received = least(config.min_receive_rate, config.receive_window);
    std::vector<Conn*> late;
    for (auto& [id, c] : conns) {
        if (c->deadline > now) continue;
        // Fast enough to check again, not to close.
        if (c->state == State::Writing && c->sent >= least_sent) {
            c->sent = 0;
            c->deadline = now + config.send_window;
            continue;
        }
        if (c->state == State::Body && c->received >= least_received) {
            c->received = 0;
            c->deadline = now + config.receive_window;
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
