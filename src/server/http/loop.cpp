// The event loop's rounds: waiting for events, handing each to its
// connection, taking what the workers finished, and draining on SIGTERM.
// The jobs of a round each have a file: accepting (loop_accept.cpp),
// reading (loop_read.cpp), writing (loop_write.cpp), making room
// (loop_room.cpp) and sweeping (sweep.cpp).
#include "server/http/loop.hpp"

#include <openssl/err.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <new>
#include <utility>

namespace tv::server::transport {

namespace {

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
    ssize_t rc = ::recv(fd.get(), buf, n, 0);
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
    ssize_t rc = ::send(fd.get(), buf, n, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (rc >= 0) return {Io::Bytes, static_cast<std::size_t>(rc)};
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {Io::Blocked, 0, Want::Write};
    return {Io::Closed};
}

bool Loop::open() {
    epoll = UniqueFd(epoll_create1(EPOLL_CLOEXEC));
    wake = UniqueFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!epoll.valid() || !wake.valid()) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeId;
    if (epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &ev) != 0) return false;
    watch_listener();
    return true;
}

void Loop::signal() {
    std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof(one));
}

void Loop::notify() {
    if (!woken.exchange(true)) signal();
}

void Loop::watch(Conn& c, std::uint32_t events) {
    if (c.watched == events) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = c.id;
    epoll_ctl(epoll.get(), EPOLL_CTL_MOD, c.fd.get(), &ev);
    c.watched = events;
}

void Loop::watch_for_state(Conn& c) {
    // With a worker, the watch is left as it is until an event comes
    // (on_event).
    if (with_worker(c.state)) return;
    // A TLS connection may need to write while reading, or the reverse.
    watch(c, c.want == Want::Write ? EPOLLOUT : EPOLLIN);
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
        setsockopt(c.fd.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    }
    close(c);
}

void Loop::regroup(Conn& c, std::string key, std::string account) {
    if (key == c.key && account == c.account) return;
    groups.remove(!c.account.empty(), c.account.empty() ? c.key : c.account);
    c.key = std::move(key);
    c.account = std::move(account);
    groups.add(!c.account.empty(), c.account.empty() ? c.key : c.account);
}

void Loop::close(Conn& c) {
    groups.remove(!c.account.empty(), c.account.empty() ? c.key : c.account);
    epoll_ctl(epoll.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
    conns.erase(c.id);  // closes the socket
}

void Loop::on_event(Conn& c, std::uint32_t events, Steady::time_point now) {
    if (with_worker(c.state)) {
        // The client went away while a worker has its request; the answer is
        // dropped when it comes, and the socket closed then.
        if (events & (EPOLLHUP | EPOLLERR)) {
            epoll_ctl(epoll.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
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
            // Its socket was read in this round, after the event came (its
            // answer was taken and the request behind it read and handed
            // over): the event is spent. Input that came later is reported
            // again at the next round.
            if (it->second->read_round == round) return;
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

void Loop::woken_up(Steady::time_point now) {
    std::uint64_t count = 0;
    (void)!::read(wake.get(), &count, sizeof(count));
    // Cleared before the lists are taken: what is added after this is
    // announced by a new wake.
    woken.store(false);
    take_done(now);
}

void Loop::take_done(Steady::time_point now) {
    std::deque<Done> finished = done.take();
    std::deque<Adopted> arrived;
    std::vector<std::shared_ptr<RoomRequest>> asked;
    {
        std::lock_guard lock(adopt_mutex);
        arrived.swap(adopted);
        asked.swap(rooms);
    }
    for (auto& room : asked) {
        try {
            room_asked(*room, now);
        } catch (const std::bad_alloc&) {
        }
        room->looked();
    }
    for (auto& a : arrived) {
        try {
            adopt(std::move(a.fd), std::move(a.remote), std::move(a.slot), now);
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

// On SIGTERM: the connections that already waited to be accepted are taken,
// the listening socket is left, and the requests that have begun are read
// on, so that every request sent before the signal is answered.
void Loop::begin_drain(Steady::time_point now) {
    drain_started = true;
    accept_all(now);
    epoll_ctl(epoll.get(), EPOLL_CTL_DEL, server.listener.get(), nullptr);
    accept_paused = false;
    std::vector<std::uint64_t> waiting;
    for (auto& [id, c] : conns)
        if (c->state == State::Head) waiting.push_back(id);
    for (std::uint64_t id : waiting)
        if (auto it = conns.find(id); it != conns.end()) pump_read(*it->second, now);
}

void Loop::drop_all() {
    conns.clear();
    groups = GroupCounts();
    ready.clear();
    (void)done.take();
    std::lock_guard lock(adopt_mutex);
    adopted.clear();
}

bool Loop::drained(Steady::time_point now) const {
    if (!drain_started) return false;
    return conns.empty() || now.time_since_epoch().count() >= server.drain_deadline.load();
}

bool Loop::run() {
    const bool ok = rounds();
    // A worker asking for room from now on is answered at once.
    close_rooms();
    return ok;
}

bool Loop::rounds() {
    std::array<epoll_event, 256> events{};
    while (!server.stopping) {
        int n = epoll_wait(epoll.get(), events.data(), static_cast<int>(events.size()), ready.empty() ? 200 : 0);
        ++round;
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
