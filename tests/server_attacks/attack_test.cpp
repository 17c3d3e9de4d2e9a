// Hostile clients against the tavrello-cloud executable on loopback: each test
// starts the service under an address-space limit, attacks it with a bounded
// number of connections, and checks that it stays alive, that a normal client
// (from another loopback address) is answered meanwhile, and that its memory
// stays under a stated bound. A normal client's latency under an attack is
// judged against its own latency without the attack, measured in the same
// test, so a busy machine or a sanitizer build slows both alike.
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "harness.hpp"
#include "model/gzip.hpp"
#include "support/temp_dir.hpp"

namespace tv::server::testing {
namespace {

using namespace std::chrono_literals;
using tv::testing::TempDir;

// A sanitizer's shadow memory needs terabytes of address space, so a
// sanitized service (kSanitized, harness.hpp) runs without the limit, and its
// memory is not judged.

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr const char* kNormalClient = "127.0.0.2";

// The executable, started with `args` under an address-space limit of
// `address_space` bytes, its output on a pipe.
class Process {
public:
    Process(const std::filesystem::path& data, std::vector<std::string> args, std::size_t address_space,
            const char* fail_allocation_path = nullptr) {
        std::vector<std::string> all{TAVRELLO_CLOUD_BINARY, "--listen", "127.0.0.1:0", "--data", data.string(),
                                     "--password-cost", "minimum", "--threads", "8"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::close(fds[0]);
            if (!kSanitized) {
                rlimit limit{address_space, address_space};
                ::setrlimit(RLIMIT_AS, &limit);
            }
            if (fail_allocation_path != nullptr) ::setenv("TAVRELLO_CLOUD_FAIL_ALLOCATION", fail_allocation_path, 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
        std::string line;
        char c = 0;
        while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
        const std::string prefix = "tavrello-cloud listening on http://127.0.0.1:";
        if (line.rfind(prefix, 0) == 0) port_ = std::atoi(line.c_str() + prefix.size());
    }
    // Ends the process; a sanitizer's report in what it wrote fails the test.
    ~Process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ < 0) return;
        std::string rest;
        char buffer[4096];
        for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) rest.append(buffer, static_cast<std::size_t>(n));
        ::close(out_);
        const auto reported = [&](const char* report) { return rest.find(report) != std::string::npos; };
        if (reported("WARNING: ThreadSanitizer") || reported("ERROR: AddressSanitizer") || reported("runtime error:"))
            ADD_FAILURE() << "the service reported:\n" << rest;
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // The most memory the process has held (VmHWM), in bytes.
    std::size_t peak_memory() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string key;
        std::size_t kb = 0;
        while (status >> key)
            if (key == "VmHWM:" && status >> kb) return kb * 1024;
        return 0;
    }
    // Whether the memory the process holds falls to `bound` or below within
    // `limit` (what the allocator keeps of freed memory goes back within a
    // second or two).
    bool memory_within(std::size_t bound, std::chrono::milliseconds limit) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (memory() > bound) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    // The memory the process holds now (VmRSS), in bytes.
    std::size_t memory() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string key;
        std::size_t kb = 0;
        while (status >> key)
            if (key == "VmRSS:" && status >> kb) return kb * 1024;
        return 0;
    }
    // The CPU time the process has used, user and system, in seconds.
    double cpu_seconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text;
        std::getline(stat, text);
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stol(field);
        return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    // The exit status, waiting at most `limit`; -1 when it has not ended by then.
    int exit_within(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

// A normal client from another address: a quick read and a page are answered.
void expect_normal_client_served(int port) {
    RawConnection me(port, kNormalClient);
    me.send("GET /api/me HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_of(me.read_answer(10s)), 401);
    RawConnection page(port, kNormalClient);
    page.send("GET /privacy HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_of(page.read_answer(10s)), 200);
}

std::string signup(int port, const std::string& name) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20);
    const std::string body =
        R"({"name":")" + name + R"(","email":")" + name + R"(@example.com","password":"correct horse"})";
    auto answer = client.Post("/api/auth/signup", body, "application/json");
    if (!answer || answer->status != 201) return {};
    return json::parse(answer->body)["token"].get<std::string>();
}

// How long `f` takes.
template <class F>
std::chrono::milliseconds timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// An attacked client's latency against the same client's latency without the
// attack: at most kSlowdown times it, plus kFloor, so that a quiet
// measurement of a millisecond on an idle machine does not make the bound
// one that any pause passes. Quick requests are timed three times and
// judged by the median, so that one pause of a busy machine is not taken
// for the attack's doing.
constexpr int kSlowdown = 20;
constexpr std::chrono::milliseconds kFloor{500};

template <class F>
std::chrono::milliseconds median_of_three(F&& f) {
    std::array<std::chrono::milliseconds, 3> took{f(), f(), f()};
    std::sort(took.begin(), took.end());
    return took[1];
}

void expect_not_held_up(std::chrono::milliseconds attacked, std::chrono::milliseconds quiet) {
    EXPECT_LE(attacked, kSlowdown * quiet + kFloor)
        << "attacked: " << attacked.count() << " ms, without the attack: " << quiet.count() << " ms";
}

// A request with a body from a normal client, signed in as `token`: its
// status, and how long it took in `took`.
int normal_post(int port, const std::string& token, const std::string& path, const std::string& body,
                std::chrono::milliseconds& took) {
    int status = 0;
    took = timed([&] {
        RawConnection c(port, kNormalClient);
        c.send("POST " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body);
        status = status_of(c.read_answer(30s));
    });
    return status;
}

// One account announces eight bodies of 64 MiB and sends none of them, and
// 200 sign-ins without an account do the same: a body takes memory only as
// it arrives, so they hold none, and others' bodies are taken as before.
TEST(ServerAttack, IdleBodiesHoldNoMemory) {
    TempDir dir;
    Process p(dir.path, {}, 3072 * kMiB);
    ASSERT_GT(p.port(), 0);
    const std::string token = signup(p.port(), "ann");
    ASSERT_FALSE(token.empty());
    httplib::Client ann("127.0.0.1", p.port());
    ann.set_default_headers({{"Authorization", "Bearer " + token}});
    ASSERT_EQ(ann.Post("/api/boards", R"({"id":"b1","data":)" + board_data("b1", "B").dump() + "}",
                       "application/json")->status,
              201);
    const std::string bob = signup(p.port(), "bob");
    ASSERT_FALSE(bob.empty());
    std::chrono::milliseconds quiet{};
    ASSERT_EQ(normal_post(p.port(), bob, "/api/boards", R"({"id":"b0","data":)" + board_data("b0", "B").dump() + "}",
                          quiet),
              201);
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<RawConnection>(p.port()));
        idle.back()->send("PUT /api/boards/b1 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                          "\r\nContent-Length: " + std::to_string(64 * kMiB) + "\r\nExpect: 100-continue\r\n\r\n");
        EXPECT_EQ(status_of(idle.back()->read_answer(10s)), 100);
    }
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<RawConnection>(p.port()));
        idle.back()->send("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n");
    }
    EXPECT_FALSE(signup(p.port(), "cy").empty()) << "a sign-up's body is taken";
    std::chrono::milliseconds took{};
    EXPECT_EQ(normal_post(p.port(), bob, "/api/boards", R"({"id":"b2","data":)" + board_data("b2", "B").dump() + "}", took),
              201);
    expect_not_held_up(took, quiet);
    expect_normal_client_served(p.port());
    EXPECT_TRUE(p.alive());
    if (!kSanitized) {
        EXPECT_LT(p.peak_memory(), 128 * kMiB);
    }
}

// One account sends many large bodies slowly from one address: it holds at
// most its share of the budget of bodies (or one body whole), so the others
// it starts are refused with 503, and another client's large upload is
// taken meanwhile.
TEST(ServerAttack, OneClientHoldsItsShareOfTheBodyBudget) {
    TempDir dir;
    Process p(dir.path, {"--max-body-memory", std::to_string(64 * kMiB)}, 3072 * kMiB);
    ASSERT_GT(p.port(), 0);
    const std::string token = signup(p.port(), "ann");
    ASSERT_FALSE(token.empty());
    const std::string bob = signup(p.port(), "bob");
    ASSERT_FALSE(bob.empty());
    // Another client's body larger than a share, taken whole before the
    // attack and during it.
    const auto big_board = [](const std::string& id) {
        json data = board_data(id, "Big");
        data["future_member"] = std::string(12 * kMiB, 'x');
        return R"({"id":")" + id + R"(","data":)" + data.dump() + "}";
    };
    std::chrono::milliseconds quiet{};
    ASSERT_EQ(normal_post(p.port(), bob, "/api/boards", big_board("big0"), quiet), 201);
    constexpr int kAttackers = 24;
    // Together more than the whole budget.
    constexpr std::size_t kDeclared = 16 * kMiB, kSent = 4 * kMiB;
    const std::string head = "POST /api/boards HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kDeclared) +
                             "\r\nExpect: 100-continue\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> attackers;
    for (int i = 0; i < kAttackers; ++i) {
        attackers.push_back(std::make_unique<RawConnection>(p.port()));
        RawConnection& c = *attackers.back();
        c.send(head);
        // Refused at once when the share is spent already, or while the
        // body comes; the rest of it never comes.
        if (status_of(c.read_answer(10s)) == 100) c.send(std::string(kSent, ' '));
    }
    std::chrono::milliseconds took{};
    EXPECT_EQ(normal_post(p.port(), bob, "/api/boards", big_board("big"), took), 201);
    expect_not_held_up(took, quiet);
    expect_normal_client_served(p.port());
    EXPECT_TRUE(p.alive());
    if (!kSanitized) {
        EXPECT_LT(p.peak_memory(), 160 * kMiB);
    }
}

// gzip bodies that come whole with their heads, from callers without a
// session: each is refused (401) before it is unpacked, so they cost a
// signed-in client nothing and the memory does not grow with them.
TEST(ServerAttack, GzipBodiesOfStrangersAreNotUnpacked) {
    TempDir dir;
    Process p(dir.path, {}, 3072 * kMiB);
    ASSERT_GT(p.port(), 0);
    const std::string token = signup(p.port(), "ann");
    ASSERT_FALSE(token.empty());
    const auto read_me = [&] {
        return timed([&] {
            RawConnection me(p.port(), kNormalClient);
            me.send("GET /api/me HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n");
            EXPECT_EQ(status_of(me.read_answer(10s)), 200);
        });
    };
    const std::chrono::milliseconds quiet = median_of_three(read_me);
    const std::string bomb = gzip_compress(R"({"base_version":1,"data":")" + std::string(16 * kMiB, ' ') + "\"}");
    ASSERT_LT(bomb.size(), 100 * 1024);
    const std::string request = "PUT /api/boards/b1 HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                std::to_string(bomb.size()) + "\r\n\r\n" + bomb;
    constexpr int kStrangers = 64;
    std::vector<std::unique_ptr<RawConnection>> strangers;
    for (int i = 0; i < kStrangers; ++i) {
        strangers.push_back(std::make_unique<RawConnection>(p.port()));
        strangers.back()->send(request);
    }
    expect_not_held_up(median_of_three(read_me), quiet);
    for (auto& c : strangers) EXPECT_EQ(status_of(c->read_answer(30s)), 401);
    EXPECT_TRUE(p.alive());
    if (!kSanitized) {
        EXPECT_LT(p.peak_memory(), 128 * kMiB);
    }
}

// One address opens connection after connection: past its share they are
// closed at once, and another address is served as before.
TEST(ServerAttack, OneAddressCannotHoldEveryConnection) {
    TempDir dir;
    Process p(dir.path, {"--max-conns-per-client", "20"}, 2048 * kMiB);
    ASSERT_GT(p.port(), 0);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 60; ++i) held.push_back(std::make_unique<RawConnection>(p.port()));
    // The first twenty are served; the others were closed without an answer.
    int served = 0, refused = 0;
    for (auto& c : held) {
        c->send("GET /api/me HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string answer = c->read_answer(10s);
        if (status_of(answer) == 401) ++served;
        else if (answer.empty() && c->closed_within(5s)) ++refused;
    }
    EXPECT_EQ(served, 20);
    EXPECT_EQ(refused, 40);
    expect_normal_client_served(p.port());
    // A closed connection gives its place back.
    held.clear();
    bool back = false;
    for (int i = 0; i < 200 && !back; ++i) {
        RawConnection again(p.port());
        again.send("GET /api/me HTTP/1.1\r\nHost: x\r\n\r\n");
        back = status_of(again.read_answer(2s)) == 401;
    }
    EXPECT_TRUE(back);
    EXPECT_TRUE(p.alive());
}

// Eight addresses hold 384 idle connections, more than the 256 slots: a
// newcomer ends an idle connection of the client holding the most, so the
// normal client's requests, each on a new connection, are all answered and
// about as soon as without the attack, and its signed-in connection, kept
// open meanwhile, is not the one ended.
TEST(ServerAttack, IdleConnectionsOfManyAddressesMakeRoomForANewcomer) {
    TempDir dir;
    Process p(dir.path, {"--max-connections", "256"}, 2048 * kMiB);
    ASSERT_GT(p.port(), 0);
    const std::string token = signup(p.port(), "bob");
    ASSERT_FALSE(token.empty());
    const std::string me = "GET /api/me HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    int answered = 0, asked = 0;
    const auto read_me = [&] {
        return timed([&] {
            RawConnection c(p.port(), kNormalClient);
            c.send(me);
            ++asked;
            answered += status_of(c.read_answer(10s)) == 200 ? 1 : 0;
        });
    };
    const std::chrono::milliseconds quiet = median_of_three(read_me);
    RawConnection kept(p.port(), kNormalClient);
    kept.send(me);
    ASSERT_EQ(status_of(kept.read_answer(10s)), 200);
    constexpr int kAddresses = 8, kEach = 48;
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int a = 0; a < kAddresses; ++a) {
        const std::string source = "127.0.7." + std::to_string(10 + a);
        for (int i = 0; i < kEach; ++i) idle.push_back(std::make_unique<RawConnection>(p.port(), source.c_str()));
    }
    kept.send(me);
    EXPECT_EQ(status_of(kept.read_answer(10s)), 200) << "a signed-in connection is not ended for a stranger";
    answered = asked = 0;
    for (int i = 0; i < 8; ++i) read_me();
    const std::chrono::milliseconds attacked = median_of_three(read_me);
    EXPECT_EQ(answered, asked);
    expect_not_held_up(attacked, quiet);
    EXPECT_TRUE(p.alive());
}

// Downloads of a large board that their clients never read: each connection
// holds a window of the answer, not the board, so the memory hardly grows,
// the budget of unsent answers is not spent, and others are served.
TEST(ServerAttack, UnreadDownloadsHoldAWindowEach) {
    TempDir dir;
    Process p(dir.path, {}, 2048 * kMiB);
    ASSERT_GT(p.port(), 0);
    const std::string token = signup(p.port(), "ann");
    ASSERT_FALSE(token.empty());
    // 24 MiB of letters, which pack to about 15 MiB.
    json data = board_data("big", "Big");
    std::string noise(24 * kMiB, ' ');
    std::uint32_t seed = 1;
    for (char& c : noise) c = static_cast<char>('a' + (seed = seed * 1103515245 + 12345) / 65536 % 26);
    data["future_member"] = std::move(noise);
    const std::string body = R"({"id":"big","data":)" + data.dump() + "}";
    data = json();
    httplib::Client client("127.0.0.1", p.port());
    client.set_read_timeout(60);
    client.set_default_headers({{"Authorization", "Bearer " + token}});
    auto created = client.Post("/api/boards", body, "application/json");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201) << created->body;
    {
        auto whole = client.Get("/api/boards/big");  // by a client that reads
        ASSERT_TRUE(whole);
        ASSERT_EQ(whole->status, 200);
        EXPECT_GT(whole->body.size(), 24 * kMiB);
    }

    const std::size_t before = p.memory();
    constexpr int kReaders = 24;  // their whole answers would pass the 512 MiB budget of unsent answers
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < kReaders; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(p.port()));
        ASSERT_TRUE(stalled.back()->send("GET /api/boards/big HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                                         "\r\n\r\n"));
    }
    for (auto& c : stalled) EXPECT_TRUE(c->readable_within(30s));  // each answer has begun
    expect_normal_client_served(p.port());
    EXPECT_TRUE(p.alive());
    if (!kSanitized) {
        EXPECT_LT(p.memory(), before + 96 * kMiB) << "before: " << before;
    }
}

// A normal client's quick reads: health, a static page and its own small
// read, each answered, and how long each took (the median of three).
constexpr std::array<const char*, 3> kQuickReads{"/healthz", "/privacy", "/api/me"};
using QuickReads = std::array<std::chrono::milliseconds, kQuickReads.size()>;

QuickReads quick_reads(int port, const std::string& token) {
    QuickReads took{};
    for (std::size_t i = 0; i < kQuickReads.size(); ++i) {
        SCOPED_TRACE(kQuickReads[i]);
        took[i] = median_of_three([&] {
            return timed([&] {
                RawConnection c(port, kNormalClient);
                c.send(std::string("GET ") + kQuickReads[i] + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                       token + "\r\n\r\n");
                EXPECT_EQ(status_of(c.read_answer(10s)), 200);
            });
        });
    }
    return took;
}

// While an attack runs, the quick reads are answered about as soon as they
// were without it (`quiet`), whatever the attackers spent.
void expect_quick_reads(int port, const std::string& token, const QuickReads& quiet) {
    const QuickReads attacked = quick_reads(port, token);
    for (std::size_t i = 0; i < kQuickReads.size(); ++i) {
        SCOPED_TRACE(kQuickReads[i]);
        expect_not_held_up(attacked[i], quiet[i]);
    }
}

// An account signed up with a board of its own, `board`: its token (empty
// when either failed).
std::string signup_with_board(int port, const std::string& name, const std::string& board) {
    std::string token = signup(port, name);
    httplib::Client client("127.0.0.1", port);
    client.set_default_headers({{"Authorization", "Bearer " + token}});
    auto made = client.Post("/api/boards", R"({"id":")" + board + R"(","data":)" + board_data(board, "B").dump() + "}",
                            "application/json");
    return made && made->status == 201 ? token : std::string();
}

// A 6 MiB image uploaded as the background of `board` (a board of the
// account of `token`): its path.
std::string upload_image(int port, const std::string& token, const std::string& board) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60);
    client.set_default_headers({{"Authorization", "Bearer " + token}});
    std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR\0\0\x04\0\0\0\x04\0", 16) +
                        std::string("\x08\x06\0\0\0", 5);
    image += std::string(6 * kMiB - image.size() - 16, '\x01');
    std::string encoded(4 * ((image.size() + 2) / 3) + 1, '\0');
    encoded.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                                            reinterpret_cast<const unsigned char*>(image.data()),
                                                            static_cast<int>(image.size()))));
    auto uploaded = client.Post("/api/boards/" + board + "/background", R"({"image":")" + encoded + "\"}",
                                "application/json");
    if (!uploaded || uploaded->status != 200) return {};
    const std::string url = json::parse(uploaded->body)["url"].get<std::string>();
    return url.substr(url.find("/media/"));
}

// "ann", with a board b1 whose background is a 6 MiB image: her token and
// the image's path (the path empty when either failed).
struct AnnsImage {
    std::string token;
    std::string path;
};
AnnsImage ann_with_image(int port) {
    AnnsImage image{signup_with_board(port, "ann", "b1"), {}};
    if (!image.token.empty()) image.path = upload_image(port, image.token, "b1");
    return image;
}

// Requests for one 6 MiB image whose answers nobody reads: each is sent a
// window at a time from the file, so the service holds a window (a quarter
// of a MiB) for each, one client's downloads stop at its share of the budget
// of answers (503), and everyone else is served meanwhile.
TEST(ServerAttack, UnreadImageDownloadsHoldAWindowEach) {
    TempDir dir;
    Process p(dir.path, {}, 3072 * kMiB);
    ASSERT_GT(p.port(), 0);
    const auto [token, path] = ann_with_image(p.port());
    ASSERT_FALSE(path.empty());
    const QuickReads quiet = quick_reads(p.port(), token);

    const std::size_t before = p.memory();
    constexpr int kReaders = 240;
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < kReaders; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(p.port(), nullptr, 16 << 10));
        ASSERT_TRUE(stalled.back()->send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    for (auto& c : stalled) EXPECT_TRUE(c->readable_within(30s));  // each answer has begun, or was refused
    expect_quick_reads(p.port(), token, quiet);
    EXPECT_TRUE(p.alive());
    if (!kSanitized) {
        // Whole images would be 1.4 GB; a window each, within the client's
        // share, is tens of MiB (and what the allocator keeps of it).
        EXPECT_LT(p.memory(), before + 192 * kMiB) << "before: " << before;
    }
}

// The bytes the kernel holds on the service's side of the connection from
// the client's port `from` to the service's `port`, sent or not, that the
// client has not taken (its send queue, from /proc/net/tcp); nothing when
// there is no such connection.
std::optional<std::size_t> service_send_queue(int port, int from) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    char local[16], remote[16];
    std::snprintf(local, sizeof(local), ":%04X", static_cast<unsigned>(port));
    std::snprintf(remote, sizeof(remote), ":%04X", static_cast<unsigned>(from));
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, mine, peer, state, queues;
        fields >> slot >> mine >> peer >> state >> queues;
        if (mine.ends_with(local) && peer.ends_with(remote))
            return static_cast<std::size_t>(std::stoull(queues.substr(0, queues.find(':')), nullptr, 16));
    }
    return std::nullopt;
}

// A download its client does not read takes little more of the machine's
// socket memory than the client has room for: the service keeps the rest of
// its window, counted in its budget, instead of the kernel taking megabytes
// for each such connection.
TEST(ServerAttack, AnUnreadDownloadHoldsLittleSocketMemory) {
    TempDir dir;
    Process p(dir.path, {}, 2048 * kMiB);
    ASSERT_GT(p.port(), 0);
    const std::string path = ann_with_image(p.port()).path;
    ASSERT_FALSE(path.empty());

    RawConnection reader(p.port(), nullptr, 16 << 10);
    ASSERT_TRUE(reader.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(reader.readable_within(30s));
    // The service sends until the kernel takes no more: the queue then stays
    // as it is.
    std::size_t queued = 0;
    std::size_t most = 0;
    auto since = std::chrono::steady_clock::now();
    const auto limit = since + 30s;
    while (std::chrono::steady_clock::now() - since < 500ms && std::chrono::steady_clock::now() < limit) {
        const auto current = service_send_queue(p.port(), reader.local_port());
        ASSERT_TRUE(current.has_value());
        most = std::max(most, *current);
        if (*current != queued) {
            queued = *current;
            since = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(most, 0u);
    EXPECT_LT(most, kMiB / 2);
}

// Stale updates of a board of 48 MiB of one letter (stored packed in a few
// KB) whose conflict answers nobody reads: each answer carries the board as
// it stands, sent a window at a time, so the memory hardly grows and others
// are served meanwhile.
TEST(ServerAttack, UnreadConflictsHoldAWindowEach) {
    TempDir dir;
    Process p(dir.path, {}, 3072 * kMiB);
    ASSERT_GT(p.port(), 0);
    const std::string token = signup(p.port(), "ann");
    ASSERT_FALSE(token.empty());
    json data = board_data("big", "Big");
    data["future_member"] = std::string(48 * kMiB, 'x');
    const std::string packed = gzip_compress(R"({"id":"big","data":)" + data.dump() + "}");
    data = json();
    {
        RawConnection upload(p.port());
        upload.send("POST /api/boards HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                    "\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(packed.size()) + "\r\n\r\n" +
                    packed);
        ASSERT_EQ(status_of(upload.read_answer(60s)), 201);
    }
    const std::string stale = R"({"base_version":0,"data":)" + board_data("big", "Mine").dump() + "}";
    const QuickReads quiet = quick_reads(p.port(), token);
    const std::size_t before = p.memory();
    constexpr int kStale = 32;
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < kStale; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(p.port(), nullptr, 16 << 10));
        ASSERT_TRUE(stalled.back()->send("PUT /api/boards/big HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                         token + "\r\nContent-Length: " + std::to_string(stale.size()) +
                                         "\r\n\r\n" + stale));
    }
    for (auto& c : stalled) EXPECT_TRUE(c->readable_within(30s));
    EXPECT_EQ(status_of(stalled.front()->read_answer(1s)), 409);
    expect_quick_reads(p.port(), token, quiet);
    EXPECT_TRUE(p.alive());
    if (!kSanitized) {
        EXPECT_LT(p.memory(), before + 96 * kMiB) << "before: " << before;
    }
}

// One account asks for its list of boards again and again on 250
// connections, HEAD and GET: the workers take one job of each account in
// turn, so another account's quick read waits for one turn, not for the
// flood.
TEST(ServerAttack, OneAccountsFloodDelaysOnlyItself) {
    TempDir dir;
    Process p(dir.path, {}, 3072 * kMiB);
    ASSERT_GT(p.port(), 0);
    const std::string token = signup(p.port(), "ann");
    const std::string bob = signup(p.port(), "bob");
    ASSERT_FALSE(token.empty());
    ASSERT_FALSE(bob.empty());
    httplib::Client client("127.0.0.1", p.port());
    client.set_default_headers({{"Authorization", "Bearer " + token}});
    for (int i = 0; i < 200; ++i) {
        const std::string id = "b" + std::to_string(i);
        ASSERT_EQ(client.Post("/api/boards", R"({"id":")" + id + R"(","data":)" + board_data(id, "Board").dump() + "}",
                              "application/json")->status,
                  201);
    }
    const auto read_me = [&] {
        return timed([&] {
            RawConnection me(p.port(), kNormalClient);
            me.send("GET /api/me HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + bob + "\r\n\r\n");
            EXPECT_EQ(status_of(me.read_answer(10s)), 200);
        });
    };
    const std::chrono::milliseconds quiet = median_of_three(read_me);
    constexpr int kFlooders = 250, kEach = 20;
    const std::string ask = " /api/boards HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    std::string requests;
    for (int k = 0; k < kEach; ++k) requests += (k % 2 == 0 ? "HEAD" : "GET") + ask;
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < kFlooders; ++i) {
        flood.push_back(std::make_unique<RawConnection>(p.port()));
        ASSERT_TRUE(flood.back()->send(requests));
    }
    expect_not_held_up(median_of_three(read_me), quiet);
    // A HEAD is answered from the caller's check: no length of a list it did not make.
    const std::string head = flood.front()->read_answer(30s);
    EXPECT_EQ(status_of(head), 200) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    EXPECT_TRUE(p.alive());
}

// Small gzip uploads of a board with one long array of numbers: each would
// cost many times its text to check, so each is refused with 413 and a clear
// error from a count of its values, several at once under the cap.
TEST(ServerAttack, CheapUploadsOfCostlyBoardsAreRefused) {
    TempDir dir;
    // One account unpacks them all at once: its share of the budget of
    // bodies is made room for.
    Process p(dir.path, {"--fair-share", "2"}, 2048 * kMiB);
    ASSERT_GT(p.port(), 0);
    const std::string token = signup(p.port(), "ann");
    ASSERT_FALSE(token.empty());
    httplib::Client client("127.0.0.1", p.port());
    client.set_default_headers({{"Authorization", "Bearer " + token}});
    ASSERT_EQ(client.Post("/api/boards", R"({"id":"b1","data":)" + board_data("b1", "B").dump() + "}",
                          "application/json")
                  ->status,
              201);
    json data = board_data("b1", "B");
    const std::string board = data.dump();
    std::string numbers = "[0";
    while (numbers.size() < 14 * kMiB) numbers += ",0";
    numbers += ']';
    const std::string body = R"({"base_version":1,"data":)" + board.substr(0, board.size() - 1) +
                             R"(,"numbers":)" + numbers + "}}";
    const std::string packed = gzip_compress(body);
    EXPECT_LT(packed.size(), 80 * 1024);
    constexpr int kUploads = 8;
    std::vector<std::unique_ptr<RawConnection>> uploads;
    for (int i = 0; i < kUploads; ++i) {
        uploads.push_back(std::make_unique<RawConnection>(p.port()));
        ASSERT_TRUE(uploads.back()->send("PUT /api/boards/b1 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                         token + "\r\nContent-Encoding: gzip\r\nContent-Type: application/json"
                                                 "\r\nContent-Length: " +
                                         std::to_string(packed.size()) + "\r\n\r\n" + packed));
    }
    for (auto& c : uploads) {
        const std::string answer = c->read_answer(60s);
        EXPECT_EQ(status_of(answer), 413) << answer.substr(0, 300);
        EXPECT_NE(answer.find("too many values"), std::string::npos) << answer.substr(0, 300);
    }
    expect_normal_client_served(p.port());
    EXPECT_TRUE(p.alive());
}

// The token with the hex letters at the positions `spelling` picks (by
// position modulo 8) in upper case: the same session, spelled otherwise.
std::string spelled(const std::string& token, unsigned spelling) {
    std::string out = token;
    for (std::size_t i = 0; i < out.size(); ++i)
        if ((spelling >> (i % 8)) & 1u) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
    return out;
}

// A board upload from a normal client: its status.
int normal_upload(int port, const std::string& token, const std::string& id) {
    json data = board_data(id, "Mine");
    data["future_member"] = std::string(kMiB, 'x');
    std::chrono::milliseconds took{};
    return normal_post(port, token, "/api/boards", R"({"id":")" + id + R"(","data":)" + data.dump() + "}", took);
}

// One session whose token is written in eight letter cases, from eight
// addresses, each spelling sending part of a large body: an account is the
// user of its session, so they share one share of the budget of bodies.
// The first is taken whole, the others are refused, and another account's
// upload is taken meanwhile.
TEST(ServerAttack, SpellingsOfOneTokenAreOneAccount) {
    TempDir dir;
    Process p(dir.path, {"--max-body-memory", std::to_string(64 * kMiB)}, 3072 * kMiB);
    ASSERT_GT(p.port(), 0);
    const std::string token = signup(p.port(), "ann");
    const std::string bob = signup(p.port(), "bob");
    ASSERT_FALSE(token.empty());
    ASSERT_FALSE(bob.empty());
    httplib::Client ann("127.0.0.1", p.port());
    ann.set_default_headers({{"Authorization", "Bearer " + token}});
    ASSERT_EQ(ann.Post("/api/boards", R"({"id":"b1","data":)" + board_data("b1", "B").dump() + "}",
                       "application/json")->status,
              201);
    // Each part is within a share (4 MiB) alone; two are not.
    constexpr std::size_t kDeclared = 8 * kMiB, kSent = 3 * kMiB;
    constexpr unsigned kSpellings = 8;
    std::vector<std::unique_ptr<RawConnection>> held;
    for (unsigned i = 0; i < kSpellings; ++i) {
        const std::string source = "127.0.0." + std::to_string(10 + i);
        held.push_back(std::make_unique<RawConnection>(p.port(), source.c_str()));
        RawConnection& c = *held.back();
        c.send("PUT /api/boards/b1 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + spelled(token, i) +
               "\r\nContent-Length: " + std::to_string(kDeclared) + "\r\nExpect: 100-continue\r\n\r\n");
        ASSERT_EQ(status_of(c.read_answer(10s)), 100);
        c.send(std::string(kSent, ' '));
    }
    EXPECT_EQ(normal_upload(p.port(), bob, "mine"), 201);
    // The first spelling began to hold first: the others were answered 503
    // as the account's share ran out, and the first is read whole (and
    // refused for what it holds, not for its size).
    for (unsigned i = 1; i < kSpellings; ++i) EXPECT_EQ(status_of(held[i]->read_answer(10s)), 503) << i;
    held[0]->send(std::string(kDeclared - kSent, ' '));
    EXPECT_EQ(status_of(held[0]->read_answer(30s)), 400);
    EXPECT_TRUE(p.alive());
}

// One account fills the budget of bodies with 256 bodies sent in part and
// left (one account may hold it all here: --fair-share 1): another
// account's upload ends the slowest of them instead of being refused, and is
// taken about as soon as without them; so is its packed upload, for the
// bytes it unpacks to on its worker.
TEST(ServerAttack, AFullBodyBudgetEndsTheSlowestBodyOfWhoHoldsTheMost) {
    TempDir dir;
    Process p(dir.path, {"--max-body-memory", std::to_string(32 * kMiB), "--fair-share", "1"}, 3072 * kMiB);
    ASSERT_GT(p.port(), 0);
    const std::string eve = signup(p.port(), "eve");
    const std::string bob = signup(p.port(), "bob");
    ASSERT_FALSE(eve.empty());
    ASSERT_FALSE(bob.empty());
    const auto upload = [&](const std::string& id, std::chrono::milliseconds& took) {
        json data = board_data(id, "Mine");
        data["future_member"] = std::string(256 * 1024, 'x');
        return normal_post(p.port(), bob, "/api/boards", R"({"id":")" + id + R"(","data":)" + data.dump() + "}", took);
    };
    std::chrono::milliseconds quiet{};
    ASSERT_EQ(upload("quiet", quiet), 201);
    const std::string head = "POST /api/boards HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + eve +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(8 * kMiB) +
                             "\r\nExpect: 100-continue\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 256; ++i) {
        const std::string source = "127.0.8." + std::to_string(10 + i % 2);
        held.push_back(std::make_unique<RawConnection>(p.port(), source.c_str()));
        RawConnection& c = *held.back();
        c.send(head);
        if (status_of(c.read_answer(10s)) == 100) c.send(std::string(128 * 1024, ' '));
    }
    // A packed body a few KiB long that unpacks to 2 MiB, whole with its head.
    json packed_data = board_data("packed", "Mine");
    packed_data["future_member"] = std::string(2 * kMiB, 'x');
    const std::string packed = gzip_compress(R"({"id":"packed","data":)" + packed_data.dump() + "}");
    RawConnection packed_upload(p.port(), kNormalClient);
    packed_upload.send("POST /api/boards HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + bob +
                       "\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\nContent-Length: " +
                       std::to_string(packed.size()) + "\r\n\r\n" + packed);
    EXPECT_EQ(status_of(packed_upload.read_answer(30s)), 201);
    std::chrono::milliseconds took{};
    EXPECT_EQ(upload("crowded", took), 201);
    expect_not_held_up(took, quiet);
    EXPECT_TRUE(p.alive());
}

// One account fills the budget of answers with downloads of its large
// board that it never reads (one account may hold it all here: --fair-share
// 1): another account's read of its own board ends the stillest of them
// instead of being refused, and is answered about as soon as without them.
TEST(ServerAttack, AFullAnswerBudgetEndsAnUnreadAnswerOfWhoHoldsTheMost) {
    TempDir dir;
    Process p(dir.path, {"--max-answer-memory", std::to_string(16 * kMiB), "--fair-share", "1"}, 3072 * kMiB);
    ASSERT_GT(p.port(), 0);
    const std::string eve = signup(p.port(), "eve");
    const std::string bob = signup(p.port(), "bob");
    ASSERT_FALSE(eve.empty());
    ASSERT_FALSE(bob.empty());
    const auto create = [&](const std::string& token, const std::string& id, std::size_t letters) {
        json data = board_data(id, "Big");
        std::string noise(letters, ' ');
        std::uint32_t seed = 7;
        for (char& c : noise) c = static_cast<char>('a' + (seed = seed * 1103515245 + 12345) / 65536 % 26);
        data["future_member"] = std::move(noise);
        std::chrono::milliseconds took{};
        RawConnection c(p.port());
        const std::string body = R"({"id":")" + id + R"(","data":)" + data.dump() + "}";
        c.send("POST /api/boards HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        return status_of(c.read_answer(60s));
    };
    ASSERT_EQ(create(eve, "big", 8 * kMiB), 201);
    ASSERT_EQ(create(bob, "mine", 256 * 1024), 201);
    const std::string mine = "GET /api/boards/mine HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + bob + "\r\n\r\n";
    int read = 0;
    const auto read_mine = [&] {
        return timed([&] {
            RawConnection c(p.port(), kNormalClient);
            c.send(mine);
            read += status_of(c.read_answer(30s)) == 200 ? 1 : 0;
        });
    };
    const std::chrono::milliseconds quiet = median_of_three(read_mine);
    ASSERT_EQ(read, 3);
    // A window of the answer and a chunk of the board each: together more
    // than the budget.
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 128; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(p.port(), "127.0.9.10", 16 << 10));
        ASSERT_TRUE(stalled.back()->send("GET /api/boards/big HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + eve +
                                         "\r\n\r\n"));
    }
    for (auto& c : stalled) EXPECT_TRUE(c->readable_within(30s));  // each answer has begun, or was refused
    read = 0;
    expect_not_held_up(median_of_three(read_mine), quiet);
    EXPECT_EQ(read, 3);
    EXPECT_TRUE(p.alive());
}

// 320 connections from 16 addresses announce sign-in bodies of 60 KB and send
// none of them: a body takes memory only as its bytes arrive, so together
// they hold nothing of a budget they would spend, and a normal client's
// uploads and another address's sign-up are taken as before.
TEST(ServerAttack, IdleSignInBodiesHoldNothing) {
    TempDir dir;
    Process p(dir.path, {"--max-body-memory", std::to_string(16 * kMiB)}, 2048 * kMiB);
    ASSERT_GT(p.port(), 0);
    const std::string bob = signup(p.port(), "bob");
    ASSERT_FALSE(bob.empty());
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int address = 0; address < 16; ++address) {
        const std::string source = "127.0.1." + std::to_string(10 + address);
        for (int i = 0; i < 20; ++i) {
            idle.push_back(std::make_unique<RawConnection>(p.port(), source.c_str()));
            ASSERT_TRUE(idle.back()->send("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n"));
        }
    }
    EXPECT_FALSE(signup(p.port(), "cy").empty());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(normal_upload(p.port(), bob, "mine" + std::to_string(i)), 201) << i;
    EXPECT_TRUE(p.alive());
}

// Eight uploads of one account sent at once, each a gzip body of a few KB
// that unpacks to 12 MiB, past the account's share: the first of them goes
// through (a board is stored), never none; sent again, again.
TEST(ServerAttack, TheFirstOfOneAccountsUploadsGoesThrough) {
    TempDir dir;
    Process p(dir.path, {"--max-body-memory", std::to_string(64 * kMiB)}, 3072 * kMiB);
    ASSERT_GT(p.port(), 0);
    const std::string token = signup(p.port(), "ann");
    ASSERT_FALSE(token.empty());
    httplib::Client ann("127.0.0.1", p.port());
    ann.set_default_headers({{"Authorization", "Bearer " + token}});
    for (int i = 0; i < 8; ++i) {
        const std::string id = "b" + std::to_string(i);
        ASSERT_EQ(ann.Post("/api/boards", R"({"id":")" + id + R"(","data":)" + board_data(id, "B").dump() + "}",
                           "application/json")->status,
                  201);
    }
    for (int round = 1; round <= 2; ++round) {
        // Made first, then sent together.
        std::vector<std::string> requests;
        for (int i = 0; i < 8; ++i) {
            const std::string id = "b" + std::to_string(i);
            json data = board_data(id, "B");
            data["future_member"] = std::string(12 * kMiB, 'x');
            const std::string packed =
                gzip_compress(R"({"base_version":)" + std::to_string(round) + R"(,"data":)" + data.dump() + "}");
            requests.push_back("PUT /api/boards/" + id + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                               "\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(packed.size()) +
                               "\r\n\r\n" + packed);
        }
        std::vector<std::unique_ptr<RawConnection>> uploads;
        for (int i = 0; i < 8; ++i) uploads.push_back(std::make_unique<RawConnection>(p.port()));
        for (std::size_t i = 0; i < 8; ++i) ASSERT_TRUE(uploads[i]->send(requests[i]));
        int stored = 0;
        for (int i = 0; i < 8; ++i) {
            const std::string answer = uploads[static_cast<std::size_t>(i)]->read_answer(60s);
            const int status = status_of(answer);
            EXPECT_TRUE(status == 200 || status == 503) << answer.substr(0, 300);
            stored += status == 200 ? 1 : 0;
        }
        EXPECT_GE(stored, 1) << "round " << round;
        if (stored == 0) break;
        // Boards not stored this round are a version behind: bring them level.
        for (int i = 0; i < 8; ++i) {
            const std::string id = "b" + std::to_string(i);
            auto meta = ann.Get("/api/boards/" + id);
            ASSERT_TRUE(meta);
            const int version = json::parse(meta->body)["board"]["version"].get<int>();
            if (version != round) continue;
            auto level = ann.Put("/api/boards/" + id,
                                 R"({"base_version":)" + std::to_string(version) + R"(,"data":)" +
                                     board_data(id, "B").dump() + "}",
                                 "application/json");
            ASSERT_TRUE(level);
            ASSERT_EQ(level->status, 200) << level->body;
        }
    }
    EXPECT_TRUE(p.alive());
}

// Behind a proxy named by --trusted-proxy, failed sign-ins of one forwarded
// client throttle that client, not another client behind the same proxy.
TEST(ServerAttack, TheThrottleCountsEachClientBehindATrustedProxy) {
    TempDir dir;
    Process p(dir.path, {"--trusted-proxy", "127.0.0.0/8"}, 2048 * kMiB);
    ASSERT_GT(p.port(), 0);
    ASSERT_FALSE(signup(p.port(), "ann").empty());
    auto login = [&](const std::string& client, const std::string& email) {
        const std::string body = R"({"email":")" + email + R"(","password":"correct horse"})";
        RawConnection conn(p.port());
        conn.send("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: " + client +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        return status_of(conn.read_answer(20s));
    };
    for (int i = 0; i < 100; ++i) ASSERT_EQ(login("203.0.113.9", "nobody" + std::to_string(i) + "@example.com"), 401);
    EXPECT_EQ(login("203.0.113.9", "ann@example.com"), 429);
    EXPECT_EQ(login("198.51.100.4", "ann@example.com"), 200);
    EXPECT_TRUE(p.alive());
}

// A head of 59 KB sent a byte at a time, by several clients at once: the
// reader resumes where it stopped, so the service stays responsive and the
// heads are answered. The CPU it took is printed, not judged.
TEST(ServerAttack, HeadsSentAByteAtATimeAreRead) {
    TempDir dir;
    Process p(dir.path, {}, 2048 * kMiB);
    ASSERT_GT(p.port(), 0);
    std::string head = "GET /privacy HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 98; ++i) head += "X-Filler-" + std::to_string(i) + ": " + std::string(600, 'f') + "\r\n";
    head += "\r\n";
    const double cpu_before = p.cpu_seconds();
    constexpr int kSenders = 4;
    std::vector<std::unique_ptr<RawConnection>> senders;
    for (int i = 0; i < kSenders; ++i) senders.push_back(std::make_unique<RawConnection>(p.port()));
    for (std::size_t at = 0; at < head.size(); ++at) {
        for (auto& c : senders) ASSERT_TRUE(c->send(std::string_view(head).substr(at, 1)));
        if (at == head.size() / 2) expect_normal_client_served(p.port());
    }
    for (auto& c : senders) EXPECT_EQ(status_of(c->read_answer(20s)), 200);
    std::printf("CPU of %d heads of %zu bytes sent a byte at a time: %.3f s\n", kSenders, head.size(),
                p.cpu_seconds() - cpu_before);
    EXPECT_TRUE(p.alive());
}

// An allocation that fails inside a request (a test seam makes every request
// for one path fail so) fails that request alone: 503 with Retry-After, and
// the service goes on serving.
TEST(ServerAttack, AFailedAllocationFailsOnlyItsRequest) {
    TempDir dir;
    Process p(dir.path, {}, 2048 * kMiB, "/api/invites");
    ASSERT_GT(p.port(), 0);
    for (int i = 0; i < 3; ++i) {
        RawConnection c(p.port());
        c.send("GET /api/invites HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string answer = c.read_answer(10s);
        EXPECT_EQ(status_of(answer), 503) << answer;
        EXPECT_NE(answer.find("\r\nRetry-After: "), std::string::npos);
    }
    expect_normal_client_served(p.port());
    EXPECT_TRUE(p.alive());
}

// A user whose lists are large: 5,000 organisations and 5,000 notifications.
// Clients that ask for them again and again keep every worker busy, and the
// static page, answered on the event loops, is served meanwhile: no loop
// answers anything sized by the user's data.
TEST(ServerAttack, LargeListsRunOnWorkersAndLeaveTheLoopsFree) {
    TempDir dir;
    Process p(dir.path, {}, 2048 * kMiB);
    ASSERT_GT(p.port(), 0);
    const std::string token = signup(p.port(), "ann");
    ASSERT_FALSE(token.empty());
    const std::string excerpt(1000, 'x');
    run_sql(dir.path / "tavrello-cloud.sqlite3",
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
            "INSERT INTO orgs (id, name, created_at) SELECT i, 'Org ' || i, '2026-01-01T00:00:00.000Z' FROM n; "
            "INSERT INTO org_members SELECT id, (SELECT id FROM users), 'owner' FROM orgs; "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
            "INSERT INTO notifications (user_id, kind, board_id, card_id, card_label, excerpt, created_at) "
            "SELECT (SELECT id FROM users), 'mention', 'b1', 'c' || i, 'TV-' || i, '" + excerpt +
                "', '2026-01-01T00:00:00.000Z' FROM n;");
    constexpr int kClients = 16, kEach = 8;
    const std::string ask = "Host: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawConnection>(p.port()));
        std::string requests;
        for (int k = 0; k < kEach; ++k)
            requests += (k % 2 == 0 ? "GET /api/me HTTP/1.1\r\n" : "GET /api/notifications HTTP/1.1\r\n") + ask;
        ASSERT_TRUE(clients.back()->send(requests));
    }
    RawConnection page(p.port(), kNormalClient);
    page.send("GET /privacy HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_of(page.read_answer(10s)), 200);
    // Each client reads its own answers as they come, as clients do: one
    // left unread while the others are read would be closed for moving less
    // than the floor of the send rate.
    std::atomic<int> answered = 0;
    std::vector<std::thread> readers;
    for (auto& c : clients)
        readers.emplace_back([&answered, &c] {
            for (int k = 0; k < kEach; ++k) answered += status_of(c->read_answer(60s)) == 200 ? 1 : 0;
        });
    for (auto& r : readers) r.join();
    EXPECT_EQ(answered.load(), kClients * kEach);
    EXPECT_TRUE(p.alive());
    if (!kSanitized) {
        EXPECT_LT(p.peak_memory(), 512 * kMiB);
    }
}

// SIGTERM while requests are queued for the only worker, one body is half
// sent and a connection idles: every request is answered, then the service
// ends with 0.
TEST(ServerAttack, SigtermAnswersEveryRequestInFlight) {
    TempDir dir;
    Process p(dir.path, {"--threads", "1", "--grace", "30"}, 2048 * kMiB);
    ASSERT_GT(p.port(), 0);
    constexpr int kSignups = 6;
    std::vector<std::unique_ptr<RawConnection>> signups;
    for (int i = 0; i < kSignups; ++i) {
        const std::string body = R"({"name":"u","email":"u)" + std::to_string(i) +
                                 R"(@example.com","password":"correct horse"})";
        signups.push_back(std::make_unique<RawConnection>(p.port()));
        ASSERT_TRUE(signups.back()->send("POST /api/auth/signup HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                         "application/json\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body));
    }
    const std::string half = R"({"name":"h","email":"half@example.com","password":"correct horse"})";
    RawConnection partial(p.port());
    partial.send("POST /api/auth/signup HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(half.size()) +
                 "\r\n\r\n" + half.substr(0, 10));
    RawConnection idle(p.port());
    idle.send("GET /api/me HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(status_of(idle.read_answer()), 401);

    ::kill(p.pid(), SIGTERM);
    // The idle connection is closed once the service drains; what is sent
    // after that still completes a request that had begun.
    EXPECT_TRUE(idle.closed_within(10s));
    partial.send(half.substr(10));
    for (auto& c : signups) {
        const std::string answer = c->read_answer(20s);
        EXPECT_EQ(status_of(answer), 201) << answer.substr(0, 200);
    }
    // Answered after the signal: the connection ends with it.
    const std::string last = partial.read_answer(20s);
    EXPECT_EQ(status_of(last), 201) << last.substr(0, 200);
    EXPECT_NE(last.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_EQ(p.exit_within(20s), 0);
}

// A request that never completes is closed once the grace time is over.
TEST(ServerAttack, SigtermClosesWhatRemainsAfterTheGrace) {
    TempDir dir;
    Process p(dir.path, {"--grace", "1"}, 2048 * kMiB);
    ASSERT_GT(p.port(), 0);
    RawConnection stuck(p.port());
    stuck.send("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{");
    RawConnection check(p.port());
    check.send("GET /api/me HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(status_of(check.read_answer()), 401);  // both connections are taken
    ::kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.exit_within(20s), 0);
    EXPECT_TRUE(stuck.closed_within(1s));
}

// Clients of an attack, each on a thread of its own, doing one round
// (a request and its answer) after another until the crowd ends.
class Crowd {
public:
    Crowd(int members, std::function<void(int member)> round) : rounds_(static_cast<std::size_t>(members)) {
        for (int i = 0; i < members; ++i)
            threads_.emplace_back([this, i, round] {
                while (!stop_) {
                    round(i);
                    ++rounds_[static_cast<std::size_t>(i)];
                }
            });
    }
    ~Crowd() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    // Whether every member has finished a round within `limit`: the attack
    // is under way.
    bool under_way(std::chrono::milliseconds limit) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (std::all_of(rounds_.begin(), rounds_.end(), [](const auto& n) { return n.load() > 0; })) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::atomic<int>> rounds_;
    std::vector<std::thread> threads_;
};

// The body of an answer as JSON (null when it is none).
json body_of(const std::string& answer) {
    const auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? json() : json::parse(answer.substr(at + 4), nullptr, false);
}

// A normal client signed in as `token` with a board of 100 KB of its own,
// as the desktop program is: its quick read (GET /api/me) and a save of its
// board (PUT), each timed as the median of three.
class NormalClient {
public:
    NormalClient(int port, std::string token) : port_(port), token_(std::move(token)) {
        json data = board_data("mine", "Mine");
        data["future_member"] = std::string(100 * 1024, 'x');
        board_ = data.dump();
        std::chrono::milliseconds took{};
        created_ = normal_post(port_, token_, "/api/boards", R"({"id":"mine","data":)" + board_ + "}", took) == 201;
    }
    bool ready() const { return created_; }

    struct Figures {
        std::chrono::milliseconds me, put;
    };
    Figures figures() {
        Figures f{};
        f.me = median_of_three([&] {
            return timed([&] {
                RawConnection c(port_, kNormalClient);
                c.send("GET /api/me HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token_ + "\r\n\r\n");
                EXPECT_EQ(status_of(c.read_answer(30s)), 200);
            });
        });
        f.put = median_of_three([&] { return timed([&] { save(); }); });
        return f;
    }
    // The figures under an attack against `quiet`, the figures without it.
    void expect_not_crowded_out(const Figures& quiet) {
        const Figures attacked = figures();
        {
            SCOPED_TRACE("GET /api/me");
            expect_not_held_up(attacked.me, quiet.me);
        }
        SCOPED_TRACE("PUT of 100 KB");
        expect_not_held_up(attacked.put, quiet.put);
    }

private:
    void save() {
        const std::string body = R"({"base_version":)" + std::to_string(version_) + R"(,"data":)" + board_ + "}";
        RawConnection c(port_, kNormalClient);
        c.send("PUT /api/boards/mine HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token_ +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body);
        const std::string answer = c.read_answer(60s);
        ASSERT_EQ(status_of(answer), 200) << answer.substr(0, 300);
        version_ = body_of(answer)["board"]["version"].get<int>();
    }
    int port_;
    std::string token_;
    std::string board_;
    bool created_ = false;
    int version_ = 1;
};

// Sessions of one account: its sign-up's token and `more` sign-ins'.
std::vector<std::string> sessions_of(int port, const std::string& name, int more) {
    std::vector<std::string> tokens{signup(port, name)};
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20);
    const std::string body = R"({"email":")" + name + R"(@example.com","password":"correct horse"})";
    for (int i = 0; i < more; ++i) {
        auto answer = client.Post("/api/auth/login", body, "application/json");
        tokens.push_back(answer && answer->status == 200 ? json::parse(answer->body)["token"].get<std::string>() : "");
    }
    return tokens;
}

// One account with 16 sessions uploads again and again, from one address,
// small gzip bodies that unpack to 3 MiB each: one account runs at most a
// quarter of the workers and holds its share of the bodies' memory
// (unpacked and read), so another client's quick read and save are served
// about as soon as without it.
TEST(ServerAttack, OneAccountsSixteenSessionsOfPackedUploadsCrowdOutNoOne) {
    TempDir dir;
    Process p(dir.path, {}, 3072 * kMiB);
    ASSERT_GT(p.port(), 0);
    NormalClient bob(p.port(), signup(p.port(), "bob"));
    ASSERT_TRUE(bob.ready());
    const auto quiet = bob.figures();
    const std::vector<std::string> tokens = sessions_of(p.port(), "ann", 15);
    for (const auto& token : tokens) ASSERT_FALSE(token.empty());
    httplib::Client ann("127.0.0.1", p.port());
    ann.set_default_headers({{"Authorization", "Bearer " + tokens[0]}});
    ASSERT_EQ(ann.Post("/api/boards", R"({"id":"c","data":)" + board_data("c", "C").dump() + "}", "application/json")
                  ->status,
              201);
    // A stale save of a board of 3 MiB: unpacked, read and answered 409.
    json data = board_data("c", "C");
    data["future_member"] = std::string(3 * kMiB, 'x');
    const std::string packed = gzip_compress(R"({"base_version":-1,"data":)" + data.dump() + "}");
    data = json();
    Crowd crowd(static_cast<int>(tokens.size()), [&](int i) {
        RawConnection c(p.port());
        c.send("PUT /api/boards/c HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + tokens[static_cast<std::size_t>(i)] +
               "\r\nContent-Encoding: gzip\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(packed.size()) + "\r\n\r\n" + packed);
        (void)c.read_answer(60s);
    });
    ASSERT_TRUE(crowd.under_way(120s));
    bob.expect_not_crowded_out(quiet);
    EXPECT_TRUE(p.alive());
}

// What the heap may hold beyond what the budgets count: the free memory it
// keeps before giving it back (32 MiB) and what the allocator cannot give
// back.
constexpr std::size_t kHeapSlack = 48 * kMiB;

// 16 addresses each leave 48 downloads of a 6 MiB image unread: together
// they hold at most the anonymous quarter of the budget of answers (128
// MiB), each download counted as what it holds (a window), so the service's
// memory grows by no more than that, and a signed-in client's reads of its
// own large board are never refused meanwhile.
TEST(ServerAttack, UnreadImagesOfManyAddressesLeaveSignedInReadsServed) {
    TempDir dir;
    Process p(dir.path, {}, 3072 * kMiB);
    ASSERT_GT(p.port(), 0);
    const std::string ann = signup_with_board(p.port(), "ann", "b1");
    ASSERT_FALSE(ann.empty());
    const std::string path = upload_image(p.port(), ann, "b1");
    ASSERT_FALSE(path.empty());
    // The signed-in client's board is larger than a small answer: its read
    // takes from the budget of answers.
    const std::string bob = signup(p.port(), "bob");
    ASSERT_FALSE(bob.empty());
    json data = board_data("mine", "Mine");
    data["future_member"] = std::string(kMiB, 'x');
    std::chrono::milliseconds took{};
    ASSERT_EQ(normal_post(p.port(), bob, "/api/boards", R"({"id":"mine","data":)" + data.dump() + "}", took), 201);
    const auto read_board = [&] {
        RawConnection c(p.port(), kNormalClient);
        c.send("GET /api/boards/mine HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + bob + "\r\n\r\n");
        return status_of(c.read_answer(30s));
    };
    ASSERT_EQ(read_board(), 200);
    const std::size_t before = p.memory();

    constexpr int kAddresses = 16, kEach = 48;
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int a = 0; a < kAddresses; ++a) {
        const std::string source = "127.0.5." + std::to_string(10 + a);
        for (int i = 0; i < kEach; ++i) {
            stalled.push_back(std::make_unique<RawConnection>(p.port(), source.c_str(), 16 << 10));
            ASSERT_TRUE(stalled.back()->send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        }
    }
    for (auto& c : stalled) EXPECT_TRUE(c->readable_within(30s));  // each answer has begun, or was refused
    for (int i = 0; i < 10; ++i) EXPECT_EQ(read_board(), 200) << i;
    EXPECT_TRUE(p.alive());
    if (!kSanitized) {
        EXPECT_TRUE(p.memory_within(before + 128 * kMiB + kHeapSlack, 10s))
            << "before: " << before << ", now: " << p.memory();
    }
}

// One account's 8 sessions save boards of 4 MiB of text that does not pack,
// each its own board, again and again: the account runs at most a quarter
// of the workers and holds its share of the bodies' memory, so another
// client's save and quick read are served about as soon as without it.
TEST(ServerAttack, OneAccountsIncompressibleWritesCrowdOutNoOne) {
    TempDir dir;
    Process p(dir.path, {}, 3072 * kMiB);
    ASSERT_GT(p.port(), 0);
    NormalClient bob(p.port(), signup(p.port(), "bob"));
    ASSERT_TRUE(bob.ready());
    const auto quiet = bob.figures();
    const std::vector<std::string> tokens = sessions_of(p.port(), "ann", 7);
    for (const auto& token : tokens) ASSERT_FALSE(token.empty());
    // Letters of a 64-letter alphabet in no order: they pack to about three
    // quarters.
    std::string noise(4 * kMiB, ' ');
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::uint64_t seed = 1;
    for (char& c : noise) c = kAlphabet[(seed = seed * 6364136223846793005u + 1442695040888963407u) >> 58];
    std::vector<std::string> boards;
    std::vector<int> versions(tokens.size(), 1);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string id = "w" + std::to_string(i);
        std::chrono::milliseconds took{};
        ASSERT_EQ(normal_post(p.port(), tokens[0], "/api/boards",
                              R"({"id":")" + id + R"(","data":)" + board_data(id, "W").dump() + "}", took),
                  201);
        json data = board_data(id, "W");
        data["future_member"] = noise;
        boards.push_back(data.dump());
    }
    Crowd crowd(static_cast<int>(tokens.size()), [&](int member) {
        const auto i = static_cast<std::size_t>(member);
        const std::string body = R"({"base_version":)" + std::to_string(versions[i]) + R"(,"data":)" + boards[i] + "}";
        RawConnection c(p.port());
        c.send("PUT /api/boards/w" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
               tokens[i] + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body);
        const json answer = body_of(c.read_answer(60s));
        if (answer.contains("board")) versions[i] = answer["board"]["version"].get<int>();
    });
    ASSERT_TRUE(crowd.under_way(120s));
    bob.expect_not_crowded_out(quiet);
    EXPECT_TRUE(p.alive());
}

}  // namespace
}  // namespace tv::server::testing
