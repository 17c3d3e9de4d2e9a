// A running service on an ephemeral loopback port with a movable clock, and a
// small HTTP client for the tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <chrono>

#include "model/clock.hpp"
#include "server/service.hpp"

namespace tv::server::testing {

using nlohmann::json;

// Built with a sanitizer, whose allocator and shadow memory are its own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// A wall clock that the test moves, safe to read from the server's threads.
class TestClock final : public Clock {
public:
    SysTime now() const override { return SysTime{std::chrono::nanoseconds(ns_.load())}; }
    MonoTime monotonic() const override { return MonoTime{} + std::chrono::nanoseconds(ns_.load()); }
    void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

private:
    std::atomic<std::int64_t> ns_{std::chrono::nanoseconds(std::chrono::hours(24 * 365 * 55)).count()};
};

struct Response {
    int status = 0;  // 0 when the request failed on the wire
    json body;       // null when the answer was empty or not JSON
    std::string raw;
    std::string content_type;
};

struct Account {
    std::int64_t id = 0;
    std::string token;
    std::string email;
    std::string name;
};

class TestService {
public:
    // `tweak` may change the configuration before the service opens.
    explicit TestService(const std::function<void(Config&)>& tweak = {});
    ~TestService();
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    Response call(const std::string& method, const std::string& path,
                  const std::optional<json>& body = std::nullopt, const std::string& token = {});
    Response call_raw(const std::string& method, const std::string& path, const std::string& body,
                      const std::string& token = {});
    // A request with this exact Authorization header (none when empty).
    Response call_with_header(const std::string& method, const std::string& path,
                              const std::string& authorization, const std::string& body = {});

    // A new account named `name` with the address <name>@example.com.
    Account signup(const std::string& name);
    // Creates a board through the API and expects 201.
    json create_board(const Account& who, const std::string& id, std::optional<std::int64_t> org = {});
    std::int64_t create_org(const Account& owner, const std::string& name);
    // Invites `who` with `role` and accepts the invite as `who`.
    void add_to_org(const Account& manager, std::int64_t org, const Account& who, const std::string& role);
    void share_board(const Account& owner, const std::string& board, const Account& who,
                     const std::string& role);

    int port() const { return port_; }
    // The PostgreSQL database the service uses; empty on SQLite.
    const std::string& database_url() const;
    // Runs SQL on the service's database from outside the service.
    void run_sql(const std::string& sql);
    // The first column of the first row of a query on the service's database.
    std::int64_t query_integer(const std::string& sql);
    // The service itself, for what a test asks of it without HTTP.
    Service& service();
    const std::filesystem::path& dir() const { return dir_; }
    TestClock clock;

    struct Running;

private:
    std::filesystem::path dir_;
    int port_ = 0;
    std::unique_ptr<Running> running_;
};

// A raw TCP connection to the service, for requests an HTTP client would not
// send: every wait is bounded by `limit`.
class RawConnection {
public:
    // From `source` (a loopback address other than 127.0.0.1 is another client);
    // a `receive_buffer` above zero caps what the kernel takes in for a client
    // that does not read, so the service itself has to hold the rest.
    explicit RawConnection(int port, const char* source = nullptr, int receive_buffer = 0);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // The port of the client's end; 0 when not connected.
    int local_port() const;
    // False once the service has closed the connection.
    bool send(std::string_view bytes);
    // One answer: its head and a body of its Content-Length; what came when
    // the connection ended or the limit passed first.
    std::string read_answer(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Whether the service closes the connection within `limit` (what it sends
    // meanwhile is read and dropped).
    bool closed_within(std::chrono::milliseconds limit);
    // Whether the service ends the connection (closes or resets it) within
    // `limit`, seen without reading anything: a reader that only peeks, so
    // the service sees a client that does not read.
    bool ended_within(std::chrono::milliseconds limit);
    // Whether a byte of an answer arrives within `limit` (none is read).
    bool readable_within(std::chrono::milliseconds limit);

private:
    int fd_ = -1;
    std::string pending_;
};

// The PostgreSQL database of the test run, where the run names one (the file
// TAVRELLO_TEST_DATABASE_FILE holds its URL, as scripts/pg-test-server.sh
// writes it); nothing when the suite runs on SQLite alone.
std::optional<std::string> test_database_url();

// A schema of the test run's database; its URL puts every table there. A new,
// empty one dropped with everything in it when the object goes, or the one
// `name` gives, made when missing and kept (a service started again on it
// finds its data).
class ScratchSchema {
public:
    explicit ScratchSchema(const std::string& database_url, const std::string& name = {});
    ~ScratchSchema();
    ScratchSchema(const ScratchSchema&) = delete;
    ScratchSchema& operator=(const ScratchSchema&) = delete;
    const std::string& url() const { return url_; }

private:
    std::string database_url_;
    std::string name_;
    std::string url_;
    bool drop_ = true;
};

// Whether this run's services keep their data in PostgreSQL.
inline bool on_postgresql() { return test_database_url().has_value(); }
// Skips a test of what only the SQLite engine has (its file, its log).
#define TV_SQLITE_ONLY()                                                       \
    do {                                                                       \
        if (::tv::server::testing::on_postgresql())                           \
            GTEST_SKIP() << "a test of the SQLite file; this run is on PostgreSQL"; \
    } while (false)

// Runs SQL on a database file outside the service.
void run_sql(const std::filesystem::path& file, const std::string& sql);
std::int64_t query_integer(const std::filesystem::path& file, const std::string& sql);

// The status of an answer's status line; 0 when there is none.
int status_of(const std::string& answer);

// A Board the project's reader accepts, as the desktop program sends it.
json board_data(const std::string& id, const std::string& name);
// A small PNG as the background route takes it: standard base64.
std::string small_png_base64();

// A board of `cards` cards of random text, which packs to about as many
// bytes as it holds.
json noisy_board(const std::string& id, int cards);

}  // namespace tv::server::testing
