// The cloud service without its transport: configuration, one request in, one
// answer out. The transport (http/) only moves bytes to and from
// Service::handle, so everything the service decides lives behind this header
// (api/).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/clock.hpp"
#include "model/result.hpp"

namespace tv::server {

class WaitObserver;
class SessionObserver;

// Argon2id limits for crypto_pwhash_str.
struct PasswordCost {
    unsigned long long ops;
    std::size_t mem;
    static PasswordCost interactive();
    // The library's minimum: only for test runs, where hashing must be fast.
    static PasswordCost minimum();
};

struct Config {
    std::string host = "127.0.0.1";
    int port = 8787;  // 0 picks a free port
    std::filesystem::path data_dir;
    // A PostgreSQL database (postgresql://USER@HOST/DB) that holds the
    // service's data instead of the SQLite file of data_dir; empty: SQLite.
    std::string database_url;
    std::string public_origin;  // empty: derived from host, port and TLS
    std::optional<std::filesystem::path> tls_cert;
    std::optional<std::filesystem::path> tls_key;
    std::optional<std::filesystem::path> releases_dir;
    PasswordCost password_cost = PasswordCost::interactive();
    std::vector<std::string> admin_emails;  // accounts with these addresses administer the service
    int threads = 64;  // workers that answer requests; connections are not tied to them
    // Of them, how many run at once (a worker waiting for the write lock or
    // a password hash does not count, waiting.hpp); 0: one per processor
    // on SQLite, all of them on PostgreSQL, whose requests mostly wait for
    // the database server.
    int running = 0;
    int loops = 0;     // event loops that own the connections; 0: one per processor
    // Connections to a database server opened at start, so that the first
    // requests under load find them open; -1: one per worker. More are
    // opened as the workers need them.
    int warm_connections = -1;
    const Clock* clock = nullptr;  // the process clock when null

    // Password hashing (password_pool.hpp): hashes at once, 0 for one per
    // processor, and how many more may wait, 0 for four per hashing thread.
    std::size_t hash_threads = 0;
    std::size_t hash_queue = 0;
    // New accounts per client address within an hour.
    std::size_t signups_per_hour = 10;
    // What one account may keep (quotas.hpp): remembered request keys (the
    // oldest are forgotten past it), boards, and bytes of stored boards.
    std::size_t max_request_keys = 10000;
    std::uint64_t max_boards = 1000;
    std::uint64_t max_storage = std::uint64_t{1} << 30;

    // Request bodies, after gzip decoding. The transport refuses a larger
    // Content-Length from the head alone (413) without reading the body.
    std::size_t max_json_bytes = 64 * 1024;
    std::size_t max_board_bytes = 64 * 1024 * 1024;  // create and update of a board
    std::size_t max_image_bytes = 6 * 1024 * 1024;    // decoded background image
    std::size_t max_body_bytes = 12 * 1024 * 1024;    // background uploads (the image as base64)
    // The write-ahead log's file stays within this size, and the log starts
    // over once it holds half of it: room for the largest board, so that a
    // stream of large uploads is not stopped for it every few commits.
    std::uintmax_t max_wal_bytes = 64 * 1024 * 1024;

    // The transport's limits and time limits (docs/cloud-api.md).
    std::size_t max_request_line = 8 * 1024;
    std::size_t max_header_bytes = 64 * 1024;
    std::size_t max_header_count = 100;
    std::size_t max_connections = 10000;
    // A request's head must arrive within header_timeout of its first byte
    // (of the connection, for its first request); an open connection without
    // a request is closed after idle_timeout.
    std::chrono::milliseconds header_timeout{10000};
    std::chrono::milliseconds idle_timeout{5000};
    // A body must arrive at min_receive_rate bytes a second or more, over
    // each receive_window, else its connection is closed.
    std::size_t min_receive_rate = 16 * 1024;
    std::chrono::milliseconds receive_window{30000};
    // An answer must move at least min_send_rate bytes a second, over each
    // send_window, else its connection is closed.
    std::size_t min_send_rate = 16 * 1024;
    std::chrono::milliseconds send_window{30000};

    // Memory budgets shared by all connections (http/budget.hpp). A body
    // takes from max_body_memory as its bytes arrive (a gzip body, its
    // unpacked bytes as well, while it unpacks): one that does not fit gets
    // 503 with Retry-After. An answer larger than a small one takes from
    // max_answer_memory before it is made, and gets 503 when it does not fit.
    // Each client and each account holds at most 1/fair_share of either
    // budget (anonymous work a quarter of it, each client 1/fair_share of
    // that), or, for the request that began to hold first of its client's
    // and account's, its whole need.
    std::size_t max_body_memory = std::size_t{512} << 20;
    std::size_t max_answer_memory = std::size_t{512} << 20;
    std::size_t fair_share = 16;
    // Open connections of one client address; more are closed at once.
    std::size_t max_conns_per_client = 256;
    // Networks (CIDR) of proxies in front of the service: for a peer inside
    // one, the client is named by X-Forwarded-For (client_address.hpp).
    std::vector<std::string> trusted_proxies;
    // On SIGTERM or SIGINT, requests in flight get this long to be answered.
    std::chrono::milliseconds grace{10000};

    // A test seam: a request for this path (its Request::path) meets an
    // allocation failure in its handler, as a request does when memory runs
    // out. Empty in service; the process sets it from the environment
    // variable TAVRELLO_CLOUD_FAIL_ALLOCATION.
    std::string fail_allocation_path;
    // A test seam: runs on the worker of each request after the router has
    // checked the caller and before the handler, where a change by another
    // request falls between the two.
    std::function<void(std::string_view path)> after_checks;
};

struct Request {
    std::string_view method;
    std::string_view path;  // as sent, still percent-encoded, without the query
    std::string_view body;
    std::string_view authorization;  // the Authorization header, empty when absent
    std::string_view idempotency_key;  // the Idempotency-Key header, empty when absent
    // The client's key (client_address.hpp): its address, an IPv6 address
    // as its /64; what the throttles count.
    std::string_view remote_addr;
    std::string_view range;  // the Range header, empty when absent
    bool accepts_gzip = false;  // Accept-Encoding takes gzip
    // The path's segments, each percent-decoded on its own ("%2F" is a byte
    // of its segment, not a boundary): what routes match.
    std::span<const std::string> segments;
};

// An answer's body made a window at a time as its client takes it, for a
// body too large to hold whole (a stored board): a connection then holds one
// window of it, never the whole.
class BodySource {
public:
    virtual ~BodySource() = default;
    // The body's length in bytes: its Content-Length.
    virtual std::uint64_t length() const = 0;
    // Appends up to `max` of the next bytes to `out` (some, unless the body
    // is over); false when they cannot be made (the stored board changed or
    // cannot be read), and the answer is then cut short. It may read the
    // database: the transport calls it on a worker.
    virtual bool read(std::string& out, std::size_t max) = 0;
    // The memory it keeps between reads (a chunk of stored bytes, an
    // inflater's state), counted with its answer's.
    virtual std::size_t held() const = 0;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // The body is one gzip member already (only in answer to a request that
    // accepts gzip); the transport sends it as it is.
    bool gzipped = false;
    // When set, the body comes from here, a window at a time, and `body` is
    // empty.
    std::shared_ptr<BodySource> source;
};

// What the head of a request decides before its body is read: the route,
// the token and the caller's rights on the board or organisation the path
// names are checked from the head alone.
struct Admission {
    // The answer to give at once, without reading the body (the transport
    // then closes the connection): 401, 403, 404, 405 or 413. Empty when the
    // request may go on.
    std::optional<Reply> refusal;
    // The largest body, once decoded, that the route reads.
    std::size_t body_limit = 0;
    // The route has a small fixed bound on its work and answer and reads no
    // database: it is answered on an event loop. Anything sized by the
    // user's data, or that reads the database, goes to a worker.
    bool on_loop = false;
    // The route takes a session token: admit() checks the caller, which
    // reads the database.
    bool checks_caller = false;
};

// One route as it is declared, for documentation and tests: its method, its
// path with {board}, {id}, {name} and {media} in place of its variable
// segments, and what it asks of a request.
struct RouteFacts {
    std::string method;
    std::string pattern;
    bool token = false;       // takes a session token (401 without one)
    std::string scope;        // "", "board", "org" or "admin": where the role below applies
    std::string least_role;   // the least role in that scope ("viewer", "editor", "admin", "owner"); empty: any
    std::size_t body_limit = 0;
    bool keyed = false;       // answers a repeated Idempotency-Key with the first answer
    bool on_loop = false;
};

class Store;

class Service {
public:
    // Opens or creates the database and the media folder under the data
    // directory; the reason when that fails.
    static Result<std::unique_ptr<Service>> open(Config config);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    Reply handle(const Request& request);
    // What the route table alone decides of a request's head (its body
    // empty): 404, 405, or 413 past the route's body limit, and otherwise
    // the limit, where the request runs and whether its caller is checked.
    // A fixed cost that reads no database: what an event loop may ask.
    // `declared_length` is the body's length as the head gives it (packed,
    // for a gzip body).
    Admission route(const Request& head, std::size_t declared_length = 0) const;
    // route(), then the caller's token and rights (401, 403, 404), read from
    // the database; on a worker. A request that passes is decided again by
    // handle(); one refused here would be refused there with the same answer.
    Admission admit(const Request& head, std::size_t declared_length = 0);
    static std::vector<RouteFacts> routes();

    // The origin that addresses of stored images begin with.
    const std::string& public_origin() const;
    void set_public_origin(std::string origin);
    const Config& config() const;
    // Config::running as it applies to this service's database.
    int running() const;
    // Tells `observer` of each wait of a request that is not work (no one
    // when null; the observer is removed before it goes).
    void observe_waits(WaitObserver* observer);
    // Tells `observer` of each check of a session token (none when null;
    // the observer is removed before it goes).
    void observe_sessions(SessionObserver* observer);

    explicit Service(std::unique_ptr<Store> store);

private:
    std::unique_ptr<Store> store_;
};

// Whether `host` is a loopback address, where plain HTTP is allowed.
bool is_loopback_host(std::string_view host);

}  // namespace tv::server
