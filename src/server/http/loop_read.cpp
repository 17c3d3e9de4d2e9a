// Reading: a request's head, then its body into a buffer that takes from
// the budget of bodies as it grows, then the request handed to a worker or
// answered on the loop (dispatch).
#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <utility>

#include "model/gzip.hpp"
#include "server/http/loop.hpp"

namespace tv::server::transport {

namespace {

// The request of a connection whose head and body have arrived.
Job make_job(Conn& c, std::string body) {
    Job job;
    job.conn = c.id;
    job.method = c.head.method;
    job.path = c.head.path;
    job.segments = c.head.segments;
    job.body = std::move(body);
    job.remote_addr = c.key;
    job.account = c.account;
    job.close = !keeps_alive(c.head);
    if (auto v = c.head.find("authorization")) job.authorization = std::string(*v);
    if (auto v = c.head.find("idempotency-key")) job.idempotency_key = std::string(*v);
    if (auto v = c.head.find("range")) job.range = std::string(*v);
    if (auto v = c.head.find("content-encoding")) job.content_encoding = std::string(*v);
    if (auto v = c.head.find("accept-encoding")) job.gzip_ok = accepts_gzip(*v);
    return job;
}

// What the service needs to know of a request from its head alone.
Request head_request(const Conn& c) {
    Request request;
    request.method = c.head.method;
    request.path = c.head.path;
    request.segments = c.head.segments;
    request.remote_addr = c.key;
    if (auto v = c.head.find("authorization")) request.authorization = *v;
    if (auto v = c.head.find("idempotency-key")) request.idempotency_key = *v;
    if (auto v = c.head.find("range")) request.range = *v;
    if (auto v = c.head.find("accept-encoding")) request.accepts_gzip = accepts_gzip(*v);
    return request;
}

}  // namespace

Request request_of(const Job& job) {
    Request request;
    request.method = job.method;
    request.path = job.path;
    request.segments = job.segments;
    request.body = job.body;
    request.authorization = job.authorization;
    request.idempotency_key = job.idempotency_key;
    request.remote_addr = job.remote_addr;
    request.range = job.range;
    request.accepts_gzip = job.gzip_ok;
    return request;
}

void Loop::pump_read(Conn& c, Steady::time_point now) {
    const std::uint64_t id = c.id;
    c.read_round = round;
    while (c.state == State::Head || c.state == State::Body || c.state == State::Draining) {
        Io io = c.read(scratch.data(), scratch.size());
        if (io.kind == Io::Closed) {
            close(c);
            return;
        }
        if (io.kind == Io::Blocked) {
            c.want = io.want;
            watch_for_state(c);
            return;
        }
        if (c.state == State::Draining) continue;
        if (c.state == State::Body && !keep(c, io.n, now)) return refuse(c, 503, now);
        c.in.append(scratch.data(), io.n);
        if (c.state == State::Body) c.pace.add(io.n);
        advance(c, now);
        if (!conns.contains(id)) return;
    }
    if (c.state != State::Writing) watch_for_state(c);
}

// Moves a connection through its request with what has arrived so far.
void Loop::advance(Conn& c, Steady::time_point now) {
    if (c.state == State::Head) {
        if (c.in.empty()) return;
        if (!c.started) {
            c.started = true;
            c.began = now;
            if (!c.fresh) c.deadline = now + server.config.header_timeout;
        }
        HeadResult result = c.reader.read(c.in);
        if (result.state == HeadState::Incomplete) return;
        if (result.state == HeadState::Refused) return refuse(c, result.status, now);
        c.in.erase(0, result.consumed);
        c.head = std::move(result.head);
        std::vector<std::string_view> forwarded;
        for (const auto& [name, value] : c.head.headers)
            if (name == "x-forwarded-for") forwarded.push_back(value);
        c.client = server.clients.resolve(c.remote, forwarded);
        regroup(c, client_key(c.client), server.sessions.account_of(c.head.find("authorization").value_or("")));
        if (!start_body(c, now)) return;
    }
    if (c.state == State::Body && c.in.size() >= c.body_length) {
        std::string body;
        if (c.in.size() == c.body_length) {
            body = std::move(c.in);  // the usual case: nothing behind the body
            c.in = std::string();
        } else {
            body = c.in.substr(0, c.body_length);
            c.in.erase(0, c.body_length);
        }
        dispatch(c, std::move(body), now);
    }
}

bool Loop::start_body(Conn& c, Steady::time_point now) {
    BodyFraming framing = body_framing(c.head);
    if (framing.refusal != 0) {
        refuse(c, framing.refusal, now);
        return false;
    }
    c.plan = server.service.route(head_request(c), framing.length);
    c.body_length = framing.length;
    c.admitted = false;
    // The shares of the client and of the account (the user of its
    // session), or of the anonymous part, that this request's memory counts
    // against.
    server.bodies.assign(c.body_hold, c.key, c.account);
    // A request without a body is decided whole by dispatch(); one with a
    // body is refused from its head before the body is read.
    if (framing.length == 0) return take_body(c, now);
    if (c.plan.refusal) {
        answer(c, format_answer(std::move(*c.plan.refusal), false, false, true), true, now);
        return false;
    }
    // A body that came whole with its head is read already: the worker
    // that answers checks the caller as it would have before (one hand-over,
    // not two).
    if (!c.plan.checks_caller || c.in.size() >= framing.length) return take_body(c, now);
    // The token and the rights are read from the database, so a worker
    // checks them; the body waits, unread, for its verdict (admitted()).
    Job job = make_job(c, {});
    job.loop = this;
    job.admit_only = true;
    job.declared_length = framing.length;
    c.state = State::Admitting;
    c.deadline = Steady::time_point::max();
    server.post(std::move(job));
    return false;
}

// A body is read into a buffer that takes from the budget of bodies as its
// bytes arrive (keep()); no new request is taken while the unsent answers
// fill theirs.
bool Loop::take_body(Conn& c, Steady::time_point now) {
    c.state = State::Body;
    c.deadline = c.pace.begin(now, receiving);
    if (c.body_length > 0 && !keep(c, 0, now)) {
        refuse(c, 503, now);
        return false;
    }
    auto expect = c.head.find("expect");
    if (expect && c.in.size() < c.body_length && (*expect == "100-continue" || *expect == "100-Continue")) {
        // One try: a client that gets no interim answer sends its body anyway.
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        (void)c.write(kContinue.data(), kContinue.size(), false);
    }
    return true;
}

// Room in the buffer of a body for `arrived` more bytes, taken from the
// budget of bodies first: the buffer grows by a quarter at least, never
// past the body's length (or what came past it), so it holds at most about
// a quarter more than what came, and the body is copied a few times in all.
// What the buffer holds already (the head's buffer the body came into) is
// counted whatever the budget says. A budget that is spent makes room first
// (room_for_body).
bool Loop::keep(Conn& c, std::size_t arrived, Steady::time_point now) {
    if (c.in.capacity() > c.body_hold.bytes()) c.body_hold.grow(c.in.capacity() - c.body_hold.bytes());
    const std::size_t need = c.in.size() + arrived;
    if (need <= c.in.capacity()) return true;
    std::size_t capacity = std::max(need, c.in.capacity() + c.in.capacity() / 4);
    capacity = std::min(capacity, std::max(need, c.body_length));
    for (Refusal why; (why = c.body_hold.hold_within(capacity)) != Refusal::None;)
        if (!room_for_body(c, why, now)) return false;
    // A new buffer of exactly that size (reserve() may round it up).
    std::string bigger;
    bigger.reserve(capacity);
    bigger.append(c.in);
    c.in.swap(bigger);
    if (c.in.capacity() > c.body_hold.bytes()) c.body_hold.grow(c.in.capacity() - c.body_hold.bytes());
    return true;
}

// A worker admitted the head: the body is read now.
void Loop::admitted(Conn& c, Steady::time_point now) {
    if (c.state != State::Admitting) return;
    c.admitted = true;
    // The worker checked the session: its account is known now.
    regroup(c, c.key, server.sessions.account_of(c.head.find("authorization").value_or("")));
    server.bodies.assign(c.body_hold, c.key, c.account);
    if (!take_body(c, now)) return;
    const std::uint64_t id = c.id;
    advance(c, now);  // what arrived with the head may hold the whole body
    if (auto it = conns.find(id); it != conns.end() && it->second->state == State::Body) pump_read(c, now);
}

void Loop::dispatch(Conn& c, std::string body, Steady::time_point now) {
    Job job = make_job(c, std::move(body));
    job.body_hold = std::move(c.body_hold);  // the body's memory goes with it
    job.body_limit = c.plan.body_limit;
    job.checks_caller = c.plan.checks_caller;
    job.check_first = c.plan.checks_caller && !c.admitted;
    if (server.draining) job.close = true;
    if (std::optional<Reply> reply = answer_on_loop(c, job)) {
        // Written from the loop's round, not from here: a client that sends
        // many requests at once must not make this call itself again for
        // each of them.
        start_sending(c, format_answer(std::move(*reply), job.gzip_ok, job.method == "HEAD", job.close), job.close,
                      now);
        ready.push_back(c.id);
        return;
    }
    hand_over(c, std::move(job));
}

std::optional<Reply> Loop::answer_on_loop(Conn& c, Job& job) {
    if (c.plan.refusal) {
        std::optional<Reply> reply = std::move(*c.plan.refusal);  // 404 or 405: no route for it
        c.plan.refusal.reset();
        return reply;
    }
    if (!c.plan.on_loop || !job.content_encoding.empty()) return std::nullopt;
    try {
        return server.service.handle(request_of(job));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrello-cloud: %s %s: %s\n", job.method.c_str(), job.path.c_str(), e.what());
        job.close = true;
        return transport_error(500);
    }
}

void Loop::hand_over(Conn& c, Job job) {
    job.loop = this;
    // Not when the next request is here already: the loop must then be woken
    // to read it, as no event of the socket will.
    if (!c.ssl && !job.close && !server.draining && c.in.empty()) {
        job.direct_fd = c.fd.get();
        job.input = &c.input;
        watch(c, EPOLLIN);  // the client's next request is what wakes the loop
    }
    c.state = State::Working;
    c.deadline = Steady::time_point::max();
    server.post(std::move(job));
}

}  // namespace tv::server::transport
