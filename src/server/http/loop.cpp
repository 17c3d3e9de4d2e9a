#include "server/http/loop.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <new>
#include <utility>

#include "model/gzip.hpp"
#include "server/http/access_log.hpp"

namespace tv::server::transport {

namespace {

constexpr Millis kDrainTime{2000};

Io ssl_outcome(SSL* ssl, int rc) {
    switch (SSL_get_error(ssl, rc)) {
        case SSL_ERROR_WANT_READ: return {Io::Blocked, 0, Want::Read};
        case SSL_ERROR_WANT_WRITE: return {Io::Blocked, 0, Want::Write};
        default: ERR_clear_error(); return {Io::Closed};
    }
}

}  // namespace

Io Conn::read(char* buf, std::size_t n) {
    if (ssl) {
        int rc = SSL_read(ssl.get(), buf, static_cast<int>(std::min<std::size_t>(n, INT32_MAX)));
        if (rc > 0) return {Io::Bytes, static_cast<std::size_t>(rc)};
        return ssl_outcome(ssl.get(), rc);
    }
    ssize_t rc = ::recv(fd.fd, buf, n, 0);
    if (rc > 0) return {Io::Bytes, static_cast<std::size_t>(rc)};
    if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return {Io::Blocked, 0, Want::Read};
    return {Io::Closed};
}

Io Conn::write(const char* buf, std::size_t n, bool more) {
    if (ssl) {
        int rc = SSL_write(ssl.get(), buf, static_cast<int>(std::min<std::size_t>(n, 1 << 20)));
        if (rc > 0) return {Io::Bytes, static_cast<std::size_t>(rc)};
        return ssl_outcome(ssl.get(), rc);
    }
    ssize_t rc = ::send(fd.fd, buf, n, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (rc >= 0) return {Io::Bytes, static_cast<std::size_t>(rc)};
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {Io::Blocked, 0, Want::Write};
    return {Io::Closed};
}

namespace {

std::string peer_address(const sockaddr_storage& addr) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (addr.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text.data(), text.size());
    else if (addr.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text.data(), text.size());
    return text.data();
}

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

bool Loop::open() {
    epoll = FdCloser(epoll_create1(EPOLL_CLOEXEC));
    wake = FdCloser(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (epoll.fd < 0 || wake.fd < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeId;
    if (epoll_ctl(epoll.fd, EPOLL_CTL_ADD, wake.fd, &ev) != 0) return false;
    watch_listener();
    return true;
}

void Loop::signal() {
    std::uint64_t one = 1;
    (void)!::write(wake.fd, &one, sizeof(one));
}

void Loop::notify() {
    if (!woken.exchange(true)) signal();
}

// The listening socket wakes one waiting loop per new connection, not all.
void Loop::watch_listener() {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.u64 = kListenId;
    epoll_ctl(epoll.fd, EPOLL_CTL_ADD, server.listener.fd, &ev);
}

void Loop::watch(Conn& c, std::uint32_t events) {
    if (c.watched == events) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = c.id;
    epoll_ctl(epoll.fd, EPOLL_CTL_MOD, c.fd.fd, &ev);
    c.watched = events;
}

void Loop::watch_for_state(Conn& c) {
    // With a worker, the watch is left as it is until an event comes
    // (on_event).
    if (with_worker(c.state)) return;
    // A TLS connection may need to write while reading, or the reverse.
    watch(c, c.want == Want::Write ? EPOLLOUT : EPOLLIN);
}

void Loop::accept_all(Steady::time_point now) {
    const std::size_t count = server.loops.size();
    while (true) {
        sockaddr_storage addr{};
        socklen_t len = sizeof(addr);
        int fd = ::accept4(server.listener.fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: stop accepting for a moment instead of
                // spinning on a listener that stays readable.
                epoll_ctl(epoll.fd, EPOLL_CTL_DEL, server.listener.fd, nullptr);
                accept_paused = true;
                accept_paused_until = now + Millis(100);
            }
            return;
        }
        FdCloser owned(fd);
        std::string peer = peer_address(addr);
        // A client past its share of connections is refused at once. A
        // trusted proxy carries many clients: its connections are not counted.
        ClientSlot slot;
        if (!server.clients.is_trusted(peer)) {
            std::string key = client_key(peer);
            if (!server.client_counts.try_add(key)) continue;  // closes the socket
            slot = ClientSlot(server.client_counts, std::move(key));
        }
        Loop& owner = *server.loops[server.next_loop++ % count];
        if (&owner == this) {
            adopt(std::exchange(owned.fd, -1), std::move(peer), std::move(slot), now);
            continue;
        }
        {
            std::lock_guard lock(owner.adopt_mutex);
            owner.adopted.push_back({std::move(owned), std::move(peer), std::move(slot)});
        }
        owner.notify();
    }
}

void Loop::adopt(int fd, std::string remote, ClientSlot slot, Steady::time_point now) {
    FdCloser owned(fd);
    // Each loop holds its share of the connections allowed; when they are
    // all taken, one that qualifies is ended for the newcomer, else the
    // newcomer is refused.
    if (conns.size() >= slots() && !room_for_connection(client_key(remote), now)) return;
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    auto c = std::make_unique<Conn>();
    c->id = next_id++;
    c->remote = std::move(remote);
    c->client = c->remote;
    c->key = client_key(c->client);
    c->slot = std::move(slot);
    c->body_hold = Hold(server.bodies);
    c->out_hold = Hold(server.answers);
    c->reader = HeadReader(server.limits);
    c->deadline = now + server.config.header_timeout;
    if (server.tls) {
        c->ssl.reset(SSL_new(server.tls.get()));
        if (!c->ssl || SSL_set_fd(c->ssl.get(), fd) != 1) return;
        SSL_set_accept_state(c->ssl.get());
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = c->id;
    if (epoll_ctl(epoll.fd, EPOLL_CTL_ADD, fd, &ev) != 0) return;
    c->fd = std::move(owned);
    conns.emplace(c->id, std::move(c));
}

std::size_t Loop::slots() const {
    return std::max<std::size_t>(server.config.max_connections / server.loops.size(), 1);
}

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
    if (c.state == State::Refilling) {
        // The clock of the rate check stops meanwhile (window_left is what was left of it).
        const auto moving = std::max<Steady::duration>(server.config.send_window - c.window_left, Millis(1));
        h.rate = static_cast<double>(c.sent) / std::chrono::duration<double>(moving).count();
    } else if (c.state == State::Draining) {
        h.progress = Progress::Closing;
    } else if (c.state == State::Head) {
        h.progress = c.started || !c.in.empty() ? Progress::HeadBegun : Progress::Idle;
    } else {
        // Body or Writing: what it moved since its window of the rate check began.
        const bool body = c.state == State::Body;
        const Millis window = body ? server.config.receive_window : server.config.send_window;
        const auto moving = std::max<Steady::duration>(now - (c.deadline - window), Millis(1));
        h.rate = static_cast<double>(body ? c.received : c.sent) / std::chrono::duration<double>(moving).count();
    }
    return h;
}

bool Loop::room_for_connection(const std::string& client, Steady::time_point now) {
    std::vector<Holder> holders;
    holders.reserve(conns.size());
    for (const auto& [id, c] : conns) holders.push_back(holding(*c, 1, now));
    const std::size_t share = slots() / std::max<std::size_t>(server.config.fair_share, 1);
    const auto chosen = choose_to_end(holders, Newcomer{client, false, 1}, share);
    if (!chosen) return false;
    cut(*conns.at(*chosen), 503);
    return true;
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
    const auto body = [](const Conn& other) { return other.state == State::Body ? &other.body_hold : nullptr; };
    return end_until_room(pool, newcomer, body, [&](Conn& ended) {
        ended.in = std::string();  // its buffer goes with its share
        refuse(ended, 503, now);
    }, now);
}

void Loop::ask_room(std::shared_ptr<AnswerRoom> room) {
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

void Loop::room_for_answer(const AnswerRoom& room, Steady::time_point now) {
    Quota& pool = room.why() == Refusal::Budget ? server.answers.total() : server.answers.anonymous();
    // An answer being sent, or whose next window a worker makes, is cut short.
    const auto unsent = [](const Conn& c) {
        return c.state == State::Writing || c.state == State::Refilling ? &c.out_hold : nullptr;
    };
    (void)end_until_room(pool, room.newcomer(), unsent, [&](Conn& ended) { cut(ended, 0); }, now);
}

void Loop::close_rooms() {
    std::vector<std::shared_ptr<AnswerRoom>> left;
    {
        std::lock_guard lock(adopt_mutex);
        rooms_closed = true;
        left.swap(rooms);
    }
    for (auto& room : left) room->looked();
}

void Loop::cut(Conn& c, int status) {
    if (status != 0 && (c.state == State::Body || (c.state == State::Head && c.started))) {
        Answer note = format_answer(transport_error(status), false, false, true);
        (void)c.write(note.head.data(), note.head.size(), true);
        (void)c.write(note.body.data(), note.body.size(), false);
    }
    if (c.state == State::Writing || c.state == State::Refilling) {
        // What the client has not taken is dropped at once, not kept by the
        // system for a client that reads nothing.
        linger reset{1, 0};
        setsockopt(c.fd.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    }
    close(c);
}

void Loop::close(Conn& c) {
    epoll_ctl(epoll.fd, EPOLL_CTL_DEL, c.fd.fd, nullptr);
    conns.erase(c.id);  // closes the socket
}

void Loop::on_event(Conn& c, std::uint32_t events, Steady::time_point now) {
    if (with_worker(c.state)) {
        // The client went away while a worker has its request; the answer is
        // dropped when it comes, and the socket closed then.
        if (events & (EPOLLHUP | EPOLLERR)) {
            epoll_ctl(epoll.fd, EPOLL_CTL_DEL, c.fd.fd, nullptr);
            c.watched = 0;
            c.gone = true;
            return;
        }
        // It sent more (or can take more) while a worker has its request.
        // The worker may have sent the answer already, without a wake: the
        // flag first, then a look at what the workers finished (taking it
        // may hand the next request to a worker: then again).
        const std::uint64_t id = c.id;
        for (auto it = conns.find(id); it != conns.end() && with_worker(it->second->state); it = conns.find(id)) {
            // Its socket was read in this turn, after the event came (its
            // answer was taken and the request behind it read and handed
            // over): the event is spent. Input that came later is reported
            // again at the next turn.
            if (it->second->read_turn == turn) return;
            it->second->input.raise();
            if (!done.pending()) {
                // The socket is left alone until the answer is announced.
                // Most clients wait for their answer, so the watch is changed
                // only here, not for every request handed over.
                return watch(*it->second, 0);
            }
            take_done(now);
        }
        return;
    }
    if (c.state == State::Writing) pump_write(c, now);
    else pump_read(c, now);
}

void Loop::pump_read(Conn& c, Steady::time_point now) {
    const std::uint64_t id = c.id;
    c.read_turn = turn;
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
        if (c.state == State::Body) c.received += io.n;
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
        c.key = client_key(c.client);
        c.account = server.sessions.account_of(c.head.find("authorization").value_or(""));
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
    c.received = 0;
    c.deadline = now + server.config.receive_window;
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
    c.account = server.sessions.account_of(c.head.find("authorization").value_or(""));
    server.bodies.assign(c.body_hold, c.key, c.account);
    if (!take_body(c, now)) return;
    const std::uint64_t id = c.id;
    advance(c, now);  // what arrived with the head may hold the whole body
    if (auto it = conns.find(id); it != conns.end() && it->second->state == State::Body) pump_read(c, now);
}

// A request is answered here, on the loop, when the route table says so (a
// static page) or refused it from the head; the others go to a worker.
void Loop::dispatch(Conn& c, std::string body, Steady::time_point now) {
    Job job = make_job(c, std::move(body));
    job.body_hold = std::move(c.body_hold);  // the body's memory goes with it
    job.body_limit = c.plan.body_limit;
    job.checks_caller = c.plan.checks_caller;
    job.check_first = c.plan.checks_caller && !c.admitted;
    if (server.draining) job.close = true;
    std::optional<Reply> reply;
    if (c.plan.refusal) {
        reply = std::move(*c.plan.refusal);  // 404 or 405: no route for it
        c.plan.refusal.reset();
    } else if (c.plan.on_loop && job.content_encoding.empty()) {
        try {
            reply = server.service.handle(request_of(job));
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tavrello-cloud: %s %s: %s\n", job.method.c_str(), job.path.c_str(), e.what());
            reply = transport_error(500);
            job.close = true;
        }
    }
    if (reply) {
        // Written from the loop's turn, not from here: a client that sends
        // many requests at once must not make this call itself again for
        // each of them.
        start_sending(c, format_answer(std::move(*reply), job.gzip_ok, job.method == "HEAD", job.close), job.close,
                      now);
        ready.push_back(c.id);
        return;
    }
    job.loop = this;
    // Not when the next request is here already: the loop must then be woken
    // to read it, as no event of the socket will.
    if (!c.ssl && !job.close && !server.draining && c.in.empty()) {
        job.direct_fd = c.fd.fd;
        job.input = &c.input;
        watch(c, EPOLLIN);  // the client's next request is what wakes the loop
    }
    c.state = State::Working;
    c.deadline = Steady::time_point::max();
    server.post(std::move(job));
}

void Loop::write_ready(Steady::time_point now) {
    // Writing an answer may read and answer the request behind it, which
    // adds to the list for the next turn: one answer per connection and turn,
    // so that a client sending request after request takes its turn with the
    // others on this loop.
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
    if (c.out.hold.bytes() > 0) {
        c.out_hold = std::move(c.out.hold);
    } else {
        c.out_hold.release();
        c.out_hold.grow(c.out.held());
    }
    c.sent = 0;
    c.close_after = close_after;
    c.state = State::Writing;
    c.want = Want::Write;
    c.deadline = now + server.config.send_window;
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
        c.sent += io.n;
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
    c.window_left = c.deadline - now;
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
    c.deadline = now + c.window_left;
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
        ::shutdown(c.fd.fd, SHUT_WR);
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

void Loop::woken_up(Steady::time_point now) {
    std::uint64_t count = 0;
    (void)!::read(wake.fd, &count, sizeof(count));
    // Cleared before the lists are taken: what is added after this is
    // announced by a new wake.
    woken.store(false);
    take_done(now);
}

void Loop::take_done(Steady::time_point now) {
    std::deque<Done> finished = done.take();
    std::deque<Adopted> arrived;
    std::vector<std::shared_ptr<AnswerRoom>> asked;
    {
        std::lock_guard lock(adopt_mutex);
        arrived.swap(adopted);
        asked.swap(rooms);
    }
    for (auto& room : asked) {
        try {
            room_for_answer(*room, now);
        } catch (const std::bad_alloc&) {
        }
        room->looked();
    }
    for (auto& a : arrived) {
        try {
            adopt(std::exchange(a.fd.fd, -1), std::move(a.remote), std::move(a.slot), now);
        } catch (const std::bad_alloc&) {
        }
    }
    for (auto& d : finished) {
        try {
            take_finished(d, now);
        } catch (const std::bad_alloc&) {
            overloaded(d.conn, now);
        }
    }
}

void Loop::take_finished(Done& d, Steady::time_point now) {
    auto it = conns.find(d.conn);
    if (it == conns.end()) return;
    Conn& c = *it->second;
    c.input.clear();
    if (c.gone || (d.answer.empty() && !d.admitted && !d.refill)) return close(c);
    if (d.refill) return refilled(c, d, now);
    if (d.admitted) return admitted(c, now);
    if (d.written) {
        c.out = std::move(d.answer);
        c.out_pos = c.out.size();
        c.close_after = false;
        return finish_answer(c, now, d.sent_at);
    }
    start_sending(c, std::move(d.answer), d.close || server.draining, now);
    c.out_pos = d.sent;
    pump_write(c, now);
}

void Loop::sweep(Steady::time_point now) {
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
    if (server.draining) {
        // Connections waiting for a request they have not begun are closed,
        // after a last look for one that arrived meanwhile.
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
    if (accept_paused && now >= accept_paused_until) {
        watch_listener();
        accept_paused = false;
    }
}

// On SIGTERM: the connections that already waited to be accepted are taken,
// the listening socket is left, and the requests that have begun are read
// on, so that every request sent before the signal is answered.
void Loop::begin_drain(Steady::time_point now) {
    drain_started = true;
    accept_all(now);
    epoll_ctl(epoll.fd, EPOLL_CTL_DEL, server.listener.fd, nullptr);
    accept_paused = false;
    std::vector<std::uint64_t> waiting;
    for (auto& [id, c] : conns)
        if (c->state == State::Head) waiting.push_back(id);
    for (std::uint64_t id : waiting)
        if (auto it = conns.find(id); it != conns.end()) pump_read(*it->second, now);
}

bool Loop::drained(Steady::time_point now) const {
    if (!drain_started) return false;
    return conns.empty() || now.time_since_epoch().count() >= server.drain_deadline.load();
}

bool Loop::run() {
    const bool ok = turns();
    // A worker asking for room from now on is answered at once.
    close_rooms();
    return ok;
}

bool Loop::turns() {
    std::array<epoll_event, 256> events{};
    while (!server.stopping) {
        int n = epoll_wait(epoll.fd, events.data(), static_cast<int>(events.size()), ready.empty() ? 200 : 0);
        ++turn;
        if (n < 0 && errno != EINTR) return false;
        auto now = Steady::now();
        if (server.draining && !drain_started) begin_drain(now);
        for (int i = 0; i < n; ++i) {
            std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
            // An allocation that fails fails the one request it was for.
            try {
                if (id == kListenId) accept_all(now);
                else if (id == kWakeId) woken_up(now);
                else if (auto it = conns.find(id); it != conns.end())
                    on_event(*it->second, events[static_cast<std::size_t>(i)].events, now);
            } catch (const std::bad_alloc&) {
                overloaded(id, now);
            }
        }
        try {
            // Answers the workers sent themselves since the loop last looked
            // (taken after the events: none of those then tells of input that
            // taking them read already).
            if (done.pending()) take_done(now);
            write_ready(now);
        } catch (const std::bad_alloc&) {
        }
        sweep(now);
        if (drained(now)) break;
    }
    return true;
}

}  // namespace tv::server::transport

