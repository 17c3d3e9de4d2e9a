// Accepting: a loop takes the connections waiting on the listening socket,
// counts each against its client, and hands it to the loops in rotation.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "server/http/loop.hpp"

namespace tv::server::transport {

namespace {

std::string peer_address(const sockaddr_storage& addr) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (addr.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text.data(), text.size());
    else if (addr.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text.data(), text.size());
    return text.data();
}

}  // namespace

// The listening socket wakes one waiting loop per new connection, not all.
void Loop::watch_listener() {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.u64 = kListenId;
    epoll_ctl(epoll.get(), EPOLL_CTL_ADD, server.listener.get(), &ev);
}

void Loop::accept_all(Steady::time_point now) {
    const std::size_t count = server.loops.size();
    while (true) {
        sockaddr_storage addr{};
        socklen_t len = sizeof(addr);
        UniqueFd owned(::accept4(server.listener.get(), reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!owned.valid()) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: stop accepting for a moment instead of
                // spinning on a listener that stays readable.
                epoll_ctl(epoll.get(), EPOLL_CTL_DEL, server.listener.get(), nullptr);
                accept_paused = true;
                accept_paused_until = now + Millis(100);
            }
            return;
        }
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
            adopt(std::move(owned), std::move(peer), std::move(slot), now);
            continue;
        }
        {
            std::lock_guard lock(owner.adopt_mutex);
            owner.adopted.push_back({std::move(owned), std::move(peer), std::move(slot)});
        }
        owner.notify();
    }
}

void Loop::adopt(UniqueFd fd, std::string remote, ClientSlot slot, Steady::time_point now) {
    // Each loop holds its share of the connections allowed; when they are
    // all taken, one that qualifies is ended for the newcomer, else the
    // newcomer is refused.
    if (conns.size() >= slots() && !room_for_connection(client_key(remote), now)) return;
    int yes = 1;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    // The kernel takes no more of an answer than kUnsentBytes past what the
    // client has room for: a client that reads slowly or not at all holds
    // its answer's window in the budget of answers, not megabytes of the
    // machine's socket memory copied in at once.
    int unsent = static_cast<int>(kUnsentBytes);
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof(unsent));
    auto c = std::make_unique<Conn>(server.bodies, server.answers);
    c->id = next_id++;
    c->remote = std::move(remote);
    c->client = c->remote;
    c->key = client_key(c->client);
    c->slot = std::move(slot);
    c->reader = HeadReader(server.limits);
    c->deadline = now + server.config.header_timeout;
    if (server.tls) {
        c->ssl.reset(SSL_new(server.tls.get()));
        if (!c->ssl || SSL_set_fd(c->ssl.get(), fd.get()) != 1) return;
        SSL_set_accept_state(c->ssl.get());
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = c->id;
    if (epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) return;
    c->fd = std::move(fd);
    groups.add(false, c->key);
    conns.emplace(c->id, std::move(c));
}

std::size_t Loop::slots() const {
    return std::max<std::size_t>(server.config.max_connections / server.loops.size(), 1);
}

bool Loop::room_for_connection(const std::string& client, Steady::time_point now) {
    // Only a group that would hold more than the newcomer's with it
    // qualifies: with none, the newcomer is refused without a look at
    // every connection.
    if (groups.most() <= groups.of(false, client) + 1) return false;
    std::vector<Holder> holders;
    holders.reserve(conns.size());
    for (const auto& [id, c] : conns) holders.push_back(holding(*c, 1, now));
    const std::size_t share = slots() / std::max<std::size_t>(server.config.fair_share, 1);
    const auto chosen = choose_to_end(holders, Newcomer{client, false, 1}, share);
    if (!chosen) return false;
    cut(*conns.at(*chosen), 503);
    return true;
}
}  // namespace tv::server::transport
