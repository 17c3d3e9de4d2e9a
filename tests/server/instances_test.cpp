// Several instances on one PostgreSQL database, as behind a load balancer:
// any instance answers any request, concurrent writers through different
// instances lose no update, and what one instance counts against a client
// the others see. Skipped on SQLite, whose file one process serves.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <exception>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "server/storage/database.hpp"

namespace tv::server::testing {
namespace {

// Skips the calling test unless the harness runs on PostgreSQL. GTEST_SKIP returns from the
// enclosing function, so the macro must come first in a test body. The do/while(false) wrapper
// makes it a single statement that takes a trailing semicolon.
#define TV_POSTGRESQL_ONLY()                                                             \
    do {                                                                                 \
        if (!on_postgresql()) GTEST_SKIP() << "several instances share a PostgreSQL database"; \
    } while (false)

// A second instance on the database of `first`.
std::unique_ptr<TestService> beside(const TestService& first) {
    // Only the database URL is set in the configuration callback, so both instances read and write
    // the same rows.
    return std::make_unique<TestService>([&](Config& c) { c.database_url = first.database_url(); });
}

// Three boards get two writers each, one writer on each instance. Each writer loops a GET of the
// current version and a conditional PUT until it has kPuts accepted writes. A lost update would
// leave a board's version below the count of acknowledged writes.
TEST(ServerInstances, WritersSpreadOverTwoInstancesLoseNoUpdate) {
    TV_POSTGRESQL_ONLY();
    TestService a;
    auto b = beside(a);
    auto ann = a.signup("ann");  // a session made on one instance is good on the other
    // 3 boards × 2 writers gives 6 threads, each needing 8 accepted PUTs, so each board should end
    // with 16 applied writes.
    constexpr int kBoards = 3, kWritersPerBoard = 2, kPuts = 8;
    for (int i = 0; i < kBoards; ++i) a.create_board(ann, "b" + std::to_string(i));
    // Two threads increment each board's counter at once, hence the atomics. The {} initializer
    // starts them at zero.
    std::array<std::atomic<int>, kBoards> applied{};
    std::vector<std::thread> writers;
    for (int w = 0; w < kBoards * kWritersPerBoard; ++w)
        writers.emplace_back([&, w] {
            // With 3 boards, writers 0 and 3 share board 0. Writer 0 is even and goes to a, writer
            // 3 is odd and goes to b. Boards 1 and 2 split between the instances the same way.
            TestService& s = w % 2 == 0 ? a : *b;  // each board's writers on both instances
            const int board = w % kBoards;
            const std::string path = "/api/boards/b" + std::to_string(board);
            // tries caps a writer at 400 attempts, so a writer that keeps losing the race stops,
            // and the count check after join then fails.
            for (int done = 0, tries = 0; done < kPuts && tries < 50 * kPuts; ++tries) {
                // The version read here becomes base_version. If the other writer lands a write
                // before the PUT, the PUT is stale.
                auto got = s.call("GET", path, std::nullopt, ann.token);
                ASSERT_EQ(got.status, 200) << got.raw;
                auto put = s.call("PUT", path,
                                  json{{"data", board_data("b" + std::to_string(board), "writer " + std::to_string(w))},
                                       {"base_version", got.body["board"]["version"]}},
                                  ann.token);
                // Only a 200 counts toward kPuts. A 409 means the base was stale, and the loop
                // rereads and retries.
                if (put.status == 200) {
                    ++applied[static_cast<std::size_t>(board)];
                    ++done;
                } else {
                    // Any status other than 409 fails. ASSERT in a thread's lambda returns only
                    // from that lambda, ending this writer but not the others.
                    ASSERT_EQ(put.status, 409) << put.raw;
                }
            }
        });
    for (auto& w : writers) w.join();
    for (int i = 0; i < kBoards; ++i) {
        const std::string path = "/api/boards/b" + std::to_string(i);
        // A board falls short of 16 only when one of its writers ran out of tries.
        EXPECT_EQ(applied[static_cast<std::size_t>(i)], kWritersPerBoard * kPuts);
        // Every acknowledged write made one version: none overwrote another.
        EXPECT_EQ(a.call("GET", path, std::nullopt, ann.token).body["board"]["version"], 1 + applied[static_cast<std::size_t>(i)]);
        // Reading the same version through b shows both instances see one shared state.
        EXPECT_EQ(b->call("GET", path, std::nullopt, ann.token).body["board"]["version"], 1 + applied[static_cast<std::size_t>(i)]);
    }
}

// Four services start on four threads against one empty schema, so their schema creation runs at
// the same time.
TEST(ServerInstances, InstancesStartedTogetherOnANewDatabaseMakeItsSchemaOnce) {
    TV_POSTGRESQL_ONLY();
    // An empty schema on the test database, so every instance below finds no tables yet.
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
                // The exception is caught inside the thread, because one escaping a std::thread's
                // function calls std::terminate. Its message is kept for the assertion below.
                failures[static_cast<std::size_t>(i)] = e.what();
            }
        });
    for (auto& t : starting) t.join();
    // A null entry means that constructor threw; the saved message is printed.
    for (int i = 0; i < kInstances; ++i) ASSERT_TRUE(started[static_cast<std::size_t>(i)]) << failures[static_cast<std::size_t>(i)];
    auto ann = started[0]->signup("ann");
    // A session made through the first instance is accepted by all four, so they share one set of
    // tables.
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
    // Ten refused attempts, all through a.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(login(a, "wrong password"), 401);
    // The attempt count was recorded through a, yet b refuses even the right password.
    EXPECT_EQ(login(*b, "correct horse"), 429);
    EXPECT_EQ(login(a, "correct horse"), 429);
    // Both instances see the wait end.
    a.clock.advance(std::chrono::minutes(16));
    // Each instance has its own test clock, so both are moved past the wait.
    b->clock.advance(std::chrono::minutes(16));
    EXPECT_EQ(login(*b, "correct horse"), 200);
}

// The database of `s` from outside the service: what another instance's
// write transaction holds, and what the rows say.
std::unique_ptr<sql::Pool> outside(const TestService& s) {
    // A pool of its own on the service's database URL, bypassing the service. A failure to open
    // throws, stopping the test with the message.
    auto pool = sql::open_postgres(s.database_url());
    if (!pool.ok()) throw std::runtime_error(pool.message());
    return std::move(pool).value();
}

// Returns the first column of the first row, or -1 when acquiring, preparing or stepping fails.
// Callers therefore compare with > 0 or with bounds.
std::int64_t single_integer(sql::Pool& pool, const char* query) {
    auto lease = pool.acquire();
    if (!lease.ok()) return -1;
    auto stmt = (*lease)->prepare(query);
    if (!stmt.ok() || !stmt->step().ok()) return -1;
    return stmt->integer(0);
}

// Until a writer of the database waits for a lock another holds.
bool writer_waits(sql::Pool& pool) {
    // Polls up to 1000 times, 10 ms apart, about 10 s in all, for an advisory lock request that is
    // not yet granted.
    for (int i = 0; i < 1000; ++i) {
        if (single_integer(pool, "SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted") > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ServerInstances, WritesOfDifferentBoardsRunAtOnceAndABoardsWritesOneAfterAnother) {
    TV_POSTGRESQL_ONLY();
    TestService a;
    auto b = beside(a);
    auto ann = a.signup("ann");
    a.create_board(ann, "one");
    a.create_board(ann, "two");
    // The base must equal the board's current version: 1 after creation, 2 after one accepted PUT.
    auto put = [&](TestService& s, const char* board, int base) {
        return s.call("PUT", std::string("/api/boards/") + board,
                      json{{"data", board_data(board, "Base " + std::to_string(base))}, {"base_version", base}},
                      ann.token)
            .status;
    };
    auto pool = outside(a);
    {
        // Another instance is writing board one.
        auto lease = pool->acquire();
        ASSERT_TRUE(lease.ok());
        // Holds board one's write from outside until commit. The lease must outlive the
        // transaction.
        auto writing_one = sql::WriteTransaction::begin_board(*lease, "one");
        ASSERT_TRUE(writing_one.ok());
        // b's PUT of board one runs on its own thread because it is expected to block until the
        // commit below.
        auto waiting = std::async(std::launch::async, [&] { return put(*b, "one", 1); });
        // Confirms the PUT really waits on the lock. Otherwise the timeout check below could pass
        // only because the request had not started.
        ASSERT_TRUE(writer_waits(*pool));
        EXPECT_EQ(put(a, "two", 1), 200);  // another board's write goes through meanwhile
        // A zero-length wait that times out shows board one's PUT is still held after board two's
        // write went through.
        EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        ASSERT_TRUE(writing_one->commit().ok());
        EXPECT_EQ(waiting.get(), 200);
    }
    {
        // A write of the database as a whole holds every board's writes.
        auto lease = pool->acquire();
        ASSERT_TRUE(lease.ok());
        auto writing_all = sql::WriteTransaction::begin(*lease);
        ASSERT_TRUE(writing_all.ok());
        // Board two is at version 2 after the earlier PUT, so base 2 is current.
        auto waiting = std::async(std::launch::async, [&] { return put(a, "two", 2); });
        ASSERT_TRUE(writer_waits(*pool));
        ASSERT_TRUE(writing_all->commit().ok());
        EXPECT_EQ(waiting.get(), 200);
    }
    {
        // And the other way: a write of the database as a whole waits for a
        // board's write under way on another instance.
        auto lease = pool->acquire();
        ASSERT_TRUE(lease.ok());
        auto writing_one = sql::WriteTransaction::begin_board(*lease, "one");
        ASSERT_TRUE(writing_one.ok());
        auto whole = std::async(std::launch::async, [&] {
            // An ownership change is the whole-database write here. It waits behind board one's
            // write, held from outside.
            return b->call("PATCH", "/api/boards/two/owner", json{{"org_id", nullptr}}, ann.token).status;
        });
        ASSERT_TRUE(writer_waits(*pool));
        EXPECT_EQ(whole.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        ASSERT_TRUE(writing_one->commit().ok());
        EXPECT_EQ(whole.get(), 200);
    }
    // Board one has its creation plus one PUT, so version 2.
    EXPECT_EQ(b->call("GET", "/api/boards/one", std::nullopt, ann.token).body["board"]["version"], 2);
    // Board two has its creation plus two PUTs, so version 3; the owner change did not add a
    // version.
    EXPECT_EQ(b->call("GET", "/api/boards/two", std::nullopt, ann.token).body["board"]["version"], 3);
}

// Six boards of one account share a 16 KiB room, and the writes are spread over two instances. The
// room must hold across instances, so the stored total may not exceed it.
TEST(ServerInstances, BoardsOfOneAccountGrowingAtOnceOnTwoInstancesStayInsideItsRoom) {
    TV_POSTGRESQL_ONLY();
    constexpr std::uint64_t kRoom = 16 * 1024;
    // The same limit is applied to both instances.
    auto room = [](Config& c) { c.max_storage = kRoom; };
    TestService a(room);
    auto b = std::make_unique<TestService>([&](Config& c) {
        room(c);
        c.database_url = a.database_url();
    });
    auto ann = a.signup("ann");
    constexpr int kBoards = 6;
    for (int i = 0; i < kBoards; ++i) a.create_board(ann, "g" + std::to_string(i));
    // Each board grows to about a third of the room: not all of them fit.
    std::atomic<int> accepted = 0, refused = 0;
    // Every writer spins on `go` and starts together when it flips, so the writes overlap as much
    // as possible.
    std::atomic<bool> go = false;
    std::vector<std::thread> writers;
    for (int i = 0; i < kBoards; ++i)
        writers.emplace_back([&, i] {
            const std::string id = "g" + std::to_string(i);
            // The body is built before the wait, so only the request itself runs after `go`.
            const json body = {{"data", noisy_board(id, 110)}, {"base_version", 1}};
            while (!go) std::this_thread::yield();
            const int status = (i % 2 == 0 ? a : *b).call("PUT", "/api/boards/" + id, body, ann.token).status;
            if (status == 200) ++accepted;
            // Any other status counts as neither, which the sum check below catches.
            if (status == 413) ++refused;
        });
    go = true;
    for (auto& w : writers) w.join();
    EXPECT_GE(accepted, 1);
    EXPECT_GE(refused, 1);
    EXPECT_EQ(accepted + refused, kBoards);
    auto pool = outside(a);
    // Sums stored lengths straight from the boards table, independent of any totals the service
    // keeps.
    const std::int64_t stored = single_integer(*pool, "SELECT SUM(length(data)) FROM boards");
    EXPECT_GT(stored, 0);
    EXPECT_LE(stored, static_cast<std::int64_t>(kRoom));
}

}  // namespace
}  // namespace tv::server::testing
