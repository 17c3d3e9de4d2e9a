// The SQLite engine: its connections, statements, write lock and checkpoints;
// the schema is schema.hpp's.
#include "server/storage/sqlite.hpp"

#include "server/storage/private_files.hpp"
#include "server/storage/schema.hpp"

#include <algorithm>
#include <cstdio>

namespace tv::server::sql {

namespace {

int configure(sqlite3* db, std::uintmax_t log_limit) {
    // The first commit after the log starts over trims its file back to
    // `log_limit` (run_checkpoints); until then writers overwrite the blocks
    // the file has.
    const std::string limit = "PRAGMA journal_size_limit = " + std::to_string(log_limit) + ";";
    if (sqlite3_exec(db, limit.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return SQLITE_ERROR;
    // NORMAL, and each write transaction's commit flushed by
    // SqlitePool::commit_write before it is acknowledged (a power cut must not
    // lose a write the desktop program has dropped from its queue). Temporary files in
    // memory: an update of a board fires triggers, so SQLite keeps a journal
    // of the statement (the board's old pages) to undo it alone, which would
    // otherwise spill to a file made and removed for each write.
    return sqlite3_exec(db,
                        "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY; "
                        "PRAGMA busy_timeout = 10000; PRAGMA wal_autocheckpoint = 0;",
                        nullptr, nullptr, nullptr);
}

// The file SQLite writes for `db`'s main database (SQLITE_FCNTL_FILE_POINTER)
// or its write-ahead log (SQLITE_FCNTL_JOURNAL_POINTER); null when it is not
// open.
sqlite3_file* file_of(sqlite3* db, int pointer) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", pointer, &file) != SQLITE_OK) return nullptr;
    return file != nullptr && file->pMethods != nullptr ? file : nullptr;
}

// Flushes that file through SQLite's own descriptor, never a descriptor of
// our own: closing one would drop every POSIX lock this process holds on the
// file, SQLite's included, and a log opened by name may be another file than
// the one SQLite writes. `name` is the file's name for the sync observer.
Result<void> flush_through(sqlite3* db, int pointer, const std::filesystem::path& name) {
    auto failed = [&](const char* reason) {
        return make_error("cannot flush " + name.string() + " to disk: " + reason);
    };
    sqlite3_file* file = file_of(db, pointer);
    if (file == nullptr) return failed("it is not open");
    if (const int rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL); rc != SQLITE_OK)
        return failed(sqlite3_errstr(rc));
    note_sync(SyncKind::File, name);
    return success();
}

std::filesystem::path log_name(const std::filesystem::path& file) { return file.string() + "-wal"; }

// The size of the log's file as the connection that opened it sees it; 0
// when it is not open.
std::uintmax_t log_file_size(sqlite3* db) {
    sqlite3_file* log = file_of(db, SQLITE_FCNTL_JOURNAL_POINTER);
    sqlite3_int64 size = 0;
    if (log == nullptr || log->pMethods->xFileSize(log, &size) != SQLITE_OK || size < 0) return 0;
    return static_cast<std::uintmax_t>(size);
}

std::uint64_t page_size(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &raw, nullptr) != SQLITE_OK) return 0;
    StatementHandle stmt(raw);
    return sqlite3_step(stmt.get()) == SQLITE_ROW ? static_cast<std::uint64_t>(sqlite3_column_int64(stmt.get(), 0)) : 0;
}

// What a log of `frames` pages holds: its header, then each page after a
// header of its own.
std::uint64_t log_bytes(int frames, std::uint64_t page) {
    constexpr std::uint64_t kLogHeader = 32;
    constexpr std::uint64_t kFrameHeader = 24;
    return frames > 0 ? kLogHeader + static_cast<std::uint64_t>(frames) * (page + kFrameHeader) : 0;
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

Result<std::unique_ptr<SqliteConnection>> SqliteConnection::open(const std::filesystem::path& file,
                                                                 std::uintmax_t log_limit) {
    prepare_library();
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    ConnectionHandle db(raw);
    if (rc != SQLITE_OK || configure(db.get(), log_limit) != SQLITE_OK)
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
    auto conn = TV_TRY(SqliteConnection::open(file, wal_limit));
    sqlite3* db = conn->raw();
    auto fail = [&]() { return make_error(sqlite3_errmsg(db)); };
    // A new database gets 32 KiB pages: a board of a megabyte is then some
    // thirty pages to write and to free, not hundreds (an existing database
    // keeps the size it has).
    if (sqlite3_exec(db, "PRAGMA page_size = 32768;", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
    sqlite3_stmt* raw = nullptr;
    // Commits are flushed through the log: a file system without the shared
    // memory WAL mode needs is refused, not run without flushes.
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &raw, nullptr) != SQLITE_OK) return fail();
    StatementHandle mode_stmt(raw);
    const bool wal = sqlite3_step(mode_stmt.get()) == SQLITE_ROW &&
                     std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(mode_stmt.get(), 0))) == "wal";
    mode_stmt.reset();
    if (!wal) return make_error("the database cannot run in WAL mode on this file system");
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
        auto run = [&](const std::string& step) {
            if (sqlite3_exec(db, step.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
            error = sqlite3_errmsg(db);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        };
        bool upgraded = run("BEGIN IMMEDIATE");
        if (upgraded && version == 0) {
            upgraded = run(create_schema(Engine::Sqlite));
            version = kSchemaVersion;
        }
        for (int from = version; upgraded && from < kSchemaVersion; ++from) {
            const auto step = upgrade_step(Engine::Sqlite, from);
            if (!step) return make_error("the database's version " + std::to_string(from) + " cannot be upgraded");
            upgraded = run(*step);
        }
        if (upgraded) upgraded = run("COMMIT");
        if (!upgraded) return make_error(error);
    }
    // The log's name and what the set-up wrote are on disk before any write
    // is acknowledged (commit_write flushes only the log's bytes), flushed
    // through this connection's own files (see flush_through).
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    TV_TRY(flush_through(db, SQLITE_FCNTL_JOURNAL_POINTER, log_name(file)));
    TV_TRY(flush_through(db, SQLITE_FCNTL_FILE_POINTER, file));
    TV_TRY(sync_folder(folder));
    auto checkpoint_conn = TV_TRY(SqliteConnection::open(file, wal_limit));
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
    auto conn = TV_TRY(SqliteConnection::open(file_, wal_limit_));
    return std::unique_ptr<Connection>(std::move(conn));
}

// Copies committed pages from the WAL into the database file ten times a
// second, so that each step is short, and keeps the log's file within
// `wal_limit_` without stopping the writers for long:
// - A passive checkpoint never waits. While readers keep using the log, or
//   writers keep adding to it, it can neither finish nor start the log over,
//   so the log only grows.
// - Once the log holds half the limit, a restarting checkpoint, holding the
//   writer mutex so that no commit grows the log meanwhile, copies the little
//   that the passive one left and waits for the readers of the moment (new
//   ones read the database file). The next commit writes from the file's
//   start again, over blocks the file already has, and trims a file grown
//   past the limit back to it (journal_size_limit, see configure).
// - Cutting the file to nothing costs as much as a whole log's blocks (tens
//   of milliseconds for tens of megabytes), so it is done only to a file over
//   the limit that no commit has written to since the last pass.
void SqlitePool::run_checkpoints(std::unique_ptr<SqliteConnection> conn) {
    const std::uint64_t page = page_size(conn->raw());
    std::uint64_t commits_seen = commits();
    std::unique_lock lock(stop_mutex_);
    while (!stop_signal_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; })) {
        lock.unlock();
        checkpoint(*conn, page, commits_seen);
        lock.lock();
    }
}

void SqlitePool::checkpoint(SqliteConnection& conn, std::uint64_t page, std::uint64_t& commits_seen) {
    int frames = 0;
    sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, nullptr);
    const std::uint64_t commits_now = commits();
    const bool idle = commits_now == commits_seen;
    commits_seen = commits_now;
    if (log_bytes(frames, page) > wal_limit_ / 2) {
        std::lock_guard writer(writer_);
        sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    } else if (idle && log_file_size(conn.raw()) > wal_limit_) {
        std::lock_guard writer(writer_);
        sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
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

Status SqlitePool::commit_write(Connection& conn, WriterLock& lock) {
    TV_TRY(conn.exec("COMMIT"));
    std::uint64_t commit = 0;
    {
        std::lock_guard flush(flush_mutex_);
        commit = ++committed_;
    }
    // The next writer goes on while this one waits for the disk.
    if (lock.owns_lock()) lock.unlock();
    return flush_log(static_cast<SqliteConnection&>(conn), commit);
}

std::uint64_t SqlitePool::commits() {
    std::lock_guard lock(flush_mutex_);
    return committed_;
}

Status SqlitePool::flush_log(SqliteConnection& conn, std::uint64_t commit) {
    {
        std::lock_guard covered(flush_mutex_);
        if (flushed_ >= commit) return done();  // a flush begun since took it along
    }
    // A wait for the disk, not work: the transport runs another request
    // meanwhile (waiting.hpp), of this account too.
    Waiting wait(wait_observer());
    std::unique_lock lock(flush_mutex_);
    while (flushed_ < commit) {
        if (flushing_) {
            flushed_signal_.wait(lock);
            continue;
        }
        flushing_ = true;
        const std::uint64_t covered = committed_;
        lock.unlock();
        // The log this connection wrote the commit to: one that a checkpoint
        // started over or emptied meanwhile had its commits copied into the
        // database and flushed there.
        const auto flushed = flush_through(conn.raw(), SQLITE_FCNTL_JOURNAL_POINTER, log_name(file_));
        lock.lock();
        flushing_ = false;
        if (flushed.ok()) flushed_ = std::max(flushed_, covered);
        flushed_signal_.notify_all();
        if (!flushed.ok()) {
            std::fprintf(stderr, "tavrello-cloud: %s\n", flushed.message().c_str());
            return unavailable();
        }
    }
    return done();
}

Result<std::unique_ptr<Pool>> open_sqlite(const std::string& file, std::uintmax_t wal_limit) {
    auto pool = TV_TRY(SqlitePool::open(file, wal_limit));
    return std::unique_ptr<Pool>(std::move(pool));
}

}  // namespace tv::server::sql
