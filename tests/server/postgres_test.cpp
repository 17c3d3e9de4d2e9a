// The libpq layer against a real PostgreSQL: values keep their bytes both
// ways, a failing statement answers 503 and leaves the connection usable, and
// a transaction commits only when told. Skipped when the run names no
// database (the SQLite run of the suite).
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "harness.hpp"
#include "server/storage/postgres.hpp"

namespace tv::server {
namespace {

// Each test gets a fresh scratch schema holding table t and a connection to it; the whole fixture
// is skipped when the run names no database.
class Postgres : public ::testing::Test {
protected:
    void SetUp() override {
        auto url = testing::test_database_url();
        // GTEST_SKIP in SetUp also skips the test body, so conn_ is never used unset.
        if (!url) GTEST_SKIP() << "no PostgreSQL for this run";
        schema_ = std::make_unique<testing::ScratchSchema>(*url);
        conn_ = open();
        ASSERT_TRUE(conn_->exec("CREATE TABLE t (id BIGINT PRIMARY KEY, name TEXT, data BYTEA)").ok());
    }

    // Opens another connection to the same schema; on failure it records a failed expectation and
    // returns null.
    std::unique_ptr<pg::Connection> open() {
        auto conn = pg::Connection::open(schema_->url());
        EXPECT_TRUE(conn.ok()) << (conn.ok() ? "" : conn.message());
        return conn.ok() ? std::move(conn).value() : nullptr;
    }

    // Returns -1 on a failed query, a value COUNT(*) never gives, so the comparing expectation
    // fails too.
    std::int64_t count(pg::Connection& conn) {
        auto rows = conn.query("SELECT COUNT(*) FROM t");
        EXPECT_TRUE(rows.ok());
        return rows.ok() ? rows->integer(0, 0) : -1;
    }

    std::unique_ptr<testing::ScratchSchema> schema_;
    std::unique_ptr<pg::Connection> conn_;
};

TEST_F(Postgres, ValuesKeepTheirBytesBothWays) {
    // every_byte holds each value 0 to 255 once, NUL included, so the round trip only passes if
    // add_blob sends it as binary and blob reads it back whole.
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    // The lowest int64 tests the sign and all 19 digits in both directions.
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    const char* insert = "INSERT INTO t (id, name, data) VALUES ($1, $2, $3)";
    ASSERT_TRUE(conn_->query(insert, pg::Params().add(lowest).add("Zoë ✓").add_blob(every_byte)).ok());
    // Row 7 stores NULL for both name and data.
    ASSERT_TRUE(conn_->query(insert, pg::Params().add(std::int64_t{7}).add_null().add_null()).ok());

    auto rows = conn_->query("SELECT id, name, data FROM t ORDER BY id");
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->count(), 2);
    EXPECT_EQ(rows->integer(0, 0), lowest);
    EXPECT_EQ(rows->text(0, 1), "Zoë ✓");
    EXPECT_EQ(rows->blob(0, 2), every_byte);
    // The opt_ readers give nullopt for NULL, while blob on NULL gives an empty string.
    EXPECT_EQ(rows->opt_text(1, 1), std::nullopt);
    EXPECT_EQ(rows->opt_integer(1, 2), std::nullopt);
    EXPECT_EQ(rows->blob(1, 2), "");

    // Both rows have id >= lowest, so affected is 2.
    auto updated = conn_->query("UPDATE t SET name = $1 WHERE id >= $2", pg::Params().add("x").add(lowest));
    ASSERT_TRUE(updated.ok());
    EXPECT_EQ(updated->affected(), 2);
}

TEST_F(Postgres, AFailedStatementIsA503AndTheConnectionGoesOn) {
    const char* insert = "INSERT INTO t (id) VALUES ($1)";
    ASSERT_TRUE(conn_->query(insert, pg::Params().add(std::int64_t{1})).ok());
    // Id 1 is already present, so this insert breaks the primary key.
    auto again = conn_->query(insert, pg::Params().add(std::int64_t{1}));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().status, 503);
    EXPECT_EQ(conn_->last_state(), "23505");  // unique_violation
    EXPECT_TRUE(conn_->healthy());
    // A statement that succeeds resets last_state to empty, as the next check shows.
    EXPECT_TRUE(conn_->query(insert, pg::Params().add(std::int64_t{2})).ok());
    EXPECT_EQ(conn_->last_state(), "");
    EXPECT_EQ(count(*conn_), 2);
}

TEST_F(Postgres, ATransactionCommitsOnlyWhenTold) {
    const char* insert = "INSERT INTO t (id) VALUES ($1)";
    // other sees only committed rows, so it tells whether the insert is visible outside the
    // transaction.
    auto other = open();
    {
        // tx keeps conn_ inside a transaction until commit is called or tx leaves scope.
        auto tx = pg::Transaction::begin(*conn_);
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(conn_->query(insert, pg::Params().add(std::int64_t{1})).ok());
        EXPECT_EQ(count(*other), 0);  // not seen before the commit
    }
    EXPECT_EQ(count(*conn_), 0);  // dropped: rolled back
    {
        auto tx = pg::Transaction::begin(*conn_);
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(conn_->query(insert, pg::Params().add(std::int64_t{2})).ok());
        ASSERT_TRUE(tx->commit().ok());
    }
    EXPECT_EQ(count(*other), 1);
}

TEST(PostgresOpen, AnUnreachableServerIsAMessage) {
    // Nothing normally listens on port 1 of loopback, and connect_timeout bounds the wait. open is
    // expected to fail with a message of its own wording.
    auto conn = pg::Connection::open("postgresql://nobody@127.0.0.1:1/none?connect_timeout=5");
    ASSERT_FALSE(conn.ok());
    EXPECT_NE(conn.message().find("cannot connect to the database"), std::string::npos);
}

}  // namespace
}  // namespace tv::server
