// One schema: both engines make the declared tables in a new database and
// bring an older one to the same tables and version; the upgrade marks
// sessions never used since with their creation; a one-time step of the
// database runs once however its starts interleave.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "harness.hpp"
#include "server/checks/email_fold.hpp"
#include "server/storage/postgres.hpp"
#include "server/storage/schema.hpp"
#include "support/temp_dir.hpp"

namespace tv::server::testing {
namespace {

using tv::testing::TempDir;
using sql::Engine;

// (table, column) -> the first word of its type, lower-cased.
using Columns = std::map<std::pair<std::string, std::string>, std::string>;

// Keeps the text before the first space and lower-cases it, so "INTEGER NOT NULL" becomes
// "integer". Each char is cast to unsigned char because std::tolower is undefined for negative
// values.
std::string type_word(std::string type) {
    type = type.substr(0, type.find(' '));
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

// The expected columns for one engine: every table sql::tables() places in that engine, with each
// column's type as that engine declares it.
Columns declared(Engine engine) {
    Columns columns;
    for (const auto& table : sql::tables())
        if (table.in(engine))
            for (const auto& column : table.columns) columns[{table.name, column.name}] = type_word(column.in(engine));
    return columns;
}

Columns sqlite_columns(const std::filesystem::path& file) {
    Columns columns;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT m.name, p.name, p.type FROM sqlite_schema m JOIN pragma_table_info(m.name) p "
                                 "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%'",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        columns[{reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                 reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))}] =
            type_word(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return columns;
}

// Throws on failure, since a value-returning helper cannot use ASSERT. The exception then fails
// the test that called it.
std::unique_ptr<pg::Connection> pg_open(const std::string& url) {
    auto conn = pg::Connection::open(url);
    if (!conn.ok()) throw std::runtime_error(conn.message());
    return std::move(conn).value();
}

// Limited to current_schema() so that only the scratch schema's tables are read, not those of
// other schemas in the same database.
Columns postgres_columns(const std::string& url) {
    Columns columns;
    auto conn = pg_open(url);
    auto rows = conn->query(
        "SELECT table_name, column_name, data_type FROM information_schema.columns WHERE table_schema = current_schema()");
    EXPECT_TRUE(rows.ok());
    // The loop is guarded by rows.ok(), so a failed query gives an empty map, which then fails the
    // comparison.
    for (int i = 0; rows.ok() && i < rows->count(); ++i)
        columns[{rows->text(i, 0), rows->text(i, 1)}] = type_word(rows->text(i, 2));
    return columns;
}

// Reads a SQL fixture from the source tree. A missing file yields empty text, which is flagged
// here.
std::string fixture(const char* name) {
    std::ifstream in(std::filesystem::path(TAVRELLO_SOURCE_DIR) / "tests" / "server" / "fixtures" / name);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// A session token and the hash the database keeps of it.
struct Token {
    std::string text;
    std::string hash_hex;
};
// Draws 32 random bytes and writes them as 64 hex digits for the bearer token. It also hashes them
// to 32 bytes with crypto_generichash and keeps that hash in hex, ready for a blob literal. The
// 65-char buffer holds 64 digits plus the terminating NUL and is reused for both.
Token make_token() {
    std::array<unsigned char, 32> raw{}, hash{};
    randombytes_buf(raw.data(), raw.size());
    crypto_generichash(hash.data(), hash.size(), raw.data(), raw.size(), nullptr, 0);
    std::array<char, 65> hex{};
    Token token;
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    token.text = hex.data();
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
    token.hash_hex = hex.data();
    return token;
}

// An account with two sessions of the older form (never used since the
// mark of use came: 0), made in January and in November 2024; the test
// clock reads mid-December 2024.
std::string old_sessions(Engine engine, const Token& january, const Token& november) {
    // A blob literal in each engine's syntax: X'..' for SQLite, '\x..'::bytea for PostgreSQL.
    auto blob = [&](const Token& t) {
        return engine == Engine::Sqlite ? "X'" + t.hash_hex + "'" : "'\\x" + t.hash_hex + "'::bytea";
    };
    return "INSERT INTO users (id, email, name, password_hash, created_at) "
           "VALUES (1, 'ann@example.com', 'Ann', 'x', '2024-01-02T10:00:00.000Z'); "
           "INSERT INTO sessions (token_hash, user_id, device, created_at, last_used_ms) VALUES (" +
           blob(january) + ", 1, 'pc', '2024-01-02T10:00:00.000Z', 0), (" + blob(november) +
           ", 1, 'pc', '2024-11-01T10:00:00.000Z', 0);";
}

TEST(ServerSchema, BothEnginesMakeTheDeclaredTablesNewAndFromTheirOldestSchema) {
    TempDir dir;
    {
        // The inner scope closes the pool before sqlite_columns opens the file itself.
        auto pool = sql::open_sqlite((dir.path / "new.sqlite3").string(), 1 << 20);
        ASSERT_TRUE(pool.ok()) << pool.message();
    }
    EXPECT_EQ(sqlite_columns(dir.path / "new.sqlite3"), declared(Engine::Sqlite));
    EXPECT_EQ(query_integer(dir.path / "new.sqlite3", "PRAGMA user_version"), sql::kSchemaVersion);
    // Builds a database at schema 4 from the fixture; opening it with open_sqlite must then
    // upgrade it.
    run_sql(dir.path / "old.sqlite3", fixture("sqlite-schema-4.sql"));
    {
        auto pool = sql::open_sqlite((dir.path / "old.sqlite3").string(), 1 << 20);
        ASSERT_TRUE(pool.ok()) << pool.message();
    }
    EXPECT_EQ(sqlite_columns(dir.path / "old.sqlite3"), declared(Engine::Sqlite));
    EXPECT_EQ(query_integer(dir.path / "old.sqlite3", "PRAGMA user_version"), sql::kSchemaVersion);

    // The tables both engines have are declared with the same columns.
    Columns both_sqlite, both_postgres;
    // Only keys are compared, with types blanked. Columns SQLite declares that PostgreSQL also has
    // must be exactly the columns of the tables declared for both engines, so neither engine can
    // add a column to a shared table.
    for (const auto& [key, type] : declared(Engine::Sqlite))
        if (declared(Engine::Postgres).contains(key)) both_sqlite[key] = "";
    for (const auto& table : sql::tables())
        if (table.engines == sql::Engines::Both)
            for (const auto& column : table.columns) both_postgres[{table.name, column.name}] = "";
    EXPECT_EQ(both_sqlite, both_postgres);

    const auto url = test_database_url();
    // Everything from here on needs a PostgreSQL server.
    if (!url) GTEST_SKIP() << "no PostgreSQL for this run";
    // Two scratch schemas, one created new and one upgraded from the schema-4 fixture.
    ScratchSchema fresh(*url), old(*url);
    ASSERT_TRUE(sql::open_postgres(fresh.url()).ok());
    EXPECT_EQ(postgres_columns(fresh.url()), declared(Engine::Postgres));
    ASSERT_TRUE(pg_open(old.url())->exec(fixture("postgres-schema-4.sql")).ok());
    auto upgraded = sql::open_postgres(old.url());
    ASSERT_TRUE(upgraded.ok()) << upgraded.message();
    EXPECT_EQ(postgres_columns(old.url()), declared(Engine::Postgres));
    for (const auto& schema : {&fresh, &old}) {
        // PostgreSQL records its version in the schema_version table, where SQLite uses
        // user_version.
        auto rows = pg_open(schema->url())->query("SELECT MAX(version) FROM schema_version");
        ASSERT_TRUE(rows.ok());
        EXPECT_EQ(rows->integer(0, 0), sql::kSchemaVersion);
    }
}

TEST(ServerSchema, SessionsNeverUsedSinceTheMarkOfUseCameAreDatedFromTheirCreation) {
    const Token january = make_token(), november = make_token();
    TempDir dir;
    std::optional<ScratchSchema> schema;
    // The fixture goes to whichever engine this run uses. The SQLite file name is the one the
    // service opens in data_dir.
    if (on_postgresql()) {
        schema.emplace(*test_database_url());
        ASSERT_TRUE(pg_open(schema->url())
                        ->exec(fixture("postgres-schema-4.sql") + old_sessions(Engine::Postgres, january, november))
                        .ok());
    } else {
        run_sql(dir.path / "tavrello-cloud.sqlite3",
                fixture("sqlite-schema-4.sql") + old_sessions(Engine::Sqlite, january, november));
    }
    TestService s([&](Config& c) {
        c.data_dir = dir.path;
        if (schema) c.database_url = schema->url();
    });
    auto me = [&](const Token& t) { return s.call("GET", "/api/me", std::nullopt, t.text).status; };
    // The January session, dated from its creation, is more than 90 days old on the test clock and
    // is refused. The November one passes, and that use dates it anew.
    EXPECT_EQ(me(january), 401) << "unused for more than 90 days";
    EXPECT_EQ(me(november), 200);
    // 91 days past that use is beyond the 90-day limit.
    s.clock.advance(std::chrono::hours(24 * 91));
    EXPECT_EQ(me(november), 401) << "90 days from its use above";
}

// Accounts of an older database whose addresses fold to one (a sharp s and
// "ss"; a Kelvin sign and "k"), as that service stored them, each with a
// pending invite to a board and to an organisation of the owner's; their
// password is "correct horse".
std::string colliding_accounts(Engine engine) {
    // One hash, at libsodium's lowest cost, is shared by all five accounts.
    std::array<char, crypto_pwhash_STRBYTES> hash{};
    const std::string password = "correct horse";
    EXPECT_EQ(crypto_pwhash_str(hash.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                                crypto_pwhash_MEMLIMIT_MIN),
              0);
    std::string sql;
    // Inserted in this order, so the tests below expect ids 1 for the owner through 5.
    for (const std::string email : {"owner@example.com", "stra\u00dfe@example.com", "strasse@example.com",
                                    "\u212Aelvin@example.com", "kelvin@example.com"})
        sql += "INSERT INTO users (email, name, password_hash, created_at) VALUES ('" + email + "', '" + email +
               "', '" + hash.data() + "', '2024-01-02T10:00:00.000Z'); ";
    const std::string owner = "(SELECT id FROM users WHERE email = 'owner@example.com')";
    // One board and one organisation of the owner's. Each of the four other accounts gets a
    // pending invite to both, at the address stored for it.
    sql += "INSERT INTO orgs (name, created_at) VALUES ('Org', '2024-01-02T10:00:00.000Z'); "
           "INSERT INTO org_members (org_id, user_id, role) SELECT id, " + owner + ", 'owner' FROM orgs; "
           "INSERT INTO boards (id, name, owner_id, created_by, version, created_at, updated_at, data_gzip, data) "
           "VALUES ('b1', 'Plans', " + owner + ", " + owner + ", 1, '2024-01-02T10:00:00.000Z', "
           "'2024-01-02T10:00:00.000Z', 0, " + (engine == Engine::Sqlite ? "'{}'" : "CAST('{}' AS BYTEA)") + "); "
           "INSERT INTO invites (board_id, email, role, invited_by, invited_at) "
           "SELECT 'b1', email, 'viewer', " + owner + ", '2024-01-03T10:00:00.000Z' FROM users "
           "WHERE email <> 'owner@example.com' ORDER BY users.id; "
           "INSERT INTO invites (org_id, email, role, invited_by, invited_at) "
           "SELECT (SELECT id FROM orgs), email, 'member', " + owner + ", '2024-01-03T10:00:00.000Z' FROM users "
           "WHERE email <> 'owner@example.com' ORDER BY users.id;";
    return sql;
}

// After the upgrade each account of a pair signs in with its own address and
// password, sees and accepts only the invites to its own address, and an
// invite sent to its address later is its own too; the start-up names the
// pairs.
TEST(ServerSchema, AccountsWhoseAddressesFoldToOneKeepTheirOwnInvitesAndSignIns) {
    TempDir dir;
    std::optional<ScratchSchema> schema;
    if (on_postgresql()) {
        schema.emplace(*test_database_url());
        ASSERT_TRUE(
            pg_open(schema->url())->exec(fixture("postgres-schema-4.sql") + colliding_accounts(Engine::Postgres)).ok());
    } else {
        run_sql(dir.path / "tavrello-cloud.sqlite3",
                fixture("sqlite-schema-4.sql") + colliding_accounts(Engine::Sqlite));
    }
    ::testing::internal::CaptureStderr();
    // Held in an optional so the service starts while stderr is being captured and then outlives
    // the capture.
    std::optional<TestService> started;
    started.emplace([&](Config& c) {
        c.data_dir = dir.path;
        if (schema) c.database_url = schema->url();
    });
    const std::string said = ::testing::internal::GetCapturedStderr();
    TestService& s = *started;
    // Start-up must name each colliding pair with both addresses and account ids.
    for (const std::string pair : {"stra\u00dfe@example.com (account 2) strasse@example.com (account 3)",
                                   "\u212Aelvin@example.com (account 4) kelvin@example.com (account 5)"})
        EXPECT_NE(said.find(pair), std::string::npos) << said;

    struct Invitee {
        std::string email;
        std::int64_t id;
        std::string token{};
    };
    std::vector<Invitee> invitees = {{"stra\u00dfe@example.com", 2},
                                     {"strasse@example.com", 3},
                                     {"\u212Aelvin@example.com", 4},
                                     {"kelvin@example.com", 5}};
    auto login = [&](const std::string& email) {
        return s.call("POST", "/api/auth/login", json{{"email", email}, {"password", "correct horse"}});
    };
    // Each account signs in with its own address and gets back its own id and that exact, unfolded
    // address.
    for (Invitee& who : invitees) {
        SCOPED_TRACE(who.email);
        auto in = login(who.email);
        ASSERT_EQ(in.status, 200) << in.raw;
        EXPECT_EQ(in.body["user"]["id"], who.id);
        EXPECT_EQ(in.body["user"]["email"], who.email);
        who.token = in.body["token"];
    }
    auto owner = login("owner@example.com");
    ASSERT_EQ(owner.status, 200) << owner.raw;
    const std::string owner_token = owner.body["token"];
    s.create_board(Account{1, owner_token, "owner@example.com", "Owner"}, "b2");
    // New invites are sent after the upgrade to each exact address.
    for (const Invitee& who : invitees) {
        auto shared = s.call("POST", "/api/boards/b2/access", json{{"email", who.email}, {"role", "editor"}},
                             owner_token);
        ASSERT_EQ(shared.status, 200) << shared.raw;
    }

    // Each sees three invites to its own address, and no other's.
    std::map<std::int64_t, std::int64_t> invitee_of;  // invite id -> account id
    // Each list must be exactly the old board invite, the old organisation invite and the new
    // board invite, in that order. invitee_of fails if any invite is listed for two accounts.
    for (const Invitee& who : invitees) {
        SCOPED_TRACE(who.email);
        auto listed = s.call("GET", "/api/invites", std::nullopt, who.token);
        ASSERT_EQ(listed.status, 200) << listed.raw;
        std::vector<std::string> seen;
        for (const auto& invite : listed.body["invites"]) {
            seen.push_back(invite["kind"] == "org" ? "org" : invite["board_id"].get<std::string>());
            EXPECT_FALSE(invitee_of.contains(invite["id"])) << "listed for two accounts: " << invite.dump();
            invitee_of[invite["id"]] = who.id;
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"b1", "org", "b2"}));
    }
    // An invite is accepted by its own account alone.
    for (const auto& [invite, id] : invitee_of) {
        const auto path = "/api/invites/" + std::to_string(invite) + "/accept";
        for (const Invitee& who : invitees) {
            if (who.id != id) {
                EXPECT_EQ(s.call("POST", path, json::object(), who.token).status, 404) << path;
            }
        }
        const auto own = std::find_if(invitees.begin(), invitees.end(), [&](const Invitee& w) { return w.id == id; });
        EXPECT_EQ(s.call("POST", path, json::object(), own->token).status, 200) << path;
    }
    // The accepted b2 invites grant access to that board.
    for (const Invitee& who : invitees)
        EXPECT_EQ(s.call("GET", "/api/boards/b2", std::nullopt, who.token).status, 200) << who.email;
}

TEST(ServerSchema, AOneTimeStepDoneByAnotherStartMeanwhileIsNotDoneAgain) {
    TempDir dir;
    std::optional<ScratchSchema> schema;
    // The comma operator creates the scratch schema before open_postgres reads its URL.
    auto opened = on_postgresql() ? (schema.emplace(*test_database_url()), sql::open_postgres(schema->url()))
                                  : sql::open_sqlite((dir.path / "db.sqlite3").string(), 1 << 20);
    ASSERT_TRUE(opened.ok()) << opened.message();
    sql::Pool& pool = **opened;
    // The first start found the step not done; the second does it whole
    // before the first takes the write lock.
    bool other_done = false;
    // The callback runs after the first call has found the step not done. Inside it a second call
    // does the whole step, and the first must then succeed without redoing it.
    const Status first = fold_stored_emails(pool, [&] { other_done = fold_stored_emails(pool).ok(); });
    EXPECT_TRUE(other_done);
    EXPECT_TRUE(first.ok()) << (first.ok() ? "" : first.error().message);
    auto lease = pool.acquire();
    ASSERT_TRUE(lease.ok());
    auto count = (*lease)->prepare("SELECT COUNT(*) FROM done_once");
    ASSERT_TRUE(count.ok() && count->step().ok());
    // Exactly one row marks the step as done.
    EXPECT_EQ(count->integer(0), 1);
}

}  // namespace
}  // namespace tv::server::testing
