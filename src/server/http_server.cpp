// The HTTP/1.1 transport. Design: a few event-loop threads (one per
// processor by default) each own the sockets of their connections; the
// listening socket wakes one of them for each new connection, which hands it
// to the loops in turn. A loop accepts, reads each request's head and body
// without blocking, within the limits and time limits of the Config, and
// writes the answers. A loop does only what has a small fixed bound and
// never reads the database: it asks the route table where a request runs
// (Service::route), answers the static pages and the refusals of the route
// table itself, and hands everything else to the pool of worker threads,
// which run Service::handle and format the answer. A request with a body is
// first admitted from its head on a worker (Service::admit: the token and
// the rights), and its body is read only once that passed. So a client that
// sends slowly, or reads its answer slowly, holds a socket and its buffer but
// never a worker or a loop, and the workers serve everyone else meanwhile.
//
// States of a connection: Head (waiting for or reading a request's head) ->
// Admitting (a request with a body whose caller a worker checks) -> Body ->
// Working (a worker has the request) -> Writing -> Head again, or ->
// Draining (after an answer that ends the connection: the socket is shut for
// writing and what the client still sends is read and dropped for a moment,
// so that it sees the answer instead of a reset) -> closed. Every state but
// Admitting and Working has a deadline; the loop closes a connection past it.
#include "server/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/gzip.hpp"
#include "server/access_log.hpp"
#include "server/client_address.hpp"
#include "server/handover.hpp"
#include "server/http_head.hpp"
#include "server/waiting.hpp"

namespace tv::server {

namespace {

using Steady = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

constexpr std::uint64_t kListenId = 0;
constexpr std::uint64_t kWakeId = 1;
constexpr Millis kDrainTime{2000};
constexpr std::size_t kReadChunk = 256 * 1024;
// A body's buffer grows by at most this much ahead of what has arrived, so a
// length that is announced but not sent holds no memory.
constexpr std::size_t kBodyAhead = 8 << 20;
constexpr std::size_t kGzipFrom = 1024;  // smaller answers go out as they are
// What a connection holds of an answer made from a BodySource: one window
// of it, and the source's own chunk of stored bytes.
constexpr std::size_t kAnswerWindow = 256 * 1024;
constexpr std::size_t kSourceHeld = 256 * 1024 + 64 * 1024;
constexpr int kRetryAfterSeconds = 2;    // in a 503 for a budget that is spent

struct FdCloser {
    int fd = -1;
    explicit FdCloser(int f = -1) : fd(f) {}
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
    FdCloser(FdCloser&& o) noexcept : fd(o.fd) { o.fd = -1; }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    FdCloser& operator=(FdCloser&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslHandle = std::unique_ptr<SSL, SslFree>;
using SslCtxHandle = std::unique_ptr<SSL_CTX, SslFree>;

const char* reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 422: return "Unprocessable Content";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Unknown";
    }
}

// The answers the transport gives by itself.
Reply transport_error(int status) {
    Reply reply;
    reply.status = status;
    switch (status) {
        case 411:
            reply.body = R"({"error":"Send the body with a Content-Length.","code":"bad_request"})";
            break;
        case 413: reply.body = R"({"error":"That request is too large.","code":"too_large"})"; break;
        case 414: reply.body = R"({"error":"That address is too long.","code":"bad_request"})"; break;
        case 415:
            reply.body = R"({"error":"That content encoding isn't supported.","code":"bad_request"})";
            break;
        case 431: reply.body = R"({"error":"The request's headers are too large.","code":"bad_request"})"; break;
        case 500:
            reply.body = R"({"error":"Something went wrong on the server.","code":"internal"})";
            break;
        case 503:
            reply.body = R"({"error":"The service is busy. Try again in a moment.","code":"unavailable"})";
            reply.headers.emplace_back("Retry-After", std::to_string(kRetryAfterSeconds));
            break;
        default: reply.body = R"({"error":"That request couldn't be read.","code":"bad_request"})"; break;
    }
    return reply;
}

bool compressible(const Reply& reply) {
    return reply.body.size() >= kGzipFrom &&
           (reply.content_type.starts_with("application/json") || reply.content_type.starts_with("text/"));
}

// The Date of an answer given now, formatted once a second per thread.
const std::string& date_now() {
    thread_local std::time_t last = -1;
    thread_local std::string text;
    const auto now = std::chrono::system_clock::now();
    const std::time_t second = std::chrono::system_clock::to_time_t(now);
    if (second != last) {
        text = http_date(now);
        last = second;
    }
    return text;
}

// An answer's bytes: its head, and its body kept apart so that it is not
// copied. A body made by a source is held one window at a time: `body` is
// the current window, and `source` makes the `left` bytes that follow it.
struct Answer {
    std::string head;
    std::string body;
    std::shared_ptr<BodySource> source;
    std::uint64_t left = 0;
    std::uint64_t body_length = 0;  // of the whole body, for the log
    std::size_t size() const { return head.size() + body.size(); }
    bool empty() const { return head.empty(); }
};

// The next window of a source's body, appended to `answer.body`; false when
// the source fails.
bool next_window(Answer& answer) {
    const std::size_t had = answer.body.size();
    if (!answer.source->read(answer.body, static_cast<std::size_t>(std::min<std::uint64_t>(kAnswerWindow, answer.left))))
        return false;
    const std::size_t made = answer.body.size() - had;
    if (made == 0 || made > answer.left) return false;
    answer.left -= made;
    if (answer.left == 0) answer.source.reset();
    return true;
}

Answer format_answer(Reply reply, bool gzip_ok, bool head_only, bool close) {
    bool gzipped = reply.gzipped;
    if (!gzipped && gzip_ok && compressible(reply)) {
        std::string packed = gzip_compress(reply.body);
        if (!packed.empty()) {
            reply.body = std::move(packed);
            gzipped = true;
        }
    }
    std::string out;
    out.reserve(256);
    out += "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
    out += "Date: " + date_now() + "\r\n";
    bool bodyless = reply.status == 204 || reply.status == 304;
    const std::uint64_t length = reply.source ? reply.source->length() : reply.body.size();
    if (!bodyless) {
        out += "Content-Type: " + reply.content_type + "\r\n";
        out += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    if (gzipped) out += "Content-Encoding: gzip\r\n";
    if (compressible(reply) || gzipped || reply.source) out += "Vary: Accept-Encoding\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    Answer answer{std::move(out), {}, {}, 0, 0};
    if (!head_only && !bodyless) {
        answer.body = std::move(reply.body);
        answer.body_length = length;
        if (reply.source && length > 0) {
            answer.source = std::move(reply.source);
            answer.left = length;
        }
    }
    return answer;
}

// The answer to a request that met a spent budget or an allocation failure:
// nothing when even that cannot be allocated (the connection is closed then).
Answer busy_answer() {
    try {
        return format_answer(transport_error(503), false, false, true);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// Bytes held by many connections at once, within one limit for them all.
class Budget {
public:
    explicit Budget(std::size_t limit) : limit_(limit) {}
    bool try_take(std::size_t n) {
        std::size_t used = used_.load(std::memory_order_relaxed);
        do {
            if (n > limit_ || used > limit_ - n) return false;
        } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
        return true;
    }
    void take(std::size_t n) { used_.fetch_add(n, std::memory_order_relaxed); }
    void give(std::size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }
    bool spent() const { return used_.load(std::memory_order_relaxed) >= limit_; }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

// A share of a Budget, given back when it shrinks or ends.
class Hold {
public:
    Hold() = default;
    explicit Hold(Budget& budget) : budget_(&budget) {}
    Hold(Hold&& o) noexcept : budget_(o.budget_), bytes_(std::exchange(o.bytes_, 0)) {}
    Hold& operator=(Hold&& o) noexcept {
        if (this != &o) {
            release();
            budget_ = o.budget_;
            bytes_ = std::exchange(o.bytes_, 0);
        }
        return *this;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }

    // More, if it fits in the budget.
    [[nodiscard]] bool try_grow(std::size_t n) {
        if (!budget_->try_take(n)) return false;
        bytes_ += n;
        return true;
    }
    // More, whether it fits or not (for bytes that exist already).
    void grow(std::size_t n) {
        budget_->take(n);
        bytes_ += n;
    }
    void shrink(std::size_t n) {
        n = std::min(n, bytes_);
        if (budget_ != nullptr) budget_->give(n);
        bytes_ -= n;
    }
    void release() { shrink(bytes_); }
    std::size_t bytes() const { return bytes_; }

private:
    Budget* budget_ = nullptr;
    std::size_t bytes_ = 0;
};

// The open connections of each client address, shared by the loops.
class ClientCounts {
public:
    explicit ClientCounts(std::size_t limit) : limit_(limit) {}
    bool try_add(const std::string& client) {
        std::lock_guard lock(mutex_);
        auto [it, added] = counts_.try_emplace(client, 0);
        if (it->second >= limit_) return false;
        ++it->second;
        return true;
    }
    void remove(const std::string& client) {
        std::lock_guard lock(mutex_);
        auto it = counts_.find(client);
        if (it != counts_.end() && --it->second == 0) counts_.erase(it);
    }

private:
    const std::size_t limit_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::size_t> counts_;
};

// One connection's place among its client's.
class ClientSlot {
public:
    ClientSlot() = default;
    ClientSlot(ClientCounts& counts, std::string client) : counts_(&counts), client_(std::move(client)) {}
    ClientSlot(ClientSlot&& o) noexcept : counts_(std::exchange(o.counts_, nullptr)), client_(std::move(o.client_)) {}
    ClientSlot& operator=(ClientSlot&& o) noexcept {
        if (this != &o) {
            if (counts_ != nullptr) counts_->remove(client_);
            counts_ = std::exchange(o.counts_, nullptr);
            client_ = std::move(o.client_);
        }
        return *this;
    }
    ~ClientSlot() {
        if (counts_ != nullptr) counts_->remove(client_);
    }

private:
    ClientCounts* counts_ = nullptr;
    std::string client_;
};

struct Loop;

// A request that arrived whole, owned by the job that answers it.
struct Job {
    Loop* loop = nullptr;
    std::uint64_t conn = 0;
    std::string method, path, body, authorization, idempotency_key, remote_addr, range, content_encoding;
    std::vector<std::string> segments;
    bool gzip_ok = false;
    bool close = false;
    std::size_t body_limit = 0;  // of the route, for unpacking a gzip body
    Hold body_hold;  // the body's share of the budget of bodies in flight
    // Only the head, to be admitted (Service::admit) before the body of
    // `declared_length` bytes is read.
    bool admit_only = false;
    std::size_t declared_length = 0;
    // No request: the next window of an answer's body, from its source.
    std::shared_ptr<BodySource> source;
    std::uint64_t left = 0;
    // A plain connection that stays open: the worker may send the answer
    // itself (send_directly) on `direct_fd`, which the loop neither reads,
    // writes nor closes until the job is done; `input` is the connection's
    // flag that the loop saw it readable meanwhile, read only while the
    // answer is handed over (handover.hpp).
    int direct_fd = -1;
    const InputFlag* input = nullptr;
};

struct Done {
    std::uint64_t conn = 0;
    Answer answer;
    bool close = false;
    bool admitted = false;  // of an admit_only job: the body may be read
    // Of a job with a source: its next window, or a failure.
    bool refill = false;
    bool failed = false;
    std::string window;
    // Of an answer: how much of it the worker sent itself (all of it when
    // `written`; the answer's body is then dropped, its head kept for the log).
    std::size_t sent = 0;
    bool written = false;
    Steady::time_point sent_at{};
};

// A connection accepted by one loop for another.
struct Adopted {
    FdCloser fd;
    std::string remote;
    ClientSlot slot;
};

enum class Want : std::uint8_t { Read, Write };
enum class State : std::uint8_t { Head, Admitting, Body, Working, Writing, Refilling, Draining };

// A worker has the connection's request, its head, or its answer's source;
// the loop neither reads nor writes it meanwhile.
bool with_worker(State state) {
    return state == State::Admitting || state == State::Working || state == State::Refilling;
}

struct Io {
    enum Kind : std::uint8_t { Bytes, Blocked, Closed } kind;
    std::size_t n = 0;
    Want want = Want::Read;
};

struct Conn {
    std::uint64_t id = 0;
    FdCloser fd;
    SslHandle ssl;
    std::string remote;  // the peer's address
    std::string client;  // the current request's client (the peer, or whom a trusted proxy names)
    ClientSlot slot;
    State state = State::Head;
    Want want = Want::Read;
    std::uint32_t watched = EPOLLIN;
    bool fresh = true;     // no request finished yet
    bool started = false;  // a byte of the current request arrived
    Steady::time_point began{};  // when it did, for the access log
    bool gone = false;     // the client went away while a worker had its request
    Steady::time_point deadline;
    std::string in;
    HeadReader reader;
    RequestHead head;
    Admission plan;  // what the route table says of the current request
    std::size_t body_length = 0;
    Hold body_hold;
    Answer out;
    std::size_t out_pos = 0;  // of the head, then of the body
    Hold out_hold;            // the unsent part of the answer
    std::size_t sent = 0;     // bytes of the answer sent since the last rate check
    Steady::duration window_left{};  // of the rate check, while a worker makes the next window
    bool close_after = false;
    std::uint64_t read_turn = 0;  // the loop's turn that last read the socket
    // Raised by the loop when the connection had an event while a worker had
    // its request: the worker then announces its answer (Loop::notify).
    InputFlag input;

    Io read(char* buf, std::size_t n);
    Io write(const char* buf, std::size_t n, bool more);
};

Io ssl_outcome(SSL* ssl, int rc) {
    switch (SSL_get_error(ssl, rc)) {
        case SSL_ERROR_WANT_READ: return {Io::Blocked, 0, Want::Read};
        case SSL_ERROR_WANT_WRITE: return {Io::Blocked, 0, Want::Write};
        default: ERR_clear_error(); return {Io::Closed};
    }
}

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
    job.remote_addr = c.client;
    job.close = !keeps_alive(c.head);
    job.body_hold = std::move(c.body_hold);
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
    request.remote_addr = c.client;
    if (auto v = c.head.find("authorization")) request.authorization = *v;
    if (auto v = c.head.find("idempotency-key")) request.idempotency_key = *v;
    if (auto v = c.head.find("range")) request.range = *v;
    if (auto v = c.head.find("accept-encoding")) request.accepts_gzip = accepts_gzip(*v);
    return request;
}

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

}  // namespace

// What the loops share: the listening socket, the settings and the workers.
struct HttpServer::Impl final : WaitObserver {
    Service& service;
    const Config& config;
    FdCloser listener;
    SslCtxHandle tls;
    HeadLimits limits;
    std::vector<std::unique_ptr<Loop>> loops;
    std::atomic<std::size_t> next_loop{0};

    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};
    // Set once on SIGTERM: the loops stop accepting, answer what they have
    // and end when they hold no connection, or at drain_deadline.
    std::atomic<bool> draining{false};
    std::atomic<Steady::rep> drain_deadline{0};

    ClientResolver clients;
    ClientCounts client_counts;
    Budget bodies;   // bodies being read or handled (gzip: unpacked too)
    Budget answers;  // answers not yet sent

    std::mutex mutex;  // guards jobs, at_work and quit
    std::condition_variable job_ready;
    std::deque<Job> jobs;
    // Workers that run a job and do not wait (waiting.hpp): a worker takes
    // a job only while fewer than run_limit run, so that requests share the
    // processors without crowding them.
    int at_work = 0;
    int run_limit = 1;
    bool quit = false;
    std::vector<std::thread> workers;

    Impl(Service& s, std::vector<Network> trusted)
        : service(s),
          config(s.config()),
          clients(std::move(trusted)),
          client_counts(config.max_conns_per_client),
          bodies(config.max_body_memory),
          answers(config.max_answer_memory) {
        limits.request_line = config.max_request_line;
        limits.header_bytes = config.max_header_bytes;
        limits.header_count = config.max_header_count;
        run_limit = service.running();
        service.observe_waits(this);
    }
    ~Impl() { service.observe_waits(nullptr); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void waiting() override;
    void done_waiting() override;

    bool run();
    void work();
    bool next_job(Job& job, bool ended);
    Answer answer_job(Job& job);
    Done admit_job(Job& job);
    Done refill_job(Job& job);
    void post(Job job);
};

namespace {

// One event loop: an epoll set, the connections it owns, and the answers that
// workers finished for them. Every loop waits on the listening socket; a
// connection it accepts goes to the loops in turn, so that they share the
// connections evenly.
struct Loop {
    HttpServer::Impl& server;
    FdCloser epoll;
    FdCloser wake;
    std::unordered_map<std::uint64_t, std::unique_ptr<Conn>> conns;
    std::vector<char> scratch = std::vector<char>(kReadChunk);  // what one read brings
    std::vector<std::uint64_t> ready;  // answered at once, to be written
    std::uint64_t next_id = 2;
    std::uint64_t turn = 1;  // epoll_wait calls so far
    Steady::time_point accept_paused_until{};
    bool accept_paused = false;
    bool drain_started = false;

    // What the workers finished: an answer a worker sent itself is left
    // there without a wake, and taken at the loop's next turn.
    Inbox<Done> done;
    std::mutex adopt_mutex;  // guards adopted
    std::deque<Adopted> adopted;
    // Whether the wake descriptor was written since the loop last took done
    // and adopted: a loop busy with other work is woken once for all the
    // answers finished meanwhile, not once for each.
    std::atomic<bool> woken{false};

    explicit Loop(HttpServer::Impl& s) : server(s) {}
    bool open();
    bool run();
    void signal();
    // After adding to done or adopted.
    void notify();

    void watch(Conn& c, std::uint32_t events);
    void watch_for_state(Conn& c);
    void watch_listener();
    void accept_all(Steady::time_point now);
    void adopt(int fd, std::string remote, ClientSlot slot, Steady::time_point now);
    void begin_drain(Steady::time_point now);
    bool drained(Steady::time_point now) const;
    void overloaded(std::uint64_t id, Steady::time_point now);
    void on_event(Conn& c, std::uint32_t events, Steady::time_point now);
    void pump_read(Conn& c, Steady::time_point now);
    void pump_write(Conn& c, Steady::time_point now);
    void advance(Conn& c, Steady::time_point now);
    bool start_body(Conn& c, Steady::time_point now);
    bool take_body(Conn& c, Steady::time_point now);
    void admitted(Conn& c, Steady::time_point now);
    void refill(Conn& c, Steady::time_point now);
    void refilled(Conn& c, Done& result, Steady::time_point now);
    void dispatch(Conn& c, std::string body, Steady::time_point now);
    void answer(Conn& c, Answer out, bool close, Steady::time_point now);
    void start_sending(Conn& c, Answer out, bool close, Steady::time_point now);
    void refuse(Conn& c, int status, Steady::time_point now);
    // `sent_at`: when the answer's last byte went (for the log), if not now.
    void finish_answer(Conn& c, Steady::time_point now, std::optional<Steady::time_point> sent_at = {});
    void write_ready(Steady::time_point now);
    void take_done(Steady::time_point now);
    void woken_up(Steady::time_point now);
    void take_finished(Done& d, Steady::time_point now);
    void sweep(Steady::time_point now);
    void close(Conn& c);
    Steady::time_point transfer_deadline(Steady::time_point now, std::size_t bytes) const;
};

}  // namespace

// ---- workers ----

namespace {

// Sends as much of a finished answer as the socket takes now, from the
// worker that made it: most answers then go out without waking their loop.
void send_directly(int fd, Done& result) {
    Answer& answer = result.answer;
    if (answer.empty() || answer.source) return;
    std::array<iovec, 2> parts{iovec{answer.head.data(), answer.head.size()},
                               iovec{answer.body.data(), answer.body.size()}};
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = answer.body.empty() ? 1 : 2;
    const ssize_t rc = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (rc <= 0) return;  // the loop meets the full buffer or the error itself
    result.sent = static_cast<std::size_t>(rc);
    if (result.sent == answer.size()) {
        result.written = true;
        result.sent_at = Steady::now();
        answer.body = std::string();
    }
}

}  // namespace

void HttpServer::Impl::post(Job job) {
    bool wake = false;
    {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
        wake = at_work < run_limit;
    }
    if (wake) job_ready.notify_one();
}

// `ended`: the worker ended a job just now, and its place goes to the next
// job without waking another worker.
bool HttpServer::Impl::next_job(Job& job, bool ended) {
    std::unique_lock lock(mutex);
    if (ended) --at_work;
    job_ready.wait(lock, [&] { return quit || (!jobs.empty() && at_work < run_limit); });
    if (quit) return false;
    job = std::move(jobs.front());
    jobs.pop_front();
    ++at_work;
    return true;
}

// A worker waits: its place among those that run goes to a job waiting
// for one.
void HttpServer::Impl::waiting() {
    bool wake = false;
    {
        std::lock_guard lock(mutex);
        --at_work;
        wake = !jobs.empty() && at_work < run_limit;
    }
    if (wake) job_ready.notify_one();
}

void HttpServer::Impl::done_waiting() {
    // Back at once, even past the limit: it holds what it waited for.
    std::lock_guard lock(mutex);
    ++at_work;
}

void HttpServer::Impl::work() {
    for (bool ended = false;; ended = true) {
        Job job;
        if (!next_job(job, ended)) return;
        Loop* done_loop = job.loop;
        Done result;
        result.conn = job.conn;
        result.close = job.close;
        try {
            if (job.admit_only) {
                result = admit_job(job);
            } else if (job.source) {
                result = refill_job(job);
            } else {
                result.answer = answer_job(job);
                result.close = job.close;
            }
        } catch (const std::bad_alloc&) {
            // Out of memory for this request: it fails alone.
            job.body = std::string();
            result.answer = busy_answer();
            result.close = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tavrello-cloud: %s %s: %s\n", job.method.c_str(), job.path.c_str(), e.what());
            result.answer = format_answer(transport_error(500), false, false, true);
            result.close = true;
        }
        if (job.direct_fd >= 0 && !result.close) send_directly(job.direct_fd, result);
        const bool written = result.written;
        const InputFlag* input = job.input;
        job = Job();  // the body's memory and its share of the budget go back now
        // An answer sent whole needs the loop only at its next turn, which
        // the client's next request brings; unless the loop already saw that
        // request come. Nothing of the connection is touched after this: the
        // loop may take the answer and close the connection at once.
        Loop& loop = *done_loop;
        if (loop.done.give(std::move(result), written, input)) loop.notify();
    }
}

Answer HttpServer::Impl::answer_job(Job& job) {
    bool head_only = job.method == "HEAD";
    if (draining) job.close = true;
    if (!job.content_encoding.empty() && job.content_encoding != "identity") {
        if (job.content_encoding != "gzip") {
            job.close = true;
            return format_answer(transport_error(415), job.gzip_ok, head_only, true);
        }
        // Unpacked as a stream: each step's output is taken from the budget
        // of bodies before it is kept, up to the route's limit.
        auto unpacked = gzip_decompress(job.body, job.body_limit,
                                        [&](std::size_t more) { return job.body_hold.try_grow(more); });
        if (unpacked.error) {
            job.close = true;
            const int status = *unpacked.error == GunzipError::TooLarge ? 413
                               : *unpacked.error == GunzipError::Refused ? 503
                                                                         : 400;
            return format_answer(transport_error(status), job.gzip_ok, head_only, true);
        }
        job.body_hold.shrink(job.body.size());
        job.body = std::move(unpacked.bytes);
    }
    Answer answer = format_answer(service.handle(request_of(job)), job.gzip_ok, head_only, job.close);
    // A body from a source: its first window, made here on the worker.
    if (answer.source && !next_window(answer)) {
        job.close = true;
        return format_answer(transport_error(503), false, head_only, true);
    }
    return answer;
}

Done HttpServer::Impl::refill_job(Job& job) {
    Done result;
    result.conn = job.conn;
    result.refill = true;
    Answer part;
    part.source = std::move(job.source);
    part.left = job.left;
    result.failed = !next_window(part);
    result.window = std::move(part.body);
    return result;
}

// The head of a request with a body: its caller is checked before the body
// is read, and a refusal answered without it.
Done HttpServer::Impl::admit_job(Job& job) {
    Admission admission = service.admit(request_of(job), job.declared_length);
    Done verdict;
    verdict.conn = job.conn;
    if (!admission.refusal) {
        verdict.admitted = true;
        return verdict;
    }
    verdict.answer = format_answer(std::move(*admission.refusal), false, false, true);
    verdict.close = true;
    return verdict;
}

// ---- event loop ----

namespace {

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

Steady::time_point Loop::transfer_deadline(Steady::time_point now, std::size_t bytes) const {
    const Config& config = server.config;
    auto extra = std::chrono::seconds(bytes / std::max<std::size_t>(config.min_transfer_rate, 1));
    return now + config.body_timeout + extra;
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
            if (!server.client_counts.try_add(peer)) continue;  // closes the socket
            slot = ClientSlot(server.client_counts, peer);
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
    // Each loop holds its share of the connections allowed.
    if (conns.size() >= server.config.max_connections / server.loops.size()) return;
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    auto c = std::make_unique<Conn>();
    c->id = next_id++;
    c->remote = std::move(remote);
    c->client = c->remote;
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
        if (c.state == State::Body && c.in.capacity() < c.body_length)
            c.in.reserve(std::min(c.body_length, c.in.size() + kBodyAhead));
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
        c.in.append(scratch.data(), io.n);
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

// A body takes its share of the memory for bodies before any of it is read;
// no new request is taken while the unsent answers fill theirs.
bool Loop::take_body(Conn& c, Steady::time_point now) {
    if (server.answers.spent() || (c.body_length > 0 && !c.body_hold.try_grow(c.body_length))) {
        refuse(c, 503, now);
        return false;
    }
    c.state = State::Body;
    c.deadline = transfer_deadline(now, c.body_length);
    auto expect = c.head.find("expect");
    if (expect && c.in.size() < c.body_length && (*expect == "100-continue" || *expect == "100-Continue")) {
        // One try: a client that gets no interim answer sends its body anyway.
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        (void)c.write(kContinue.data(), kContinue.size(), false);
    }
    return true;
}

// A worker admitted the head: the body is read now.
void Loop::admitted(Conn& c, Steady::time_point now) {
    if (c.state != State::Admitting || !take_body(c, now)) return;
    const std::uint64_t id = c.id;
    advance(c, now);  // what arrived with the head may hold the whole body
    if (auto it = conns.find(id); it != conns.end() && it->second->state == State::Body) pump_read(c, now);
}

// A request is answered here, on the loop, when the route table says so (a
// static page) or refused it from the head; the others go to a worker.
void Loop::dispatch(Conn& c, std::string body, Steady::time_point now) {
    Job job = make_job(c, std::move(body));
    job.body_limit = c.plan.body_limit;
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
    c.out_hold.release();
    c.out_hold.grow(c.out.size() + (c.out.source ? kSourceHeld : 0));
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
        c.out_hold.shrink(io.n);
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
    c.out_hold.grow(c.out.body.size());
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
    {
        std::lock_guard lock(adopt_mutex);
        arrived.swap(adopted);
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
    c.out_hold.shrink(d.sent);
    pump_write(c, now);
}

void Loop::sweep(Steady::time_point now) {
    const Config& config = server.config;
    // Bytes an answer must have moved in each window of sending.
    const auto window_ms = static_cast<std::size_t>(std::max<Millis::rep>(config.send_window.count(), 1));
    const std::size_t least_sent = config.min_send_rate * window_ms / 1000;
    std::vector<Conn*> late;
    for (auto& [id, c] : conns) {
        if (c->deadline > now) continue;
        if (c->state == State::Writing && c->sent >= least_sent) {
            // Slow enough to check again, not to close.
            c->sent = 0;
            c->deadline = now + config.send_window;
            continue;
        }
        late.push_back(c.get());
    }
    for (Conn* c : late) {
        if (c->state == State::Head && c->started) {
            // One try at telling a client that was too slow.
            Answer timeout = format_answer(transport_error(408), false, false, true);
            (void)c->write(timeout.head.data(), timeout.head.size(), true);
            (void)c->write(timeout.body.data(), timeout.body.size(), false);
        }
        close(*c);
    }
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

}  // namespace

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
    for (auto& loop : loops) loop->conns.clear();
    running = false;
    return ok;
}

// ---- binding ----

namespace {

SslCtxHandle load_tls(const Config& config) {
    SslCtxHandle ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), config.tls_cert->c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), config.tls_key->c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return ctx;
}

// A non-blocking listening socket on host:port with the system's longest
// queue of pending connections; -1 when that fails.
int listen_on(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0) return -1;
    int result = -1;
    for (addrinfo* a = found; a != nullptr && result < 0; a = a->ai_next) {
        FdCloser fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (fd.fd < 0) continue;
        // SO_REUSEADDR only: SO_REUSEPORT would let a second service start on
        // a port that is already served.
        int yes = 1;
        setsockopt(fd.fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        // The kernel cuts the queue's length down to its limit
        // (net.core.somaxconn), so asking for the most gives that limit.
        if (::bind(fd.fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd.fd, INT_MAX) != 0) continue;
        result = fd.fd;
        fd.fd = -1;
    }
    freeaddrinfo(found);
    return result;
}

int bound_port(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(addr).sin6_port);
    return -1;
}

}  // namespace

std::unique_ptr<HttpServer> HttpServer::bind(Service& service, std::string& error) {
    const Config& config = service.config();
    std::vector<Network> trusted;
    for (const auto& cidr : config.trusted_proxies) {
        auto network = Network::parse(cidr);
        if (!network) {
            error = "not a network: " + cidr;
            return nullptr;
        }
        trusted.push_back(*network);
    }
    auto impl = std::make_unique<Impl>(service, std::move(trusted));
    if (config.tls_cert && config.tls_key) {
        impl->tls = load_tls(config);
        if (!impl->tls) {
            error = "cannot load the TLS certificate or key";
            return nullptr;
        }
    } else if (!is_loopback_host(config.host)) {
        error = "plain HTTP is only served on loopback addresses: give --tls-cert and --tls-key";
        return nullptr;
    }
    impl->listener = FdCloser(listen_on(config.host, config.port));
    int port = impl->listener.fd >= 0 ? bound_port(impl->listener.fd) : -1;
    if (port <= 0) {
        error = config.port == 0 ? "cannot listen on " + config.host
                                 : "cannot listen on " + config.host + ":" + std::to_string(config.port);
        return nullptr;
    }
    int loops = config.loops > 0 ? config.loops : static_cast<int>(std::thread::hardware_concurrency());
    for (int i = 0; i < std::max(loops, 1); ++i) {
        auto loop = std::make_unique<Loop>(*impl);
        if (!loop->open()) {
            error = std::string("cannot set up the event loop: ") + std::strerror(errno);
            return nullptr;
        }
        impl->loops.push_back(std::move(loop));
    }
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
