// The HTTP/1.1 transport. Design: a few event-loop threads (one per
// processor by default) each own the sockets of their connections; the
// listening socket wakes one of them for each new connection, which hands it
// to the loops in rotation. A loop accepts, reads each request's head and body
// without blocking, within the limits and time limits of the Config, and
// writes the answers. A loop does only what has a small fixed bound and
// never reads the database: it asks the route table where a request runs
// (Service::route), answers the static pages and the refusals of the route
// table itself, and hands everything else to the pool of worker threads,
// which run Service::handle and format the answer. A request whose body has
// not come with its head is first admitted from its head on a worker
// (Service::admit: the token and the rights), and its body is read only once
// that passed; one whose body came whole with its head is handed over once,
// and the worker checks its caller before it answers. So a client that
// sends slowly, or reads its answer slowly, holds a socket and its buffer but
// never a worker or a loop, and the workers serve everyone else meanwhile.
//
// The parts, each in a file of its own:
// - budget.hpp: the memory budgets and the open connections per client;
// - make_room.*: what a full pool ends for a newcomer;
// - answer.*: answers formatted, and those the transport gives itself;
// - workers.cpp: the queue of jobs and the workers that run them;
// - loop.* (and loop_*.cpp, sweep.cpp by job): the event loops and the
//   states of a connection;
// - handover.hpp: how a worker's result goes back to its loop;
// - this file: binding, TLS, and starting and stopping the whole.
#include "server/http/server.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/http/loop.hpp"

namespace tv::server {

using namespace transport;

HttpServer::Impl::~Impl() {
    service.observe_waits(nullptr);
    service.observe_sessions(nullptr);
}

bool HttpServer::Impl::run() {
    std::size_t count = static_cast<std::size_t>(std::max(config.threads, 1));
    for (std::size_t i = 0; i < count; ++i) workers.emplace_back([this] { work(); });
    std::vector<std::thread> others;
    std::atomic<bool> ok{true};
    for (std::size_t i = 1; i < loops.size(); ++i)
        others.emplace_back([this, &ok, i] {
            if (!loops[i]->run()) {
                ok = false;
                stopping = true;
            }
        });
    running = true;
    if (!loops[0]->run()) {
        ok = false;
        stopping = true;
    }
    for (auto& loop : loops) loop->signal();
    for (auto& t : others) t.join();
    {
        std::lock_guard lock(mutex);
        quit = true;
    }
    job_ready.notify_all();
    for (auto& w : workers) w.join();
    workers.clear();
    // A server that has stopped holds nothing: no connection, no answer,
    // no job that no worker took.
    for (auto& loop : loops) loop->drop_all();
    jobs = FairQueue<Job>();
    running = false;
    return ok;
}

std::string address_text(const std::string& host, int port) {
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shown + ":" + std::to_string(port);
}

namespace {

Result<std::vector<Network>> trusted_networks(const Config& config) {
    std::vector<Network> trusted;
    for (const auto& cidr : config.trusted_proxies) {
        auto network = Network::parse(cidr);
        if (!network) return make_error("not a network: " + cidr);
        trusted.push_back(*network);
    }
    return trusted;
}

Result<SslCtxHandle> load_tls(const Config& config) {
    SslCtxHandle ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) return make_error("cannot set up TLS");
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), config.tls_cert->c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), config.tls_key->c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1) {
        ERR_clear_error();
        return make_error("cannot load the TLS certificate or key");
    }
    return ctx;
}

// A non-blocking listening socket on host:port with the system's longest
// queue of pending connections; the error names the address and why the
// last address it resolved to failed.
Result<UniqueFd> listen_on(const std::string& host, int port) {
    const std::string where = "cannot listen on " + address_text(host, port) + ": ";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found); rc != 0)
        return make_error(where + gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
    int failure = EADDRNOTAVAIL;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        // SO_REUSEADDR only: SO_REUSEPORT would let a second service start on
        // a port that is already served.
        int yes = 1;
        // The kernel cuts the queue's length down to its limit
        // (net.core.somaxconn), so asking for the most gives that limit.
        if (!fd.valid() || setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) != 0 ||
            ::bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd.get(), INT_MAX) != 0) {
            failure = errno;
            continue;
        }
        return fd;
    }
    return make_error(where + std::strerror(failure));
}

Result<int> bound_port(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return make_error(std::string("cannot read the port listened on: ") + std::strerror(errno));
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(addr).sin6_port);
    return make_error("cannot read the port listened on: not an IP socket");
}

Result<std::unique_ptr<Loop>> open_loop(HttpServer::Impl& impl) {
    auto loop = std::make_unique<Loop>(impl);
    if (!loop->open()) return make_error(std::string("cannot set up the event loop: ") + std::strerror(errno));
    return loop;
}

}  // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::bind(Service& service) {
    const Config& config = service.config();
    std::vector<Network> trusted = TV_TRY(trusted_networks(config));
    auto impl = std::make_unique<Impl>(service, std::move(trusted));
    if (config.tls_cert && config.tls_key)
        impl->tls = TV_TRY(load_tls(config));
    else if (!is_loopback_host(config.host))
        return make_error("plain HTTP is only served on loopback addresses: give --tls-cert and --tls-key");
    impl->listener = TV_TRY(listen_on(config.host, config.port));
    const int port = TV_TRY(bound_port(impl->listener.get()));
    const int loops = config.loops > 0 ? config.loops : static_cast<int>(std::thread::hardware_concurrency());
    for (int i = 0; i < std::max(loops, 1); ++i) impl->loops.push_back(TV_TRY(open_loop(*impl)));
    return std::make_unique<HttpServer>(std::move(impl), port);
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl, int port) : impl_(std::move(impl)), port_(port) {}
HttpServer::~HttpServer() = default;

bool HttpServer::run() { return impl_->run(); }

void HttpServer::stop() {
    impl_->stopping = true;
    for (auto& loop : impl_->loops) loop->signal();
}

void HttpServer::drain() {
    const auto deadline = Steady::now() + impl_->config.grace;
    impl_->drain_deadline = deadline.time_since_epoch().count();
    impl_->draining = true;
    for (auto& loop : impl_->loops) loop->signal();
}

bool HttpServer::is_running() const { return impl_->running; }

}  // namespace tv::server
