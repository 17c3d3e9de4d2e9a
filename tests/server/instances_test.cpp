// Several instances on one PostgreSQL database, as behind a load balancer:
// any instance answers any request, concurrent writers through different
// instances lose no update, and what one instance counts against a client
// the others see. Skipped on SQLite, whose file one process serves.
#include <gtest/gtest.h>

#include <array>
#include <exception>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace tv::server::testing {
namespace {

#define TV_POSTGRESQL_ONLY()                                                             \
    do {                                                                                 \
        if (!on_postgresql()) GTEST_SKIP() << "several instances share a PostgreSQL database"; \
    } while (false)

// A second instance on the database of `first`.
std::unique_ptr<TestService> beside(const TestService& first) {
    return std::make_unique<TestService>([&](Config& c) { c.database_url = first.database_url(); });
}

TEST(ServerInstances, WritersSpreadOverTwoInstancesLoseNoUpdate) {
    TV_POSTGRESQL_ONLY();
    TestService a;
    auto b = beside(a);
    auto ann = a.signup("ann");  // a session made on one instance is good on the other
    constexpr int kBoards = 3, kWritersPerBoard = 2, kPuts = 8;
    for (int i = 0; i < kBoards; ++i) a.create_board(ann, "b" + std::to_string(i));
    std::array<std::atomic<int>, kBoards> applied{};
    std::vector<std::thread> writers;
    for (int w = 0; w < kBoards * kWritersPerBoard; ++w)
        writers.emplace_back([&, w] {
            TestService& s = w % 2 == 0 ? a : *b;  // each board's writers on both instances
            const int board = w % kBoards;
            const std::string path = "/api/boards/b" + std::to_string(board);
            for (int done = 0, tries = 0; done < kPuts && tries < 50 * kPuts; ++tries) {
                auto got = s.call("GET", path, std::nullopt, ann.token);
                ASSERT_EQ(got.status, 200) << got.raw;
                auto put = s.call("PUT", path,
                                  json{{"data", board_data("b" + std::to_string(board), "writer " + std::to_string(w))},
                                       {"base_version", got.body["board"]["version"]}},
                                  ann.token);
                if (put.status == 200) {
                    ++applied[static_cast<std::size_t>(board)];
                    ++done;
                } else {
                    ASSERT_EQ(put.status, 409) << put.raw;
                }
            }
        });
    for (auto& w : writers) w.join();
    for (int i = 0; i < kBoards; ++i) {
        const std::string path = "/api/boards/b" + std::to_string(i);
        EXPECT_EQ(applied[static_cast<std::size_t>(i)], kWritersPerBoard * kPuts);
        // Every acknowledged write made one version: none overwrote another.
        EXPECT_EQ(a.call("GET", path, std::nullopt, ann.token).body["board"]["version"], 1 + applied[static_cast<std::size_t>(i)]);
        EXPECT_EQ(b->call("GET", path, std::nullopt, ann.token).body["board"]["version"], 1 + applied[static_cast<std::size_t>(i)]);
    }
}

TEST(ServerInstances, InstancesStartedTogetherOnANewDatabaseMakeItsSchemaOnce) {
    TV_POSTGRESQL_ONLY();
    ScratchSchema schema(*test_database_url());
    constexpr int kInstances = 4;
    std::array<std::unique_ptr<TestService>, kInstances> started;
    std::array<std::string, kInstances> failures;
    std::vector<std::thread> starting;
    for (int i = 0; i < kInstances; ++i)
        starting.emplace_back([&, i] {
            try {
                started[static_cast<std::size_t>(i)] =
                    std::make_unique<TestService>([&](Config& c) { c.database_url = schema.url(); });
            } catch (const std::exception& e) {
                failures[static_cast<std::size_t>(i)] = e.what();
            }
        });
    for (auto& t : starting) t.join();
    for (int i = 0; i < kInstances; ++i) ASSERT_TRUE(started[static_cast<std::size_t>(i)]) << failures[static_cast<std::size_t>(i)];
    auto ann = started[0]->signup("ann");
    for (auto& s : started) EXPECT_EQ(s->call("GET", "/api/me", std::nullopt, ann.token).status, 200);
}

TEST(ServerInstances, ASignInThrottledOnOneInstanceIsThrottledOnTheOther) {
    TV_POSTGRESQL_ONLY();
    TestService a;
    auto b = beside(a);
    a.signup("ann");
    auto login = [](TestService& s, const char* password) {
        return s.call("POST", "/api/auth/login", json{{"email", "ann@example.com"}, {"password", password}}).status;
    };
    for (int i = 0; i < 10; ++i) ASSERT_EQ(login(a, "wrong password"), 401);
    EXPECT_EQ(login(*b, "correct horse"), 429);
    EXPECT_EQ(login(a, "correct horse"), 429);
    // Both instances see the wait end.
    a.clock.advance(std::chrono::minutes(16));
    b->clock.advance(std::chrono::minutes(16));
    EXPECT_EQ(login(*b, "correct horse"), 200);
}

}  // namespace
}  // namespace tv::server::testing
