// The HTTP transport under hostile or unusual clients: limits on the head,
// bodies refused from their length, slow and idle connections, bodies without
// a length, and gzip in both directions.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "model/gzip.hpp"
#include "server/http/client_address.hpp"
#include "server/http/head.hpp"
#include "server/storage/private_files.hpp"

namespace tv::server::testing {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

std::string get_me(const std::string& extra_headers) {
    return "GET /api/me HTTP/1.1\r\nHost: x\r\n" + extra_headers + "\r\n";
}

TEST(ServerTransport, HeadBeyondItsLimitsIsRefused) {
    TestService s;
    std::string many, big;
    for (int i = 0; i < 101; ++i) many += "X-Header-" + std::to_string(i) + ": v\r\n";
    for (int i = 0; i < 9; ++i) big += "X-Big-" + std::to_string(i) + ": " + std::string(8000, 'a') + "\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"100 headers are fine", get_me(many.substr(0, many.find("X-Header-99"))), 401},
        {"101 headers", get_me(many), 431},
        {"72 KB of headers", get_me(big), 431},
        {"an 8 KiB address", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"not HTTP", "HELLO\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(s.port());
        conn.send(c.request);
        EXPECT_EQ(status_of(conn.read_answer()), c.status);
    }
    // A head that never ends is cut off at the limit, not buffered: endless
    // header lines, or one header line that never ends.
    for (const bool one_line : {false, true}) {
        SCOPED_TRACE(one_line ? "one line without LF" : "many lines");
        RawConnection endless(s.port());
        const std::string chunk = one_line ? std::string(4000, 'b') : "X-Endless: " + std::string(4000, 'b') + "\r\n";
        endless.send(one_line ? "GET /api/me HTTP/1.1\r\nHost: x\r\nX-Endless: " : "GET /api/me HTTP/1.1\r\n");
        for (int i = 0; i < 1000 && endless.send(chunk); ++i) {
        }
        EXPECT_EQ(status_of(endless.read_answer()), 431);
        EXPECT_TRUE(endless.closed_within(5s));
    }
}

// What a proxy in front of the service could read otherwise is refused, and
// an encoded slash stays inside its segment.
TEST(ServerTransport, HeadIsReadStrictly) {
    TestService s;
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    const std::string auth = "Authorization: Bearer " + ann.token + "\r\n";
    auto get = [&](const std::string& target, const std::string& fields) {
        return "GET " + target + " HTTP/1.1\r\n" + fields + auth + "\r\n";
    };
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"a plain request", get("/api/me", "Host: x\r\n"), 200},
        {"no Host", get("/api/me", ""), 400},
        {"two Hosts", get("/api/me", "Host: x\r\nHost: y\r\n"), 400},
        {"HTTP/1.0 without Host", "GET /api/me HTTP/1.0\r\n" + auth + "\r\n", 200},
        {"NUL in a value", get("/api/me", "Host: x\r\nX-A: a\0b\r\n"s), 400},
        {"bare CR in a value", get("/api/me", "Host: x\r\nX-A: a\rb\r\n"), 400},
        {"a control byte in a value", get("/api/me", "Host: x\r\nX-A: a\x01z\r\n"), 400},
        {"DEL in a value", get("/api/me", "Host: x\r\nX-A: a\x7fz\r\n"), 400},
        {"tab and UTF-8 in a value", get("/api/me", "Host: x\r\nX-A: a\tb \xc3\xa9\r\n"), 200},
        {"a bare LF ends a field", get("/api/me", "Host: x\nX-A: b\r\n"), 400},
        {"a bare LF ends the request line", "GET /api/me HTTP/1.1\nHost: x\r\n" + auth + "\r\n", 400},
        {"a space before the colon", get("/api/me", "Host : x\r\n"), 400},
        {"a space in the target", get("/api/me x", "Host: x\r\n"), 400},
        {"two spaces after the method", get(" /api/me", "Host: x\r\n"), 400},
        {"NUL in the target", get("/api/me\0"s, "Host: x\r\n"), 400},
        {"a tab in the target", get("/api/\tme", "Host: x\r\n"), 400},
        {"a malformed escape", get("/api/m%zze", "Host: x\r\n"), 400},
        {"two different lengths", get("/api/me", "Host: x\r\nContent-Length: 0\r\nContent-Length: 1\r\n") + "x", 400},
        {"the same length twice", get("/api/me", "Host: x\r\nContent-Length: 0\r\nContent-Length: 0\r\n"), 200},
        // Percent-decoding happens within a segment: the escaped slash is not a boundary.
        {"the access route", get("/api/boards/b1/access", "Host: x\r\n"), 200},
        {"an escaped slash", get("/api/boards/b1%2Faccess", "Host: x\r\n"), 404},
        {"an escaped slash, lower case", get("/api/boards/b1%2faccess", "Host: x\r\n"), 404},
        {"an escaped letter", get("/api/boards/b%31", "Host: x\r\n"), 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(s.port());
        conn.send(c.request);
        const std::string answer = conn.read_answer();
        EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 300);
        // Every answer, refusals included, is dated (IMF-fixdate).
        static const std::regex kDate("\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
                                      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
                                      "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT\r\n");
        EXPECT_TRUE(std::regex_search(answer.substr(0, answer.find("\r\n\r\n") + 2), kDate)) << answer.substr(0, 300);
    }
}

// A head that arrives a byte at a time reads as the same head as one that
// arrives whole, and the reader resumes instead of starting again.
TEST(ServerTransport, HeadReaderResumesWhereItStopped) {
    const std::string head =
        "GET /api/boards/a%2Fb/x?q=1 HTTP/1.1\r\nHost: example\r\nX-Padded:  v  \r\nAccept: */*\r\n\r\nBODY";
    HeadReader reader;
    HeadResult result;
    std::size_t fed = 0;
    for (fed = 1; fed <= head.size(); ++fed) {
        result = reader.read(std::string_view(head).substr(0, fed));
        if (result.state != HeadState::Incomplete) break;
    }
    ASSERT_EQ(result.state, HeadState::Complete);
    EXPECT_EQ(result.consumed, head.size() - 4);
    EXPECT_EQ(fed, result.consumed) << "complete as soon as the blank line arrived";
    EXPECT_EQ(result.head.method, "GET");
    EXPECT_EQ(result.head.path, "/api/boards/a%2Fb/x");
    EXPECT_EQ(result.head.segments, (std::vector<std::string>{"api", "boards", "a/b", "x"}));
    EXPECT_EQ(result.head.find("x-padded"), "v");
    EXPECT_EQ(result.head.find("host"), "example");
    // The next request on the connection starts a fresh head.
    auto next = reader.read("GET / HTTP/1.0\r\n\r\n");
    ASSERT_EQ(next.state, HeadState::Complete);
    EXPECT_EQ(next.head.segments, std::vector<std::string>{""});
    EXPECT_TRUE(next.head.http10);
}

TEST(ServerTransport, OversizedBodyIsRefusedFromItsLength) {
    TestService s;
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    RawConnection conn(s.port());
    conn.send("PUT /api/boards/b1 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + ann.token +
              "\r\nContent-Type: application/json\r\nContent-Length: 104857600\r\n\r\n");
    // Nothing of the body is sent: the answer comes from the head alone.
    auto answer = conn.read_answer();
    EXPECT_EQ(status_of(answer), 413) << answer;
    EXPECT_NE(answer.find("too_large"), std::string::npos);
    EXPECT_TRUE(conn.closed_within(5s));
    // A request that will be refused is answered from its head, its body unread.
    RawConnection stranger(s.port());
    stranger.send("PUT /api/boards/b1 HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 200000\r\n\r\n");
    const std::string refused = stranger.read_answer();
    EXPECT_EQ(status_of(refused), 401) << refused;
    EXPECT_NE(refused.find("\r\nConnection: close\r\n"), std::string::npos);
    // Each route has its own limit: a sign-in body is small.
    RawConnection login(s.port());
    login.send("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n");
    EXPECT_EQ(status_of(login.read_answer()), 413);
}

TEST(ServerTransport, BodylessPostWithoutLengthIsAnEmptyBody) {
    TestService s;
    auto ann = s.signup("ann"), bob = s.signup("bob");
    s.create_board(ann, "b1");
    s.create_board(ann, "b2");
    for (const char* board : {"b1", "b2"})
        ASSERT_EQ(s.call("POST", std::string("/api/boards/") + board + "/access",
                         json{{"email", bob.email}, {"role", "editor"}}, ann.token)
                      .status,
                  200);
    auto invites = s.call("GET", "/api/invites", std::nullopt, bob.token).body["invites"];
    ASSERT_EQ(invites.size(), 2u);
    auto post = [&](const std::string& path, const std::string& token) {
        RawConnection conn(s.port());
        conn.send("POST " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n");
        return status_of(conn.read_answer());
    };
    EXPECT_EQ(post("/api/invites/" + std::to_string(invites[0]["id"].get<int>()) + "/accept", bob.token), 200);
    EXPECT_EQ(post("/api/invites/" + std::to_string(invites[1]["id"].get<int>()) + "/decline", bob.token), 200);
    EXPECT_EQ(post("/api/auth/logout", bob.token), 200);
    EXPECT_EQ(s.call("GET", "/api/me", std::nullopt, bob.token).status, 401);
    // A transfer coding is not taken: the length must be given.
    RawConnection chunked(s.port());
    chunked.send("POST /api/auth/logout HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    EXPECT_EQ(status_of(chunked.read_answer()), 411);
}

TEST(ServerTransport, SlowClientsHoldNoWorker) {
    TestService s([](Config& c) {
        c.threads = 4;
        c.max_conns_per_client = 1000;
    });
    // Far more half-sent requests than workers, each left hanging.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 300; ++i) {
        slow.push_back(std::make_unique<RawConnection>(s.port()));
        slow.back()->send("GET /api/me HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    }
    // A board is read by a worker, not on the loops.
    httplib::Client client("127.0.0.1", s.port());
    client.set_connection_timeout(2);
    client.set_read_timeout(2);
    auto answer = client.Get("/api/boards/b1");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 401);
}

// One loop, and one worker running at a time of three.
void one_place(Config& c) {
    c.threads = 3;
    c.running = 1;
    c.loops = 1;
}

TEST(ServerTransport, AWorkerWaitingForTheWriteLockLetsAnotherRun) {
    TV_SQLITE_ONLY();
    TestService s(one_place);
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    const std::string auth = "Authorization: Bearer " + ann.token + "\r\n";
    const std::string me = "GET /api/me HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n";
    RawConnection reader(s.port());
    reader.send(me);
    ASSERT_EQ(status_of(reader.read_answer()), 200);
    // Another process holds the database's write lock.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((s.dir() / "tavrello-cloud.sqlite3").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // A write whose head the loop has read (its 100 Continue came), then its
    // body, then a read: the write's worker takes the one place first, and
    // waits for the lock.
    const std::string body =
        json{{"base_version", 1}, {"data", board_data("b1", "Two")}}.dump();
    RawConnection writer(s.port());
    writer.send("PUT /api/boards/b1 HTTP/1.1\r\nHost: x\r\n" + auth + "Expect: 100-continue\r\n"
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    ASSERT_EQ(status_of(writer.read_answer()), 100);
    writer.send(body);
    reader.send(me);
    // It gave the place up while it waits: the read is answered.
    EXPECT_EQ(status_of(reader.read_answer(3s)), 200);
    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(status_of(writer.read_answer()), 200);
}

// Holds the next flush of the database's write-ahead log, on the thread
// that made it, until released (or for a minute at most).
class LogFlushHold {
public:
    LogFlushHold() {
        set_sync_observer([this](const SyncEvent& e) {
            if (!e.path.string().ends_with("-wal")) return;
            std::unique_lock lock(mutex_);
            if (!armed_) return;
            armed_ = false;
            holding_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, 60s, [&] { return released_; });
        });
    }
    ~LogFlushHold() {
        release();
        set_sync_observer(nullptr);
    }
    LogFlushHold(const LogFlushHold&) = delete;
    LogFlushHold& operator=(const LogFlushHold&) = delete;
    void arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }
    bool holding_within(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return holding_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false, holding_ = false, released_ = false;
};

// A commit waiting for the disk is not work either: with one place, a read
// of the same account is answered while a write's flush is held.
TEST(ServerTransport, AWorkerWaitingForTheDiskLetsAnotherRun) {
    TV_SQLITE_ONLY();
    LogFlushHold hold;  // outlives the service, whose worker it may hold
    TestService s(one_place);
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    const std::string auth = "Authorization: Bearer " + ann.token + "\r\n";
    RawConnection reader(s.port());
    reader.send(get_me(auth));
    ASSERT_EQ(status_of(reader.read_answer()), 200);
    hold.arm();
    const std::string body = json{{"base_version", 1}, {"data", board_data("b1", "Two")}}.dump();
    RawConnection writer(s.port());
    writer.send("PUT /api/boards/b1 HTTP/1.1\r\nHost: x\r\n" + auth +
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body);
    ASSERT_TRUE(hold.holding_within(30s));
    reader.send(get_me(auth));
    EXPECT_EQ(status_of(reader.read_answer(3s)), 200);
    hold.release();
    EXPECT_EQ(status_of(writer.read_answer()), 200);
}

TEST(ServerTransport, PipelinedRequestsAreAnsweredInOrder) {
    TestService s;
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    const std::string auth = "Authorization: Bearer " + ann.token + "\r\n";
    // Quick reads answered on the loop between reads answered by workers,
    // thousands at once on one connection.
    std::string requests;
    constexpr int kRounds = 1000;
    for (int i = 0; i < kRounds; ++i)
        requests += get_me(auth) + "GET /api/boards/b1 HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n";
    RawConnection conn(s.port());
    // Sent while the answers are read, so that neither side's buffer fills.
    std::thread sender([&] { EXPECT_TRUE(conn.send(requests)); });
    for (int i = 0; i < kRounds; ++i) {
        const std::string me = conn.read_answer(), board = conn.read_answer();
        if (status_of(me) != 200 || me.find("\"notification_count\"") == std::string::npos) {
            ADD_FAILURE() << "round " << i << ": " << me.substr(0, 200);
            break;
        }
        if (status_of(board) != 200 || board.find("\"data\"") == std::string::npos) {
            ADD_FAILURE() << "round " << i << ": " << board.substr(0, 200);
            break;
        }
    }
    sender.join();
}

// Clients that close as soon as they have read their answer, which the
// worker sent itself: the loop may then end the connection while the worker
// is still handing the answer over (the sanitizer build sees any touch of
// the connection after that).
TEST(ServerTransport, ClientsClosingRightAfterTheirAnswerAreSafe) {
    TestService s([](Config& c) { c.max_conns_per_client = 1000; });
    constexpr int kClients = 4, kEach = 2500;
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t)
        clients.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                RawConnection conn(s.port());
                conn.send(get_me(""));
                if (status_of(conn.read_answer()) == 401) ++answered;
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(answered.load(), kClients * kEach);
}

TEST(ServerTransport, AClientSendingWithoutPauseTakesItsTurnWithOthers) {
    TestService s([](Config& c) { c.loops = 1; });
    // Tens of thousands of quick reads sent at once on one connection, their
    // answers read as fast as they come.
    constexpr int kRequests = 50000;
    std::string flood;
    for (int i = 0; i < kRequests; ++i) flood += get_me("");
    RawConnection hog(s.port());
    std::thread sender([&] { hog.send(flood); });
    std::atomic<int> answered{0};
    std::thread reader([&] {
        for (int i = 0; i < kRequests && status_of(hog.read_answer()) == 401; ++i) ++answered;
    });
    while (answered == 0) std::this_thread::yield();
    // Another client on the same loop is answered meanwhile, not after them all.
    RawConnection other(s.port());
    other.send(get_me(""));
    EXPECT_EQ(status_of(other.read_answer()), 401);
    EXPECT_LT(answered.load(), kRequests) << "the other client waited for the whole flood";
    sender.join();
    reader.join();
    EXPECT_EQ(answered.load(), kRequests);
}

// The length of the queue of pending connections of the listening TCP socket
// on loopback `port`, as the kernel's socket diagnostics report it (for a
// listening socket, idiag_wqueue is the queue's length); -1 when unknown.
int listen_queue_length(int port) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return -1;
    struct {
        nlmsghdr head;
        inet_diag_req_v2 ask;
    } message{};
    message.head.nlmsg_len = sizeof(message);
    message.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.ask.sdiag_family = AF_INET;
    message.ask.sdiag_protocol = IPPROTO_TCP;
    message.ask.idiag_states = 1U << 10;  // TCP_LISTEN
    int found = -1;
    bool finished = ::send(fd, &message, sizeof(message), 0) != static_cast<ssize_t>(sizeof(message));
    std::vector<char> buffer(64 * 1024);
    while (!finished) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 5000) != 1) break;
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) break;
        constexpr std::size_t kHeadLength = (sizeof(nlmsghdr) + 3) & ~std::size_t{3};
        for (std::size_t at = 0; at + kHeadLength <= static_cast<std::size_t>(got) && !finished;) {
            nlmsghdr head{};
            std::memcpy(&head, buffer.data() + at, sizeof(head));
            if (head.nlmsg_len < kHeadLength || at + head.nlmsg_len > static_cast<std::size_t>(got)) break;
            if (head.nlmsg_type == NLMSG_DONE || head.nlmsg_type == NLMSG_ERROR) {
                finished = true;
            } else if (head.nlmsg_len >= kHeadLength + sizeof(inet_diag_msg)) {
                inet_diag_msg diag{};
                std::memcpy(&diag, buffer.data() + at + kHeadLength, sizeof(diag));
                if (ntohs(diag.id.idiag_sport) == port) found = static_cast<int>(diag.idiag_wqueue);
            }
            at += (head.nlmsg_len + 3) & ~std::uint32_t{3};
        }
    }
    ::close(fd);
    return found;
}

TEST(ServerTransport, ListenQueueIsTheSystemMaximum) {
    TestService s;
    std::ifstream limit_file("/proc/sys/net/core/somaxconn");
    int system_limit = 0;
    if (!(limit_file >> system_limit)) GTEST_SKIP() << "net.core.somaxconn is not readable here";
    const int length = listen_queue_length(s.port());
    if (length < 0) GTEST_SKIP() << "the kernel's socket diagnostics are not available here";
    EXPECT_EQ(length, system_limit);
}

TEST(ServerTransport, SlowAndIdleConnectionsAreClosed) {
    TestService s([](Config& c) {
        c.header_timeout = 500ms;
        c.idle_timeout = 300ms;
        c.receive_window = 300ms;
        c.min_receive_rate = 4096;  // 1,228 bytes in each window
    });
    // One byte at a time, steadily: the head's time limit still ends it.
    RawConnection trickle(s.port());
    const std::string request = get_me(std::string(400, 'x').insert(0, "X-Long: ") + "\r\n");
    bool cut = false;
    for (std::size_t i = 0; i < request.size() && !cut; ++i) {
        cut = !trickle.send(request.substr(i, 1)) || trickle.closed_within(50ms);
    }
    EXPECT_TRUE(cut) << "the whole request went through byte by byte";

    // A body must keep arriving at the least rate, however long it says it is.
    const std::string body =
        R"({"email":"a@example.com","password":"correct horse","device":")" + std::string(3000, 'd') + R"("})";
    // What the service answers to the body sent `step` bytes each 100 ms:
    // nothing when it closes the connection first.
    auto post = [&](std::size_t step) {
        RawConnection conn(s.port());
        conn.send("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n");
        for (std::size_t at = 0; at < body.size() && !conn.readable_within(100ms); at += step)
            if (!conn.send(body.substr(at, step))) break;
        return conn.read_answer(2s);
    };
    EXPECT_EQ(post(10), "") << "100 bytes a second";
    EXPECT_EQ(status_of(post(1000)), 401) << "10,000 bytes a second";

    // A kept-alive connection that sends nothing more is closed.
    RawConnection idle(s.port());
    idle.send(get_me(""));
    EXPECT_EQ(status_of(idle.read_answer()), 401);
    EXPECT_TRUE(idle.closed_within(5s));
}

TEST(ServerTransport, GzipBodiesBothWays) {
    TestService s;
    auto ann = s.signup("ann");
    const std::string name(2000, 'P');  // answers under 1 KiB go out as they are
    const json body{{"id", "b1"}, {"data", board_data("b1", name)}};
    auto send = [&](const std::string& method, const std::string& path, const std::string& payload,
                    const std::string& encoding) {
        RawConnection conn(s.port());
        conn.send(method + " " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + ann.token +
                  "\r\nContent-Type: application/json\r\nContent-Encoding: " + encoding +
                  "\r\nAccept-Encoding: gzip\r\nContent-Length: " + std::to_string(payload.size()) + "\r\n\r\n" +
                  payload);
        return conn.read_answer();
    };
    EXPECT_EQ(status_of(send("POST", "/api/boards", gzip_compress(body.dump()), "gzip")), 201);
    // A small text that unpacks past the route's limit, a damaged text and an unknown coding.
    EXPECT_EQ(status_of(send("POST", "/api/auth/login", gzip_compress(std::string(100000, ' ')), "gzip")), 413);
    EXPECT_EQ(status_of(send("POST", "/api/auth/login", "not gzip at all", "gzip")), 400);
    EXPECT_EQ(status_of(send("POST", "/api/auth/login", "{}", "br")), 415);

    httplib::Client client("127.0.0.1", s.port());
    httplib::Headers headers{{"Authorization", "Bearer " + ann.token}, {"Accept-Encoding", "gzip"}};
    client.set_decompress(false);
    auto packed = client.Get("/api/boards/b1", headers);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->get_header_value("Content-Encoding"), "gzip");
    auto unpacked = gzip_decompress(packed->body, 1 << 20);
    ASSERT_FALSE(unpacked.error);
    EXPECT_EQ(json::parse(unpacked.bytes)["board"]["name"], name);
    // Without Accept-Encoding the answer goes out as it is.
    auto plain = client.Get("/api/boards/b1", httplib::Headers{{"Authorization", "Bearer " + ann.token}});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->has_header("Content-Encoding"));
    EXPECT_EQ(json::parse(plain->body)["board"]["name"], name);
}

TEST(ServerTransport, ClientBehindTrustedProxiesIsTheRightMostUntrustedAddress) {
    std::vector<Network> trusted;
    for (const char* cidr : {"10.0.0.0/8", "127.0.0.1", "fd00::/8"}) trusted.push_back(Network::parse(cidr).value());
    const ClientResolver resolver(std::move(trusted));
    struct Case {
        const char* peer;
        std::vector<std::string_view> forwarded;
        const char* client;
    } cases[] = {
        {"127.0.0.1", {"203.0.113.9"}, "203.0.113.9"},
        {"127.0.0.1", {"198.51.100.1, 203.0.113.9, 10.1.2.3"}, "203.0.113.9"},
        {"127.0.0.1", {"198.51.100.1", "203.0.113.9,10.0.0.7"}, "203.0.113.9"},
        {"127.0.0.1", {"2001:db8::1", "fd00::5"}, "2001:db8::1"},
        {"127.0.0.1", {"::ffff:203.0.113.9"}, "203.0.113.9"},
        {"127.0.0.1", {"10.0.0.1, 10.0.0.2"}, "10.0.0.1"},       // all trusted: the farthest
        {"127.0.0.1", {"203.0.113.9, nonsense, 10.0.0.2"}, "10.0.0.2"},  // the last hop that is known
        {"127.0.0.1", {}, "127.0.0.1"},
        {"127.0.0.2", {"203.0.113.9"}, "127.0.0.2"},  // an untrusted peer names nobody
        {"192.0.2.1", {"10.0.0.1"}, "192.0.2.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer + std::string(" ") + (c.forwarded.empty() ? "" : std::string(c.forwarded.back())));
        EXPECT_EQ(resolver.resolve(c.peer, c.forwarded), c.client);
    }
    for (const char* bad : {"10.0.0.0/33", "10.0.0/8", "fd00::/129", "", "10.0.0.0/", "10.0.0.0/x"})
        EXPECT_FALSE(Network::parse(bad)) << bad;
}

TEST(ServerTransport, AnIPv6ClientIsCountedByItsSlash64) {
    struct Case {
        const char* address;
        const char* key;
    } cases[] = {
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:0DB8:0001:0002::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"203.0.113.9", "203.0.113.9"},
        {"::ffff:203.0.113.9", "203.0.113.9"},
        {"not an address", "not an address"},
    };
    for (const auto& c : cases) EXPECT_EQ(client_key(c.address), c.key) << c.address;
}

// Sign-ups from many addresses of one IPv6 /64, named by a trusted proxy,
// count as one client's.
TEST(ServerTransport, SignUpsFromOneSlash64AreOneClients) {
    TestService s([](Config& c) {
        c.trusted_proxies = {"127.0.0.0/8"};
        c.signups_per_hour = 10;
    });
    auto signup = [&](const std::string& forwarded_for, int n) {
        const std::string body =
            R"({"name":"u","email":"u)" + std::to_string(n) + R"(@example.com","password":"correct horse"})";
        RawConnection conn(s.port());
        conn.send("POST /api/auth/signup HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: " + forwarded_for +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        return status_of(conn.read_answer());
    };
    for (int i = 0; i < 10; ++i) ASSERT_EQ(signup("2001:db8:7:7::" + std::to_string(i + 1), i), 201);
    EXPECT_EQ(signup("2001:db8:7:7:ffff::1", 10), 429);
    EXPECT_EQ(signup("2001:db8:7:8::1", 11), 201);
}

// Behind a trusted proxy, the sign-in throttle counts each client on its own:
// one client's failures lock out that client, not everyone behind the proxy.
TEST(ServerTransport, SignInThrottleKeysOnTheForwardedClient) {
    for (bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "behind a trusted proxy" : "no trusted proxy");
        TestService s([&](Config& c) {
            if (trusted) c.trusted_proxies = {"127.0.0.0/8"};
        });
        s.signup("ann");
        auto login = [&](const std::string& forwarded_for, const std::string& email) {
            const std::string body = R"({"email":")" + email + R"(","password":"correct horse"})";
            RawConnection conn(s.port());
            conn.send("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: " + forwarded_for +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
            return status_of(conn.read_answer());
        };
        for (int i = 0; i < 100; ++i) ASSERT_EQ(login("203.0.113.9", "nobody" + std::to_string(i) + "@example.com"), 401);
        EXPECT_EQ(login("203.0.113.9", "ann@example.com"), 429);
        EXPECT_EQ(login("198.51.100.4", "ann@example.com"), trusted ? 200 : 429);
    }
}

// A gzip body's unpacked length counts against the budget of bodies, as a
// plain body's length does.
TEST(ServerTransport, UnpackedBodiesCountAgainstTheBodyBudget) {
    TestService s([](Config& c) {
        c.max_board_bytes = 8 << 20;
        c.max_body_memory = 1 << 20;
    });
    auto ann = s.signup("ann");
    // A body that packs small and unpacks past the budget (under the route's limit).
    const json big{{"id", "big"}, {"data", board_data("big", std::string(3 << 20, 'n'))}};
    const std::string packed = gzip_compress(big.dump());
    ASSERT_LT(packed.size(), 64u << 10);
    auto post = [&](const std::string& payload, const std::string& encoding) {
        RawConnection conn(s.port());
        conn.send("POST /api/boards HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + ann.token +
                  "\r\nContent-Type: application/json\r\nContent-Encoding: " + encoding +
                  "\r\nContent-Length: " + std::to_string(payload.size()) + "\r\n\r\n" + payload);
        return conn.read_answer();
    };
    const std::string refused = post(packed, "gzip");
    EXPECT_EQ(status_of(refused), 503) << refused.substr(0, 300);
    EXPECT_NE(refused.find("\r\nRetry-After: "), std::string::npos);
    EXPECT_NE(refused.find("\"unavailable\""), std::string::npos);
    // The same board sent as it is does not fit either, and is refused from its head.
    EXPECT_EQ(status_of(post(big.dump(), "identity")), 503);
    // A board that fits, with what reading it takes (two and a half times its
    // bytes), is taken.
    const json small{{"id", "b1"}, {"data", board_data("b1", std::string(240 << 10, 's'))}};
    EXPECT_EQ(status_of(post(gzip_compress(small.dump()), "gzip")), 201);
}

// Reading a body takes from the budget of bodies but not from its account's
// share: the account's other bodies, waiting or arriving, keep the share,
// and one of its parallel writes is not refused for the reading of another.
TEST(ServerTransport, ReadingABodyLeavesItsAccountsShareToItsOtherBodies) {
    TestService s([](Config& c) {
        c.max_board_bytes = 8 << 20;
        c.max_body_memory = 8 << 20;
        c.fair_share = 4;  // a share of 2 MiB
    });
    auto ann = s.signup("ann");
    auto post = [&](RawConnection& conn, const std::string& id, std::size_t text, std::size_t cut) {
        const std::string body = json{{"id", id}, {"data", board_data(id, std::string(text, 'r'))}}.dump();
        conn.send("POST /api/boards HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + ann.token +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body.substr(0, body.size() - cut));
    };
    // One write of the account holds 1 MiB of its body, the rest not sent.
    RawConnection held(s.port());
    post(held, "held", 1 << 20, 1);
    // Once the service holds it, a body that does not fit beside it in the
    // share is refused.
    for (int i = 0;; ++i) {
        RawConnection probe(s.port());
        post(probe, "probe" + std::to_string(i), 1200 << 10, 0);
        if (status_of(probe.read_answer()) == 503) break;
    }
    // One that fits beside it is taken, though reading it takes more than
    // what is left of the share.
    RawConnection write(s.port());
    post(write, "write", 400 << 10, 0);
    EXPECT_EQ(status_of(write.read_answer()), 201);
}

// A client that asks for a large board and reads none of it: its unsent
// answer (a window of it, and a chunk of the stored board) spends its share
// of a small budget of answers, so its next large answer is refused with
// 503, while small reads are answered as ever; the reader, too slow, is
// closed, which gives the budget back.
TEST(ServerTransport, AnUnreadAnswerIsBoundedAndItsReaderClosed) {
    TestService s([](Config& c) {
        c.max_board_bytes = 8 << 20;
        c.max_answer_memory = 1 << 20;
        c.fair_share = 2;  // a share of 512 KiB, less than a download holds
        c.send_window = 5s;
        c.min_send_rate = 100 << 20;
    });
    auto ann = s.signup("ann");
    json data = board_data("b1", "B");
    data["future_member"] = std::string(7 << 20, 'r');
    const json board{{"id", "b1"}, {"data", std::move(data)}};
    RawConnection upload(s.port());
    const std::string packed = gzip_compress(board.dump());
    upload.send("POST /api/boards HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + ann.token +
                "\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(packed.size()) + "\r\n\r\n" +
                packed);
    const std::string uploaded = upload.read_answer();
    ASSERT_EQ(status_of(uploaded), 201) << uploaded;

    const std::string download = "GET /api/boards/b1 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + ann.token + "\r\n\r\n";
    // Its small receive buffer keeps the kernel from taking in the whole answer.
    RawConnection reader(s.port(), nullptr, 16 << 10);
    reader.send(download);
    ASSERT_TRUE(reader.readable_within(10s));
    auto status_of_request = [&](const std::string& request) {
        RawConnection other(s.port());
        other.send(request);
        const std::string answer = other.read_answer();
        return status_of(answer);
    };
    EXPECT_EQ(status_of_request(download), 503) << "the client's share is spent";
    EXPECT_EQ(status_of_request(get_me("")), 401) << "a small read is never refused";
    EXPECT_TRUE(reader.ended_within(30s));
    int status = 0;
    for (auto until = Steady::now() + 10s; status != 200 && Steady::now() < until;) status = status_of_request(download);
    EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace tv::server::testing
