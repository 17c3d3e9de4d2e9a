// The PostgreSQL engine: its connections, statements and advisory locks; the
// schema is schema.hpp's.
#include "server/storage/postgres_engine.hpp"

#include "server/storage/schema.hpp"

#include <cstdio>

namespace tv::server::sql {

namespace {

// The advisory locks, each of the schema the connection uses (services on
// separate schemas of one database do not wait for each other): one for
// schema upgrades; the database's write lock, held alone by a write of the
// database and shared by the others; one per board; one per room's
// quota. A board's lock is taken only once the database's is held (the
// subquery runs first), so the order of database.hpp holds in one round
// trip. Two boards whose names hash alike share a lock, which only makes
// one wait for the other.
constexpr const char* kLockSchema = "SELECT pg_advisory_lock(74345201, hashtext(current_schema()))";
constexpr const char* kUnlockSchema = "SELECT pg_advisory_unlock(74345201, hashtext(current_schema()))";
constexpr const char* kLockWrites = "SELECT pg_advisory_xact_lock(74345202, hashtext(current_schema()))";
constexpr const char* kTryLockWrites = "SELECT pg_try_advisory_xact_lock(74345202, hashtext(current_schema()))";
constexpr const char* kShareWrites = "SELECT pg_advisory_xact_lock_shared(74345202, hashtext(current_schema()))";
constexpr const char* kTryShareWrites =
    "SELECT pg_try_advisory_xact_lock_shared(74345202, hashtext(current_schema()))";
constexpr const char* kLockBoard =
    "SELECT pg_advisory_xact_lock(74345203, hashtext(current_schema() || '/' || $1)) "
    "FROM (SELECT pg_advisory_xact_lock_shared(74345202, hashtext(current_schema())) OFFSET 0) AS database_lock";
constexpr const char* kLockRoom =
    "SELECT pg_advisory_xact_lock(74345204, hashtext(current_schema() || '/' || CAST($1 AS TEXT)))";

Result<std::int64_t> schema_version(pg::Connection& conn) {
    auto table = conn.query("SELECT to_regclass('schema_version') IS NOT NULL");
    if (!table.ok()) return make_error("cannot read the schema's version");
    if (table->integer(0, 0) == 0) return std::int64_t{0};
    auto version = conn.query("SELECT MAX(version) FROM schema_version");
    if (!version.ok()) return make_error("cannot read the schema's version");
    return version->integer(0, 0);
}

Result<Done> bring_schema_up_to_date(pg::Connection& conn) {
    std::int64_t version = TV_TRY(schema_version(conn));
    if (version > kSchemaVersion) return make_error("the database was written by a newer version of the service");
    if (version == kSchemaVersion) return Done{};
    auto tx = pg::Transaction::begin(conn);
    if (!tx.ok()) return make_error("cannot create the schema");
    if (version == 0) {
        if (!conn.exec(create_schema(Engine::Postgres)).ok()) return make_error("cannot create the schema");
        version = kSchemaVersion;
    }
    for (auto from = static_cast<int>(version); from < kSchemaVersion; ++from) {
        const auto step = upgrade_step(Engine::Postgres, from);
        if (!step) return make_error("the database's version " + std::to_string(from) + " cannot be upgraded");
        if (!conn.exec(*step).ok())
            return make_error("cannot upgrade the schema from version " + std::to_string(from));
    }
    if (!tx->commit().ok()) return make_error("cannot upgrade the schema");
    return Done{};
}

}  // namespace

std::string postgres_parameters(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    bool quoted = false;
    for (char c : sql) {
        if (c == '\'') quoted = !quoted;
        out += (c == '?' && !quoted) ? '$' : c;
    }
    return out;
}

Outcome<bool> PgStatement::step() {
    if (!rows_) {
        rows_.emplace(TV_TRY(conn_->conn_->query(sql_.c_str(), params_)));
        if (rows_->changed_rows()) conn_->changes_ = rows_->affected();
        row_ = -1;
    }
    ++row_;
    decoded_.assign(decoded_.size(), std::nullopt);
    return row_ < rows_->count();
}

void PgStatement::reset() {
    rows_.reset();
    params_.clear();
    row_ = -1;
    decoded_.clear();
}

std::string_view PgStatement::view(int column) const {
    if (!rows_->is_bytea(column)) return rows_->view(row_, column);
    if (decoded_.size() <= static_cast<std::size_t>(column)) decoded_.resize(static_cast<std::size_t>(column) + 1);
    auto& slot = decoded_[static_cast<std::size_t>(column)];
    if (!slot) slot = rows_->blob(row_, column);
    return *slot;
}

Outcome<Statement> PgConnection::prepare(const char* sql) {
    auto found = cache_.find(sql);
    if (found == cache_.end())
        found = cache_.emplace(sql, std::make_unique<PgStatement>(*this, postgres_parameters(sql))).first;
    return Statement(found->second.get());
}

bool PgConnection::in_transaction() const {
    return PQtransactionStatus(conn_->raw()) != PQTRANS_IDLE;
}

Result<std::unique_ptr<PgPool>> PgPool::open(const std::string& url) {
    auto conn = TV_TRY(pg::Connection::open(url));
    // Instances started together: one creates or upgrades the schema while
    // the others wait, then find it done.
    if (!conn->query(kLockSchema).ok()) return make_error("cannot lock the schema");
    auto upgraded = bring_schema_up_to_date(*conn);
    (void)conn->query(kUnlockSchema);
    TV_TRY(std::move(upgraded));
    auto pool = std::make_unique<PgPool>(url);
    pool->keep_idle(std::make_unique<PgConnection>(std::move(conn)));
    return pool;
}

Result<std::unique_ptr<Connection>> PgPool::connect() {
    auto conn = TV_TRY(pg::Connection::open(url_));
    return std::unique_ptr<Connection>(std::make_unique<PgConnection>(std::move(conn)));
}

Outcome<bool> PgPool::begin_write(Connection& conn, WriterLock&, WriteScope scope, std::string_view board,
                                  bool wait) {
    auto& pg = static_cast<PgConnection&>(conn).raw();
    TV_TRY(pg.exec("BEGIN"));
    pg::Params params;
    const char* lock = nullptr;
    switch (scope) {
        case WriteScope::Database: lock = wait ? kLockWrites : kTryLockWrites; break;
        case WriteScope::OwnRows: lock = wait ? kShareWrites : kTryShareWrites; break;
        case WriteScope::Board:
            lock = kLockBoard;  // waits: a board's writers queue in turn
            wait = true;
            params.add(board);
            break;
    }
    auto locked = pg.query(lock, params);
    if (!locked.ok() || (!wait && locked->integer(0, 0) == 0)) {
        (void)pg.exec("ROLLBACK");
        if (!locked.ok()) return std::move(locked).error();
        return false;
    }
    return true;
}

Status PgPool::lock_room(Connection& conn, std::int64_t room) {
    TV_TRY(static_cast<PgConnection&>(conn).raw().query(kLockRoom, pg::Params().add(room)));
    return done();
}

Status PgPool::begin_read(Connection& conn) {
    return conn.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
}

Result<std::unique_ptr<Pool>> open_postgres(const std::string& url) {
    auto pool = TV_TRY(PgPool::open(url));
    return std::unique_ptr<Pool>(std::move(pool));
}

}  // namespace tv::server::sql
