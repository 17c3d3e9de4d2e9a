// The throttle's counts in the database: a key at its limit is refused
// without a write transaction, so a flood of attempts past it never waits
// for, or holds, the write lock that others' writes need.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>

#include "harness.hpp"
#include "server/api/throttle.hpp"
#include "server/waiting.hpp"
#include "support/temp_dir.hpp"

namespace tv::server::testing {
namespace {

using namespace std::chrono_literals;

// Counts the waits of write transactions: each begins with a wait for the
// write lock, and on SQLite ends with one for the disk, which the pool tells
// its observer of.
class WriteCounter final : public WaitObserver {
public:
    void waiting() override { ++begun; }
    void done_waiting() override {}
    std::atomic<int> begun{0};
};

TEST(ServerThrottle, AKeyAtItsLimitIsRefusedWithoutAWriteTransaction) {
    tv::testing::TempDir dir;
    std::optional<ScratchSchema> schema;
    auto opened = on_postgresql() ? (schema.emplace(*test_database_url()), sql::open_postgres(schema->url()))
                                  : sql::open_sqlite((dir.path / "db.sqlite3").string(), 1 << 20);
    ASSERT_TRUE(opened.ok()) << opened.message();
    sql::Pool& pool = **opened;
    WriteCounter writes;
    pool.observe_waits(&writes);
    const Throttle throttle{"login", 15min};
    const SysTime now{std::chrono::hours(24 * 365 * 55)};
    auto take = [&](std::initializer_list<Throttle::Limit> limits, SysTime at) {
        auto lease = pool.acquire();
        EXPECT_TRUE(lease.ok());
        auto taken = throttle.take(*lease, limits, at);
        EXPECT_TRUE(taken.ok());
        return taken.ok() && taken->has_value();
    };
    EXPECT_TRUE(take({{"ann", 3}}, now));
    const int each = writes.begun.load();  // the waits of one write
    ASSERT_GT(each, 0);
    for (int i = 1; i < 3; ++i) EXPECT_TRUE(take({{"ann", 3}}, now)) << i;
    EXPECT_EQ(writes.begun.load(), 3 * each) << "each counted attempt is written";

    EXPECT_FALSE(take({{"ann", 3}}, now));
    EXPECT_FALSE(take({{"address", 100}, {"ann", 3}}, now)) << "one key at its limit refuses them all";
    EXPECT_EQ(writes.begun.load(), 3 * each) << "a refused attempt takes no write lock";

    EXPECT_TRUE(take({{"bob", 3}}, now)) << "another key is counted as before";
    EXPECT_TRUE(take({{"ann", 3}}, now + 16min)) << "past the window";
    EXPECT_EQ(writes.begun.load(), 5 * each);
    pool.observe_waits(nullptr);
}

}  // namespace
}  // namespace tv::server::testing
