// Writing: an answer sent as the socket takes it, its next windows made by
// a worker (refill), and the connection then kept for the next request or
// drained and closed.
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "server/http/access_log.hpp"
#include "server/http/loop.hpp"

namespace tv::server::transport {

void Loop::write_ready(Steady::time_point now) {
    // Writing an answer may read and answer the request behind it, which
    // adds to the list for the next round: one answer per connection and
    // round, so that a client sending request after request is served in
    // rotation with the others on this loop.
    std::vector<std::uint64_t> batch;
    batch.swap(ready);
    for (std::uint64_t id : batch) {
        try {
            if (auto it = conns.find(id); it != conns.end() && it->second->state == State::Writing)
                pump_write(*it->second, now);
        } catch (const std::bad_alloc&) {
            overloaded(id, now);
        }
    }
}

void Loop::refuse(Conn& c, int status, Steady::time_point now) {
    c.body_hold.release();
    answer(c, format_answer(transport_error(status), false, false, true), true, now);
}

// A request that met an allocation failure, or whose answer did: a 503 when
// that much can still be written, else the connection ends.
void Loop::overloaded(std::uint64_t id, Steady::time_point now) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    Conn& c = *it->second;
    c.in = std::string();
    c.body_hold.release();
    Answer busy = busy_answer();
    if (busy.empty() || with_worker(c.state)) {
        if (with_worker(c.state)) c.gone = true;  // the worker's answer is dropped
        else close(c);
        return;
    }
    try {
        answer(c, std::move(busy), true, now);
    } catch (const std::bad_alloc&) {
        if (conns.contains(id)) close(*conns.at(id));
    }
}

// The answer becomes the connection's to write, and its bytes are counted
// among the unsent ones until they are sent.
void Loop::start_sending(Conn& c, Answer out, bool close_after, Steady::time_point now) {
    c.out = std::move(out);
    c.out_pos = 0;
    // A worker's answer took its memory from the budget of answers before
    // it was made; a small one made here is counted as it is.
    if (c.out.hold && c.out.hold->bytes() > 0) {
        c.out_hold = std::move(*c.out.hold);
    } else {
        c.out_hold.release();
        c.out_hold.grow(c.out.held());
    }
    c.close_after = close_after;
    c.state = State::Writing;
    c.want = Want::Write;
    c.deadline = c.pace.begin(now, sending);
}

void Loop::answer(Conn& c, Answer out, bool close_after, Steady::time_point now) {
    start_sending(c, std::move(out), close_after || server.draining, now);
    pump_write(c, now);
}

void Loop::pump_write(Conn& c, Steady::time_point now) {
    const std::size_t head = c.out.head.size();
    while (c.out_pos < c.out.size()) {
        const bool in_head = c.out_pos < head;
        const std::string& part = in_head ? c.out.head : c.out.body;
        const std::size_t at = in_head ? c.out_pos : c.out_pos - head;
        Io io = c.write(part.data() + at, part.size() - at, (in_head && !c.out.body.empty()) || c.out.source);
        if (io.kind == Io::Closed) return close(c);
        if (io.kind == Io::Blocked) {
            c.want = io.want;
            return watch_for_state(c);
        }
        c.out_pos += io.n;
        c.pace.add(io.n);
    }
    if (c.out.source) return refill(c, now);
    finish_answer(c, now);
}

// The window is sent: a worker makes the next one from the source (which may
// read the database). The rate check pauses meanwhile.
void Loop::refill(Conn& c, Steady::time_point now) {
    Job job;
    job.loop = this;
    job.conn = c.id;
    job.source = c.out.source;
    job.left = c.out.left;
    job.remote_addr = c.key;
    job.account = c.account;
    // The window sent is dropped; its memory stays counted for the next one.
    c.out.body = std::string();
    c.state = State::Refilling;
    c.pace.pause(now);
    c.deadline = Steady::time_point::max();
    server.post(std::move(job));
}

void Loop::refilled(Conn& c, Done& result, Steady::time_point now) {
    if (c.state != State::Refilling || result.failed) return close(c);  // the answer is cut short
    c.out.left -= std::min<std::uint64_t>(result.window.size(), c.out.left);
    if (c.out.left == 0) c.out.source.reset();
    c.out.body = std::move(result.window);
    c.out_pos = c.out.head.size();
    c.state = State::Writing;
    c.want = Want::Write;
    c.deadline = c.pace.resume(now, sending);
    pump_write(c, now);
}

void Loop::finish_answer(Conn& c, Steady::time_point now, std::optional<Steady::time_point> sent_at) {
    log_request(c.client, c.head.method, c.head.path, c.out.head, c.out.body_length, sent_at.value_or(now) - c.began);
    c.head.method.clear();  // a head refused next must not be logged as this one
    c.head.path.clear();
    c.out = Answer();
    c.out_hold.release();
    c.out_pos = 0;
    c.want = Want::Read;
    if (c.close_after) {
        if (c.ssl) SSL_shutdown(c.ssl.get());
        ::shutdown(c.fd.get(), SHUT_WR);
        c.state = State::Draining;
        c.in.clear();
        c.deadline = now + kDrainTime;
        return pump_read(c, now);
    }
    c.state = State::Head;
    c.fresh = false;
    c.started = false;
    c.deadline = now + server.config.idle_timeout;
    if (c.in.capacity() > kReadChunk * 4) c.in.shrink_to_fit();
    // A request sent right behind the last one is already here.
    const std::uint64_t id = c.id;
    advance(c, now);
    if (!conns.contains(id)) return;
    if (c.state == State::Head || c.state == State::Body) pump_read(c, now);
}
}  // namespace tv::server::transport
