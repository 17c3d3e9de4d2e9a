// What the parts of the HTTP transport share: the jobs the event loops
// (loop.hpp) hand to the workers (workers.cpp), the results the workers
// hand back (handover.hpp), and the server's shared state, HttpServer::Impl.
//
// Who owns what: a loop owns its connections (Conn) and their sockets. A
// job owns a copy of what its request needs (method, path, headers, body)
// and names its connection only by id, so a worker never reads a Conn; the
// one exception is the connection's InputFlag and its socket for an answer
// the worker sends itself, both left alone once the result is handed back.
// While a worker holds its request the loop keeps the Conn (it may mark it
// gone, never destroy it) and neither reads nor writes its socket; one whose
// worker only makes the next window of its answer may be ended meanwhile.
#pragma once

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/unique_fd.hpp"
#include "server/http/client_address.hpp"
#include "server/http/fair_queue.hpp"
#include "server/http/handover.hpp"
#include "server/http/answer.hpp"
#include "server/http/budget.hpp"
#include "server/http/head.hpp"
#include "server/http/make_room.hpp"
#include "server/http/server.hpp"
#include "server/http/run_shares.hpp"
#include "server/http/session_users.hpp"
#include "server/waiting.hpp"

namespace tv::server::transport {

using Steady = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslHandle = std::unique_ptr<SSL, SslFree>;
using SslCtxHandle = std::unique_ptr<SSL_CTX, SslFree>;

struct Loop;

// What reading a request's body of `bytes` takes beside the body: the
// parsed document of a board and its packed copy, two and a half times its
// bytes. Measured as the peak of the process's memory beyond the body's
// buffer while a board is created: 1.0 times a 26 MiB board of 20,000
// cards, 2.3 times a board of one 24 MiB text (its string parsed, and packed
// at three quarters); the board check refuses boards whose values would cost
// much more (board_check.hpp).
constexpr std::size_t reading_bytes(std::size_t bytes) { return bytes / 2 * 5 + bytes % 2 * 3; }

// A request that arrived whole, owned by the job that answers it.
struct Job {
    Loop* loop = nullptr;
    std::uint64_t conn = 0;
    std::string method, path, body, authorization, idempotency_key, remote_addr, range, content_encoding;
    std::vector<std::string> segments;
    bool gzip_ok = false;
    bool close = false;
    std::size_t body_limit = 0;  // of the route, for unpacking a gzip body
    // The route checks its caller, and no worker did yet (the body came
    // whole with its head): the caller is checked before the body is
    // unpacked.
    bool check_first = false;
    bool checks_caller = false;  // the route checks its caller
    // Who it runs for: its client's key (remote_addr) and its account
    // ("user:<id>", SessionUsers; empty for anonymous work). It waits for
    // its account's turn in the queue, or its client's when anonymous.
    std::string account;
    const std::string& turn() const { return account.empty() ? remote_addr : account; }
    std::optional<Hold> body_hold;  // the body's share of the budget of bodies in flight; none without a body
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

// The budget a worker asks the loops to make room in.
enum class RoomIn : std::uint8_t { Bodies, Answers };

// A worker's request to every loop for room in a budget (Loop::room_asked):
// for an answer, or for a packed body's unpacked bytes or the reading of a
// body, of `wants` bytes of `group`'s that the budget (or its anonymous
// part: `why`) refused; the worker waits until each loop has looked.
class RoomRequest {
public:
    RoomRequest(std::size_t loops, RoomIn in, Newcomer newcomer, Refusal why)
        : in_(in), newcomer_(newcomer), why_(why), left_(loops) {}
    RoomIn in() const { return in_; }
    const Newcomer& newcomer() const { return newcomer_; }
    Refusal why() const { return why_; }
    // By a loop, once it has ended what it could (or has stopped).
    void looked() {
        std::lock_guard lock(mutex_);
        if (--left_ == 0) all_looked_.notify_all();
    }
    // By the worker.
    void wait() {
        std::unique_lock lock(mutex_);
        all_looked_.wait(lock, [&] { return left_ == 0; });
    }

private:
    const RoomIn in_;
    const Newcomer newcomer_;  // its group names text the asking worker keeps
    const Refusal why_;
    std::mutex mutex_;  // guards left_
    std::condition_variable all_looked_;
    std::size_t left_;
};

// A connection accepted by one loop for another.
struct Adopted {
    UniqueFd fd;
    std::string remote;
    ClientSlot slot;
};

// What the service reads of a job's request.
Request request_of(const Job& job);

}  // namespace tv::server::transport

namespace tv::server {

// What the loops share: the listening socket, the settings and the workers.
//
// Members are declared in the order of what points into what: each is
// declared after everything its entries point into, so that it is destroyed
// first. The counts, budgets and maps come first; then the loops (their
// connections, adopted sockets and inboxes hold client slots and shares of
// the budgets); then the queue of jobs (which name their loops and hold
// shares of the budget of bodies); the worker threads last. run() also
// empties the loops' lists and the queue once the workers have ended, so
// that a server that has stopped holds nothing.
struct HttpServer::Impl final : WaitObserver {
    Service& service;
    const Config& config;
    HeadLimits limits;
    ClientResolver clients;
    SessionUsers sessions;  // the users of the sessions the workers checked
    transport::ClientCounts client_counts;
    transport::Budget bodies;   // bodies being read or handled (gzip: unpacked too)
    transport::Budget answers;  // answers not yet sent
    transport::SslCtxHandle tls;
    UniqueFd listener;

    std::vector<std::unique_ptr<transport::Loop>> loops;
    std::atomic<std::size_t> next_loop{0};

    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};
    // Set once on SIGTERM: the loops stop accepting, answer what they have
    // and end when they hold no connection, or at drain_deadline.
    std::atomic<bool> draining{false};
    std::atomic<transport::Steady::rep> drain_deadline{0};

    std::mutex mutex;  // guards jobs, at_work and quit
    std::condition_variable job_ready;
    // In turns by account, or by client for requests without one: a flood
    // from one account or client waits behind itself (fair_queue.hpp).
    FairQueue<transport::Job> jobs;
    // Workers that run a job and do not wait (waiting.hpp): a worker takes
    // a job only while fewer than run_limit run, so that requests share the
    // processors without crowding them.
    int at_work = 0;
    int run_limit = 1;
    // What runs of each client and account (and of the anonymous part) and
    // how much of the workers each may take (RunShares).
    transport::RunShares shares;
    bool quit = false;
    std::vector<std::thread> workers;

    Impl(Service& s, std::vector<Network> trusted)
        : service(s),
          config(s.config()),
          clients(std::move(trusted)),
          client_counts(config.max_conns_per_client),
          bodies(config.max_body_memory, config.max_body_memory / std::max<std::size_t>(config.fair_share, 1)),
          answers(config.max_answer_memory, config.max_answer_memory / std::max<std::size_t>(config.fair_share, 1)) {
        limits.request_line = config.max_request_line;
        limits.header_bytes = config.max_header_bytes;
        limits.header_count = config.max_header_count;
        run_limit = service.running();
        shares = transport::RunShares(run_limit);
        service.observe_waits(this);
        service.observe_sessions(&sessions);
    }
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void waiting() override;
    void done_waiting() override;

    bool run();
    void work();
    bool next_job(transport::Job& job, bool ended);
    bool may_start_one() const;  // under `mutex`
    transport::Answer answer_job(transport::Job& job);
    transport::Done admit_job(transport::Job& job);
    transport::Done refill_job(transport::Job& job);
    bool hold_answer(const transport::Job& job, transport::Answer& answer);
    [[nodiscard]] bool grow_body(const transport::Job& job, transport::Hold& hold, std::size_t bytes);
    [[nodiscard]] bool grow_after_room(transport::RoomIn in, const transport::Job& job, const std::string& account,
                                       transport::Hold& hold, std::size_t bytes, transport::Refusal why);
    void post(transport::Job job);
};

}  // namespace tv::server
