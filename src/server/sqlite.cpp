// The SQLite engine and the schema of the service's database in SQLite.
#include "server/sqlite.hpp"

#include <algorithm>
#include <cstdio>

namespace tv::server::sql {

namespace {

// The schema of version 4, as a new database starts; kUpgrades then brings it,
// as it brings an older one, to kSchemaVersion. E-mail addresses are stored lower-cased; times are RFC 3339
// texts, which sort in time order; ids of boards are the clients'. A board's
// `data` is its JSON text, or when `data_gzip` is 1 that text as one gzip
// member (a blob).
constexpr const char* kSchema = R"sql(
CREATE TABLE users (
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    created_at TEXT NOT NULL,
    is_admin INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE sessions (
    token_hash BLOB PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    device TEXT NOT NULL,
    created_at TEXT NOT NULL,
    last_used_ms INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
CREATE INDEX sessions_user ON sessions(user_id);
CREATE TABLE orgs (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE org_members (
    org_id INTEGER NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    role TEXT NOT NULL CHECK (role IN ('owner', 'admin', 'editor', 'member', 'viewer')),
    PRIMARY KEY (org_id, user_id)
) WITHOUT ROWID;
CREATE INDEX org_members_user ON org_members(user_id);
CREATE TABLE boards (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    org_id INTEGER REFERENCES orgs(id) ON DELETE CASCADE,
    owner_id INTEGER REFERENCES users(id) ON DELETE CASCADE,
    created_by INTEGER NOT NULL,
    version INTEGER NOT NULL,
    background TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    updated_by INTEGER,
    data_gzip INTEGER NOT NULL DEFAULT 0 CHECK (data_gzip IN (0, 1)),
    -- Last: reading the columns before it never walks its overflow pages.
    data TEXT NOT NULL,
    CHECK ((org_id IS NULL) <> (owner_id IS NULL))
);
CREATE INDEX boards_org ON boards(org_id);
CREATE INDEX boards_owner ON boards(owner_id);
CREATE INDEX boards_creator ON boards(created_by);
CREATE TABLE board_access (
    board_id TEXT NOT NULL REFERENCES boards(id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    role TEXT NOT NULL CHECK (role IN ('editor', 'viewer')),
    PRIMARY KEY (board_id, user_id)
) WITHOUT ROWID;
CREATE INDEX board_access_user ON board_access(user_id);
CREATE TABLE invites (
    id INTEGER PRIMARY KEY,
    board_id TEXT REFERENCES boards(id) ON DELETE CASCADE,
    org_id INTEGER REFERENCES orgs(id) ON DELETE CASCADE,
    email TEXT NOT NULL,
    role TEXT NOT NULL,
    invited_by INTEGER REFERENCES users(id) ON DELETE SET NULL,
    invited_at TEXT NOT NULL,
    CHECK ((board_id IS NULL) <> (org_id IS NULL))
);
CREATE INDEX invites_email ON invites(email);
CREATE INDEX invites_board ON invites(board_id);
CREATE INDEX invites_org ON invites(org_id);
CREATE TABLE notifications (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    actor_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
    board_id TEXT NOT NULL,
    card_id TEXT NOT NULL,
    card_label TEXT NOT NULL,
    excerpt TEXT NOT NULL,
    created_at TEXT NOT NULL,
    set_at TEXT,
    read INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX notifications_user ON notifications(user_id, read);
CREATE TABLE reminders (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    actor_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
    board_id TEXT NOT NULL,
    card_id TEXT NOT NULL,
    card_label TEXT NOT NULL,
    excerpt TEXT NOT NULL,
    set_at TEXT NOT NULL,
    due_at TEXT NOT NULL
);
CREATE INDEX reminders_due ON reminders(user_id, due_at);
CREATE TABLE throttle_events (
    id INTEGER PRIMARY KEY,
    kind TEXT NOT NULL,
    key TEXT NOT NULL,
    at_ms INTEGER NOT NULL
);
CREATE INDEX throttle_events_key ON throttle_events(kind, key, at_ms);
CREATE INDEX throttle_events_age ON throttle_events(kind, at_ms);
PRAGMA user_version = 4;
)sql";
constexpr int kCreatedVersion = 4;

constexpr int kSchemaVersion = 5;

// The step from each older version to the next, by the version it starts
// from. Version 1 stored every board as its JSON text; its rows keep that form
// (data_gzip 0) until they are next written. The added column comes after
// `data`, but a value of 0 or 1 lives in the record's header, so reading it
// still walks no overflow page.
constexpr const char* kUpgrades[] = {
    nullptr,
    "ALTER TABLE boards ADD COLUMN data_gzip INTEGER NOT NULL DEFAULT 0 CHECK (data_gzip IN (0, 1)); "
    "PRAGMA user_version = 2;",
    // Version 3: the administrator flag, when each session was last used (0:
    // not since this version, counted from its next use), and the boards by
    // their creator (whose limits an organization's boards count against).
    "ALTER TABLE users ADD COLUMN is_admin INTEGER NOT NULL DEFAULT 0; "
    "ALTER TABLE sessions ADD COLUMN last_used_ms INTEGER NOT NULL DEFAULT 0; "
    "CREATE INDEX boards_creator ON boards(created_by); "
    "PRAGMA user_version = 3;",
    // Version 4: the throttles' events (throttle.hpp), which were kept in
    // memory before.
    "CREATE TABLE throttle_events (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, key TEXT NOT NULL, "
    "at_ms INTEGER NOT NULL); "
    "CREATE INDEX throttle_events_key ON throttle_events(kind, key, at_ms); "
    "CREATE INDEX throttle_events_age ON throttle_events(kind, at_ms); "
    "PRAGMA user_version = 4;",
    // Version 5: per account, the count and stored bytes of the boards that
    // count against it (quotas.hpp), so that a write checks its limits by
    // reading one row. Counted once here; from then on the triggers keep the
    // table equal to a recount of `boards` in every transaction, cascades
    // included.
    R"sql(CREATE TABLE board_usage (
    user_id INTEGER PRIMARY KEY,
    boards INTEGER NOT NULL,
    bytes INTEGER NOT NULL
);
INSERT INTO board_usage (user_id, boards, bytes)
    SELECT COALESCE(owner_id, created_by), COUNT(*), SUM(length(data)) FROM boards GROUP BY 1;
CREATE TRIGGER board_usage_insert AFTER INSERT ON boards BEGIN
    INSERT INTO board_usage (user_id, boards, bytes) VALUES (COALESCE(NEW.owner_id, NEW.created_by), 1, length(NEW.data))
        ON CONFLICT (user_id) DO UPDATE SET boards = boards + 1, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER board_usage_delete AFTER DELETE ON boards BEGIN
    UPDATE board_usage SET boards = boards - 1, bytes = bytes - length(OLD.data)
        WHERE user_id = COALESCE(OLD.owner_id, OLD.created_by);
END;
CREATE TRIGGER board_usage_update AFTER UPDATE OF data, owner_id, created_by ON boards BEGIN
    UPDATE board_usage SET boards = boards - 1, bytes = bytes - length(OLD.data)
        WHERE user_id = COALESCE(OLD.owner_id, OLD.created_by);
    INSERT INTO board_usage (user_id, boards, bytes) VALUES (COALESCE(NEW.owner_id, NEW.created_by), 1, length(NEW.data))
        ON CONFLICT (user_id) DO UPDATE SET boards = boards + 1, bytes = bytes + excluded.bytes;
END;
PRAGMA user_version = 5;)sql",
};

int configure(sqlite3* db) {
    // FULL: each commit flushes the write-ahead log to disk before it
    // returns, so a write the service has answered survives a power cut
    // (NORMAL would lose the last commits, which the desktop program has
    // dropped from its queue once they were acknowledged). Temporary files in
    // memory: an update of a board fires triggers, so SQLite keeps a journal
    // of the statement (the board's old pages) to undo it alone, which would
    // otherwise spill to a file made and removed for each write.
    return sqlite3_exec(db,
                        "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL; PRAGMA temp_store = MEMORY; "
                        "PRAGMA busy_timeout = 10000; PRAGMA wal_autocheckpoint = 0;",
                        nullptr, nullptr, nullptr);
}

}  // namespace

void SqliteStatement::bind_integer(int index, std::int64_t value) {
    note(sqlite3_bind_int64(stmt_.get(), index, value));
}

void SqliteStatement::bind_text(int index, std::string_view value, bool copy) {
    note(sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(),
                             copy ? SQLITE_TRANSIENT : SQLITE_STATIC, SQLITE_UTF8));
}

void SqliteStatement::bind_blob(int index, std::string_view bytes, bool copy) {
    note(sqlite3_bind_blob64(stmt_.get(), index, bytes.data(), bytes.size(), copy ? SQLITE_TRANSIENT : SQLITE_STATIC));
}

void SqliteStatement::bind_null(int index) { note(sqlite3_bind_null(stmt_.get(), index)); }

Outcome<bool> SqliteStatement::step() {
    if (bind_rc_ != SQLITE_OK) return unavailable();
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    std::fprintf(stderr, "tavrello-cloud: sqlite: %s\n", sqlite3_errstr(rc));
    return unavailable();
}

void SqliteStatement::reset() {
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
    bind_rc_ = SQLITE_OK;
}

bool SqliteStatement::is_null(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }

std::int64_t SqliteStatement::integer(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

std::string_view SqliteStatement::view(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    if (text == nullptr) return {};
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column))};
}

std::string_view SqliteStatement::blob(int column) const {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_.get(), column));
    if (bytes == nullptr) return {};
    return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column))};
}

void prepare_library() {
    static const int done = [] {
        // Refused only once the library is running, when an earlier open came
        // first: the statistics then stay on, which costs speed, not answers.
        return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    }();
    (void)done;
}

Result<std::unique_ptr<SqliteConnection>> SqliteConnection::open(const std::filesystem::path& file) {
    prepare_library();
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    ConnectionHandle db(raw);
    if (rc != SQLITE_OK || configure(db.get()) != SQLITE_OK)
        return make_error(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    return std::make_unique<SqliteConnection>(std::move(db));
}

Outcome<Statement> SqliteConnection::prepare(const char* sql) {
    auto found = cache_.find(sql);
    if (found == cache_.end()) {
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
        StatementHandle stmt(raw);
        if (rc != SQLITE_OK) {
            std::fprintf(stderr, "tavrello-cloud: sqlite prepare: %s\n", sqlite3_errmsg(db_.get()));
            return unavailable();
        }
        found = cache_.emplace(sql, std::make_unique<SqliteStatement>(std::move(stmt))).first;
    }
    return Statement(found->second.get());
}

Outcome<std::uint64_t> SqliteConnection::read_part(const char* table, const char* column, std::int64_t rowid,
                                                   std::uint64_t offset, std::size_t n, std::string& out) {
    sqlite3_blob* blob = nullptr;
    int rc = sqlite3_blob_open(db_.get(), "main", table, column, rowid, 0, &blob);
    std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> owned(blob, sqlite3_blob_close);
    if (rc != SQLITE_OK) {
        if (rc == SQLITE_ERROR) return not_found("Not found.");  // no such row
        std::fprintf(stderr, "tavrello-cloud: sqlite: %s\n", sqlite3_errstr(rc));
        return unavailable();
    }
    const auto size = static_cast<std::uint64_t>(sqlite3_blob_bytes(blob));
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - std::min(offset, size)));
    out.resize(count);
    if (count > 0) {
        rc = sqlite3_blob_read(blob, out.data(), static_cast<int>(count), static_cast<int>(offset));
        if (rc != SQLITE_OK) {
            std::fprintf(stderr, "tavrello-cloud: sqlite: %s\n", sqlite3_errstr(rc));
            return unavailable();
        }
    }
    return size;
}

Status SqliteConnection::exec(const char* sql) {
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "tavrello-cloud: sqlite: %s\n", sqlite3_errmsg(db_.get()));
        return unavailable();
    }
    return done();
}

Result<std::unique_ptr<SqlitePool>> SqlitePool::open(const std::filesystem::path& file, std::uintmax_t wal_limit) {
    auto conn = TV_TRY(SqliteConnection::open(file));
    sqlite3* db = conn->raw();
    auto fail = [&]() { return make_error(sqlite3_errmsg(db)); };
    // A new database gets 32 KiB pages: a board of a megabyte is then some
    // thirty pages to write and to free, not hundreds (an existing database
    // keeps the size it has).
    if (sqlite3_exec(db, "PRAGMA page_size = 32768; PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        return fail();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr) != SQLITE_OK) return fail();
    StatementHandle version_stmt(raw);
    int version = sqlite3_step(version_stmt.get()) == SQLITE_ROW
                      ? sqlite3_column_int(version_stmt.get(), 0)
                      : -1;
    version_stmt.reset();
    if (version < 0) return fail();
    if (version > kSchemaVersion) return make_error("the database was written by a newer version of the service");
    if (version < kSchemaVersion) {
        std::string error;
        auto run = [&](const char* step) {
            if (sqlite3_exec(db, step, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
            error = sqlite3_errmsg(db);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        };
        bool upgraded = run("BEGIN IMMEDIATE");
        if (upgraded && version == 0) {
            upgraded = run(kSchema);
            version = kCreatedVersion;
        }
        for (int from = version; upgraded && from < kSchemaVersion; ++from) upgraded = run(kUpgrades[from]);
        if (upgraded) upgraded = run("COMMIT");
        if (!upgraded) return make_error(error);
    }
    auto checkpoint_conn = TV_TRY(SqliteConnection::open(file));
    auto pool = std::make_unique<SqlitePool>(file, wal_limit);
    pool->keep_idle(std::move(conn));
    pool->checkpointer_ = std::thread(&SqlitePool::run_checkpoints, pool.get(), std::move(checkpoint_conn));
    return pool;
}

SqlitePool::~SqlitePool() {
    {
        std::lock_guard lock(stop_mutex_);
        stopping_ = true;
    }
    stop_signal_.notify_all();
    if (checkpointer_.joinable()) checkpointer_.join();
}

Result<std::unique_ptr<Connection>> SqlitePool::connect() {
    auto conn = TV_TRY(SqliteConnection::open(file_));
    return std::unique_ptr<Connection>(std::move(conn));
}

// Copies committed pages from the WAL into the database file ten times a
// second, so that each step is short. A passive checkpoint never waits, so
// while readers keep using the log, or writers keep adding to it, it can
// neither finish nor start the log over, and the file only grows; once it
// passes the limit, a truncating checkpoint, holding the writer mutex so that
// no commit grows the log meanwhile, copies the little that the passive one
// left, waits for the readers of the moment (new ones read the database file)
// and empties it.
void SqlitePool::run_checkpoints(std::unique_ptr<SqliteConnection> conn) {
    const std::filesystem::path wal = file_.string() + "-wal";
    std::unique_lock lock(stop_mutex_);
    while (!stop_signal_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; })) {
        lock.unlock();
        sqlite3_wal_checkpoint_v2(conn->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        std::error_code ec;
        if (std::filesystem::file_size(wal, ec) > wal_limit_ && !ec) {
            std::lock_guard writer(writer_);
            sqlite3_wal_checkpoint_v2(conn->raw(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        }
        lock.lock();
    }
}

Outcome<bool> SqlitePool::begin_write(Connection& conn, WriterLock& lock, WriteScope, std::string_view, bool wait) {
    WriterLock taken(writer_, std::defer_lock);
    if (wait) taken.lock();
    else if (!taken.try_lock()) return false;
    TV_TRY(conn.exec("BEGIN IMMEDIATE"));
    lock = std::move(taken);
    return true;
}

Status SqlitePool::begin_read(Connection& conn) { return conn.exec("BEGIN"); }

Result<std::unique_ptr<Pool>> open_sqlite(const std::string& file, std::uintmax_t wal_limit) {
    auto pool = TV_TRY(SqlitePool::open(file, wal_limit));
    return std::unique_ptr<Pool>(std::move(pool));
}

}  // namespace tv::server::sql
