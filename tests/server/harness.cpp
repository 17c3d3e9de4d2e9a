// The test harness: starts the service in a thread of this process and stops
// it again; talks to it with cpp-httplib's client.
#include "harness.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "model/board.hpp"
#include "model/board_json.hpp"
#include "server/http/server.hpp"
#include "server/storage/postgres.hpp"

namespace tv::server::testing {

namespace {

// Opens a PostgreSQL connection or throws with the connection's message; it serves helpers that
// return a value, where a gtest ASSERT cannot be used, and the caller owns the connection it
// returns.
std::unique_ptr<pg::Connection> connect_or_throw(const std::string& url) {
    auto conn = pg::Connection::open(url);
    if (!conn.ok()) throw std::runtime_error(conn.message());
    return std::move(conn).value();
}

}  // namespace

// The destructor of TestService joins `thread` before this object is reset, because destroying a
// std::thread that is still joinable terminates the process.
struct TestService::Running {
    std::optional<ScratchSchema> schema;  // outlives the service
    std::string database_url;
    std::unique_ptr<Service> service;
    std::unique_ptr<HttpServer> http;
    std::thread thread;
};

// Configures a small, fast service on loopback, lets `tweak` override any field, opens the
// service, binds an HTTP server and runs it on its own thread. A failed open or bind throws, so a
// test never gets a half-started service.
TestService::TestService(const std::function<void(Config&)>& tweak) {
    // The process id plus a random number keeps folders apart between parallel test processes and
    // between several services in one process, e.g. tavrello-cloud-test-4242-3141592653.
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("tavrello-cloud-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    Config config;
    config.host = "127.0.0.1";
    // Port 0 lets the kernel pick a free port; the real one is read back from the bound server
    // below.
    config.port = 0;
    config.data_dir = dir_;
    config.password_cost = PasswordCost::minimum();
    config.threads = 24;
    config.loops = 4;  // connections handed between loops, whatever the machine
    config.warm_connections = 2;  // a test's few requests open what they need
    config.clock = &clock;
    config.max_board_bytes = 256 * 1024;
    config.max_image_bytes = 64 * 1024;
    config.max_body_bytes = 512 * 1024;
    config.signups_per_hour = 1000;  // many accounts from one address; accounts_test.cpp keeps the default
    if (tweak) tweak(config);
    running_ = std::make_unique<Running>();
    // A schema is made only when the run names a PostgreSQL database and `tweak` left the URL
    // empty; otherwise the service opens whatever the config already says.
    if (auto url = test_database_url(); url && config.database_url.empty()) {
        // A folder of the test's own is a database of its own; a service
        // started again on the same folder finds the same schema.
        const bool own = config.data_dir == dir_;
        // An empty name makes ScratchSchema create a fresh schema and drop it at the end. A
        // `tweak` that moved data_dir gets a kept schema named "d" plus the hash of that path, so
        // two services on the same folder reach the same tables.
        running_->schema.emplace(
            *url, own ? std::string() : "d" + std::to_string(std::hash<std::string>()(config.data_dir.string())));
        config.database_url = running_->schema->url();
    }
    running_->database_url = config.database_url;
    auto opened = Service::open(config);
    if (!opened.ok()) throw std::runtime_error("service: " + opened.message());
    running_->service = std::move(opened).value();
    auto bound = HttpServer::bind(*running_->service);
    if (!bound) throw std::runtime_error("bind: " + bound.message());
    running_->http = std::move(bound).value();
    port_ = running_->http->port();
    // Only filled in when the config gave no origin, so it names the port that was actually bound.
    if (running_->service->public_origin().empty())
        running_->service->set_public_origin("http://127.0.0.1:" + std::to_string(port_));
    // The raw pointer stays valid for the thread's whole life because the destructor stops and
    // joins before `running_` is reset.
    running_->thread = std::thread([http = running_->http.get()] { http->run(); });
    // Waits at most 500 × 10 ms = 5 s for the server to report that it runs; after that the
    // constructor returns anyway, and early requests may then come back with status 0.
    for (int i = 0; i < 500 && !running_->http->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Stop, then join, then destroy: destroying the server while its thread still runs would leave the
// thread using freed memory. The folder goes last, and errors are kept in `ec` so the destructor
// does not throw.
TestService::~TestService() {
    running_->http->stop();
    running_->thread.join();
    running_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

Service& TestService::service() { return *running_->service; }

const std::string& TestService::database_url() const { return running_->database_url; }

void TestService::run_sql(const std::string& sql) {
    // Without PostgreSQL, the service's SQLite file in the test folder is used instead.
    if (running_->database_url.empty()) return testing::run_sql(dir_ / "tavrello-cloud.sqlite3", sql);
    auto conn = pg::Connection::open(running_->database_url);
    // A failed ASSERT returns from this void function, so the SQL is not run on a missing
    // connection.
    ASSERT_TRUE(conn.ok()) << conn.message();
    EXPECT_TRUE((*conn)->exec(sql).ok()) << sql;
}

std::int64_t TestService::query_integer(const std::string& sql) {
    if (running_->database_url.empty()) return testing::query_integer(dir_ / "tavrello-cloud.sqlite3", sql);
    auto conn = connect_or_throw(running_->database_url);
    auto rows = conn->query(sql.c_str());
    // An error or an empty result throws, since the value returned has no room for a failure.
    if (!rows.ok() || rows->count() < 1) throw std::runtime_error("cannot run " + sql);
    return rows->integer(0, 0);
}

Response TestService::call_raw(const std::string& method, const std::string& path,
                               const std::string& body, const std::string& token) {
    // An empty token sends no Authorization header at all, not an empty Bearer.
    return call_with_header(method, path, token.empty() ? std::string() : "Bearer " + token, body);
}

Response TestService::call_with_header(const std::string& method, const std::string& path,
                                       const std::string& authorization, const std::string& body) {
    // A new client for each call, so no request shares a connection with another.
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30);
    httplib::Request req;
    req.method = method;
    req.path = path;
    if (!authorization.empty()) req.headers.emplace("Authorization", authorization);
    if (!body.empty()) {
        req.body = body;
        // The JSON content type is set only when there is a body to describe.
        req.headers.emplace("Content-Type", "application/json");
    }
    auto result = client.send(req);
    Response out;
    // A failure on the wire yields status 0 and a null body, which callers can check like any
    // other answer.
    if (!result) return out;
    out.status = result->status;
    out.raw = result->body;
    out.content_type = result->get_header_value("Content-Type");
    // Parsing with exceptions off returns a discarded value on bad input; that is turned into
    // null, so an empty or non-JSON answer reads as null.
    out.body = json::parse(out.raw, nullptr, false);
    if (out.body.is_discarded()) out.body = nullptr;
    return out;
}

Response TestService::call(const std::string& method, const std::string& path,
                           const std::optional<json>& body, const std::string& token) {
    // No body is sent as an empty string, which call_with_header then leaves out.
    return call_raw(method, path, body ? body->dump() : std::string(), token);
}

Account TestService::signup(const std::string& name) {
    std::string email = name + "@example.com";
    auto r = call("POST", "/api/auth/signup",
                  json{{"name", name}, {"email", email}, {"password", "correct horse"}, {"device", "test"}});
    EXPECT_EQ(r.status, 201) << r.raw;
    // After the recorded failure a default Account (id 0, empty token) is returned, so later calls
    // fail visibly instead of reading fields from an error body.
    if (r.status != 201) return {};
    return {r.body["user"]["id"].get<std::int64_t>(), r.body["token"].get<std::string>(), email, name};
}

json TestService::create_board(const Account& who, const std::string& id, std::optional<std::int64_t> org) {
    json body{{"id", id}, {"data", board_data(id, "Board " + id)}};
    // `org_id` is added only when given; without it the field is absent.
    if (org) body["org_id"] = *org;
    auto r = call("POST", "/api/boards", body, who.token);
    EXPECT_EQ(r.status, 201) << r.raw;
    return r.body["board"];
}

std::int64_t TestService::create_org(const Account& owner, const std::string& name) {
    auto r = call("POST", "/api/orgs", json{{"name", name}}, owner.token);
    EXPECT_EQ(r.status, 201) << r.raw;
    // 0 stands for a failed creation.
    return r.status == 201 ? r.body["org"]["id"].get<std::int64_t>() : 0;
}

namespace {

void accept_latest_invite(TestService& s, const Account& who) {
    auto invites = s.call("GET", "/api/invites", std::nullopt, who.token);
    ASSERT_EQ(invites.status, 200) << invites.raw;
    ASSERT_FALSE(invites.body["invites"].empty());
    // The last invite listed is taken to be the one just sent.
    auto id = invites.body["invites"].back()["id"].get<std::int64_t>();
    auto r = s.call("POST", "/api/invites/" + std::to_string(id) + "/accept", std::nullopt, who.token);
    ASSERT_EQ(r.status, 200) << r.raw;
}

}  // namespace

void TestService::add_to_org(const Account& manager, std::int64_t org, const Account& who,
                             const std::string& role) {
    auto r = call("POST", "/api/orgs/" + std::to_string(org) + "/members",
                  json{{"email", who.email}, {"role", role}}, manager.token);
    ASSERT_EQ(r.status, 200) << r.raw;
    // The member must be invited, not added at once, for the accept step that follows.
    ASSERT_TRUE(r.body["invited"].get<bool>());
    accept_latest_invite(*this, who);
}

void TestService::share_board(const Account& owner, const std::string& board, const Account& who,
                              const std::string& role) {
    auto r = call("POST", "/api/boards/" + board + "/access", json{{"email", who.email}, {"role", role}},
                  owner.token);
    ASSERT_EQ(r.status, 200) << r.raw;
    accept_latest_invite(*this, who);
}

// On a failed bind or connect, `fd_` is -1, so connected() reports false and the destructor closes
// nothing.
RawConnection::RawConnection(int port, const char* source, int receive_buffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connecting, so the size is in place when the connection is made.
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    if (source != nullptr) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int RawConnection::local_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process; the loop goes on after partial sends.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

// Reads what is there within `limit`: false when the peer closed or nothing came.
bool receive_some(int fd, std::string& into, std::chrono::steady_clock::time_point until) {
    // Turns the deadline into the milliseconds that poll takes; a deadline already passed returns
    // false at once. One call appends at most 64 KiB, whatever arrived first.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[65536];
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

// One deadline covers the whole answer. If the head never completes, everything buffered is
// returned and cleared. Example: head ending at 100 with Content-Length 20 returns 124 bytes;
// anything after them stays in `pending_` for the next call.
std::string RawConnection::read_answer(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    std::size_t head_end = std::string::npos;
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos)
        if (!receive_some(fd_, pending_, until)) return std::exchange(pending_, {});
    std::size_t length = 0;
    auto at = pending_.find("Content-Length: ");
    // Only this exact spelling inside the head is recognised, else the body is taken as empty; 16
    // is the length of "Content-Length: ", and stoul stops at the "\r".
    if (at != std::string::npos && at < head_end) length = std::stoul(pending_.substr(at + 16));
    while (pending_.size() < head_end + 4 + length)
        if (!receive_some(fd_, pending_, until)) break;
    std::string answer = pending_.substr(0, std::min(pending_.size(), head_end + 4 + length));
    pending_.erase(0, answer.size());
    return answer;
}

bool RawConnection::closed_within(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        // At least 1 ms is waited, so a remainder below a millisecond does not turn into an
        // immediate poll; a timeout simply loops until the deadline.
        if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) continue;
        char buffer[4096];
        // Data is read and dropped; only end of stream or an error counts as closed.
        if (::recv(fd_, buffer, sizeof(buffer), 0) <= 0) return true;
    }
    return false;
}

std::optional<std::string> test_database_url() {
    const char* file = std::getenv("TAVRELLO_TEST_DATABASE_FILE");
    // An unset or empty variable means SQLite; a named file without a first line throws instead.
    if (file == nullptr || *file == '\0') return std::nullopt;
    std::ifstream in(file);
    std::string url;
    if (!std::getline(in, url) || url.empty())
        throw std::runtime_error(std::string("no database URL in ") + file);
    return url;
}

ScratchSchema::ScratchSchema(const std::string& database_url, const std::string& name)
    : database_url_(database_url), name_(name), drop_(name.empty()) {
    static std::atomic<int> counter{0};
    // The static atomic counter gives each unnamed schema in the process its own name, e.g.
    // t4242_0, then t4242_1.
    if (drop_) name_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    auto conn = connect_or_throw(database_url_);
    const std::string make = drop_ ? "DROP SCHEMA IF EXISTS " + name_ + " CASCADE; CREATE SCHEMA " + name_
                                   : "CREATE SCHEMA IF NOT EXISTS " + name_;
    if (!conn->exec(make).ok()) throw std::runtime_error("cannot create the schema " + name_);
    url_ = database_url_ + (database_url_.find('?') == std::string::npos ? "?" : "&") +
           "options=-csearch_path%3D" + name_;
}

ScratchSchema::~ScratchSchema() {
    if (!drop_) return;
    // The destructor opens a connection of its own, and a failure to connect or to drop is ignored
    // so the destructor never throws.
    auto conn = pg::Connection::open(database_url_);
    if (conn.ok()) (void)(*conn)->exec("DROP SCHEMA " + name_ + " CASCADE");
}

bool RawConnection::ended_within(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLRDHUP, 0};
    // POLLRDHUP reports the peer's close without reading any bytes; true only when one of the
    // hang-up or error bits came back within the limit.
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool RawConnection::readable_within(std::chrono::milliseconds limit) {
    // Bytes already buffered by read_answer count as readable without waiting.
    if (!pending_.empty()) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

void run_sql(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error != nullptr ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// -1 marks failure, so a query whose real answer is negative also throws.
std::int64_t query_integer(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    std::int64_t value = -1;
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    // The message is copied before close, since the string belongs to the database handle.
    const std::string error = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (value < 0) throw std::runtime_error("cannot run " + sql + ": " + error);
    return value;
}

int status_of(const std::string& answer) {
    // Requires an "HTTP/1.1 " line of at least 12 characters; atoi reads from offset 9, e.g.
    // "HTTP/1.1 404 Not Found" gives 404.
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
    return std::atoi(answer.c_str() + 9);
}

json board_data(const std::string& id, const std::string& name) {
    Board board;
    board.id = id;
    board.name = name;
    board.key = "TV";
    board.color = "indigo";
    // Numbering starts at 1 with no lists or cards yet.
    board.next_number = 1;
    return serialize_board_to_value(board);
}

std::string small_png_base64() {
    const std::string png =
        std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x02", 24) + std::string(40, 'x');
    // For 64 bytes the encoded length is 4 × 22 = 88 characters plus one for the NUL that pop_back
    // removes below.
    std::string encoded(sodium_base64_encoded_len(png.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(png.data()), png.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    encoded.pop_back();  // the terminating NUL
    return encoded;
}

json noisy_board(const std::string& id, int cards) {
    // The fixed seed makes every call produce the same text, so sizes are the same from run to
    // run.
    std::mt19937 random(7);
    json data = board_data(id, "Noisy");
    data["cards"] = json::array();
    for (int i = 0; i < cards; ++i) {
        std::string noise;
        // 64 random lowercase letters per card; random text does not shrink much when packed.
        for (int j = 0; j < 64; ++j) noise += static_cast<char>('a' + random() % 26);
        data["cards"].push_back({{"id", "c" + std::to_string(i)}, {"number", i + 1}, {"list_id", "l"},
                                 {"title", "Card"}, {"description", noise}, {"created_at", "2026-01-01T00:00:00.000Z"}});
    }
    return data;
}

}  // namespace tv::server::testing
