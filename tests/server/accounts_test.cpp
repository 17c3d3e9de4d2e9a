// Accounts under abuse: the sign-up limit per client address and the bounded
// queue of password hashes.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "server/api/store.hpp"
#include "support/temp_dir.hpp"

namespace tv::server::testing {
namespace {

// A request sent from the loopback address `from` (any of 127.0.0.0/8): the
// raw answer, head and body.
std::string post_from(int port, const std::string& from, const std::string& path, const json& body) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        std::string text = body.dump();
        std::string request = "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                              "Content-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
                              "\r\n\r\n" + text;
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

json signup_body(const std::string& name) {
    return {{"name", name}, {"email", name + "@example.com"}, {"password", "correct horse"}};
}

TEST(ServerAccounts, TenSignUpsPerClientAddressAndHourWhetherTheAddressWasFreeOrTaken) {
    TestService s([](Config& c) { c.signups_per_hour = Config{}.signups_per_hour; });
    auto signup_from = [&](const char* from, const std::string& name) {
        return post_from(s.port(), from, "/api/auth/signup", signup_body(name));
    };
    for (int i = 0; i < 10; ++i) ASSERT_EQ(status_of(signup_from("127.0.0.2", "a" + std::to_string(i))), 201);
    std::string refused = signup_from("127.0.0.2", "eleven");
    EXPECT_EQ(status_of(refused), 429) << refused;
    json body = json::parse(refused.substr(refused.find("\r\n\r\n") + 4));
    EXPECT_EQ(body["code"], "too_many_attempts");
    EXPECT_NE(body["error"].get<std::string>().find("Try again"), std::string::npos);

    // Another address has its own count, and a sign-up for an address that
    // has an account counts as one made: probing addresses is limited too.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(status_of(signup_from("127.0.0.3", "a" + std::to_string(i))), 409) << i;
    EXPECT_EQ(status_of(signup_from("127.0.0.3", "b0")), 429);
    // A sign-up refused for its fields is not counted.
    EXPECT_EQ(status_of(post_from(s.port(), "127.0.0.4", "/api/auth/signup",
                                  json{{"name", "c"}, {"email", "no-at-sign"}, {"password", "correct horse"}})),
              400);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(status_of(signup_from("127.0.0.4", "c" + std::to_string(i))), 201) << i;

    s.clock.advance(std::chrono::minutes(61));
    EXPECT_EQ(status_of(signup_from("127.0.0.2", "later")), 201);
    EXPECT_EQ(status_of(signup_from("127.0.0.3", "a0")), 409);
}

// Peak memory of this process so far, in bytes.
std::size_t peak_memory() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    std::size_t kib = 0;
    while (std::fgets(line, sizeof(line), f) != nullptr)
        if (std::sscanf(line, "VmHWM: %zu kB", &kib) == 1) break;
    std::fclose(f);
    return kib * 1024;
}

TEST(ServerAccounts, HashesAtOnceAreBoundedAndTheRestAreToldToComeBack) {
    // Real Argon2id costs (64 MiB each) on two threads with two more waiting.
    TestService s([](Config& c) {
        c.password_cost = PasswordCost::interactive();
        c.hash_threads = 2;
        c.hash_queue = 2;
        c.threads = 64;
    });
    const std::size_t before = peak_memory();
    std::mutex mutex;
    std::map<int, int> statuses;
    std::atomic<int> without_retry_after{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 64; ++i)
        clients.emplace_back([&, i] {
            // Unknown addresses: each is checked against the dummy hash.
            std::string answer = post_from(s.port(), "127.0.0.1", "/api/auth/login",
                                           json{{"email", "nobody" + std::to_string(i) + "@example.com"},
                                                {"password", "correct horse"}});
            int status = status_of(answer);
            if (status == 503 && answer.find("Retry-After: ") == std::string::npos) ++without_retry_after;
            std::lock_guard lock(mutex);
            ++statuses[status];
        });
    for (auto& c : clients) c.join();
    EXPECT_GT(statuses[503], 0);
    EXPECT_GE(statuses[401], 4);
    EXPECT_EQ(statuses[401] + statuses[503], 64) << "no other answer, never a 500";
    EXPECT_EQ(without_retry_after, 0);
    // Unbounded, 64 hashes at once would take 4 GiB; two at a time take 128 MiB.
    if (before > 0) {
        EXPECT_LT(peak_memory() - before, std::size_t{512} << 20);
    }
}

TEST(ServerAccounts, AddressesThatFoldToOneAreOneAccount) {
    TestService s;
    auto ann = s.signup("ann");
    // Fullwidth letters and at sign, a Kelvin sign for k, sharp s for ss.
    auto kim = s.call("POST", "/api/auth/signup",
                      json{{"name", "Kim"}, {"email", "\u212Aim.Stra\u00dfe@Example.com"}, {"password", "correct horse"}});
    ASSERT_EQ(kim.status, 201) << kim.raw;
    EXPECT_EQ(kim.body["user"]["email"], "kim.strasse@example.com");
    for (const std::string look_alike :
         {"\uff21\uff2e\uff2e\uff20example.com", "ANN@EXAMPLE.COM", "kim.STRASSE@example.com", "KIM.strasse@example.com"}) {
        auto r = s.call("POST", "/api/auth/signup", json{{"name", "X"}, {"email", look_alike}, {"password", "correct horse"}});
        EXPECT_EQ(r.status, 409) << look_alike << " " << r.raw;
        EXPECT_EQ(r.body["code"], "email_taken");
    }
    auto in = s.call("POST", "/api/auth/login",
                     json{{"email", "\uff41\uff4e\uff4e@example.com"}, {"password", "correct horse"}});
    ASSERT_EQ(in.status, 200) << in.raw;
    EXPECT_EQ(in.body["user"]["id"], ann.id);
}

TEST(ServerAccounts, StoredAddressesAreFoldedOnceAndCollisionsKept) {
    TV_SQLITE_ONLY();
    tv::testing::TempDir dir;
    {
        TestService before([&](Config& c) { c.data_dir = dir.path; });
        before.signup("one");
        before.signup("two");
    }
    // Rows as an older service stored them, lower-cased in ASCII only; one
    // folds to an address nobody has, two fold to one.
    run_sql(dir.path / "tavrello-cloud.sqlite3",
            "UPDATE users SET email = 'stra\u00dfe@example.com' WHERE name = 'one';"
            "INSERT INTO users (email, name, password_hash, created_at) "
            "SELECT 'strasse@example.com', 'Three', password_hash, created_at FROM users WHERE name = 'one';"
            "UPDATE users SET email = '\u212Aay@example.com' WHERE name = 'two';"
            "DELETE FROM done_once;");
    TestService s([&](Config& c) { c.data_dir = dir.path; });
    auto login = [&](const std::string& email) {
        return s.call("POST", "/api/auth/login", json{{"email", email}, {"password", "correct horse"}});
    };
    auto kay = login("kay@example.com");
    ASSERT_EQ(kay.status, 200) << kay.raw;
    EXPECT_EQ(kay.body["user"]["name"], "two");
    EXPECT_EQ(login("strasse@example.com").body["user"]["name"], "Three") << "both colliding accounts kept";
    auto taken = s.call("POST", "/api/auth/signup", json{{"name", "X"}, {"email", "STRASSE@example.com"}, {"password", "correct horse"}});
    EXPECT_EQ(taken.status, 409);
}

}  // namespace
}  // namespace tv::server::testing
