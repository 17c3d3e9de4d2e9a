// The SQLite engine of database.hpp. Design: the database runs in WAL mode, so
// readers never block the writer nor each other. The process never opens a file
// of the database itself: closing any descriptor of a file drops every POSIX
// lock the process holds on it, SQLite's included, and a process that has lost
// its shared lock on the database file lets another one (a backup, a reader)
// take it alone, checkpoint and delete the log under it. Files are flushed
// through the descriptors SQLite writes them with. A connection is used by one
// thread at a time, so it is opened without SQLite's own mutexes, and every
// write runs in a BEGIN IMMEDIATE transaction taken under one process-wide
// writer mutex: writers queue on the mutex in order instead of polling SQLite's
// busy handler. A commit is on disk before it is acknowledged: once COMMIT has
// written the transaction to the log and the writer mutex is let go, the
// committer flushes the log (fsync), and commits that end while one flush runs
// share the next one, so writers do not queue on the disk one by one as with
// synchronous = FULL. (SQLite runs synchronous = NORMAL, which flushes the log
// before each checkpoint and the database after it: a commit is either in the
// flushed log or in the flushed database.) The busy timeout stays as a backstop
// for another process (a backup tool) holding the write lock. Checkpoints of
// the WAL run on a thread of their own (PASSIVE, so they never block a writer)
// instead of inside whichever commit crosses the threshold, and a log grown
// to half its limit starts over (RESTART) so that it stays bounded under
// constant readers and writers (run_checkpoints). The library keeps no
// memory statistics: counting them takes one process-wide mutex on every
// allocation, which the workers then queue on.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "model/result.hpp"
#include "server/storage/database.hpp"

namespace tv::server::sql {

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using ConnectionHandle = std::unique_ptr<sqlite3, ConnectionCloser>;

// Sets the library up before its first connection (once per process; later
// calls do nothing). Every sqlite3_open of the service goes after it.
void prepare_library();
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

class SqliteStatement final : public StatementImpl {
public:
    explicit SqliteStatement(StatementHandle stmt) : stmt_(std::move(stmt)) {}
    void bind_integer(int index, std::int64_t value) override;
    void bind_text(int index, std::string_view value, bool copy) override;
    void bind_blob(int index, std::string_view bytes, bool copy) override;
    void bind_null(int index) override;
    Outcome<bool> step() override;
    void reset() override;
    bool is_null(int column) const override;
    std::int64_t integer(int column) const override;
    std::string_view view(int column) const override;
    std::string_view blob(int column) const override;

private:
    void note(int rc) {
        if (bind_rc_ == SQLITE_OK) bind_rc_ = rc;
    }
    StatementHandle stmt_;
    int bind_rc_ = SQLITE_OK;
};

class SqliteConnection final : public Connection {
public:
    // The message says why the file could not be opened. A write-ahead log
    // that starts over is trimmed back to `log_limit` bytes by its first
    // commit.
    static Result<std::unique_ptr<SqliteConnection>> open(const std::filesystem::path& file,
                                                          std::uintmax_t log_limit);

    Engine engine() const override { return Engine::Sqlite; }
    Outcome<Statement> prepare(const char* sql) override;
    Status exec(const char* sql) override;
    std::int64_t changes() const override { return sqlite3_changes64(db_.get()); }
    bool in_transaction() const override { return sqlite3_get_autocommit(db_.get()) == 0; }
    sqlite3* raw() const { return db_.get(); }
    // Up to `n` bytes from `offset` of the value in `column` of `table`'s row
    // `rowid` (a blob or a text, as it is stored) into `out`, read without the
    // rest of the value; the value's whole length. 404 when the row is gone.
    Outcome<std::uint64_t> read_part(const char* table, const char* column, std::int64_t rowid,
                                     std::uint64_t offset, std::size_t n, std::string& out);

    explicit SqliteConnection(ConnectionHandle db) : db_(std::move(db)) {}

private:
    ConnectionHandle db_;
    std::unordered_map<const char*, std::unique_ptr<SqliteStatement>> cache_;
};

class SqlitePool final : public Pool {
public:
    // Opens the database file, sets WAL mode and creates or upgrades the
    // schema; the message says why not. The write-ahead log starts over once
    // it holds half of `wal_limit` bytes, and its file is kept within
    // `wal_limit` (run_checkpoints).
    static Result<std::unique_ptr<SqlitePool>> open(const std::filesystem::path& file, std::uintmax_t wal_limit);

    Engine engine() const override { return Engine::Sqlite; }
    // Every scope takes the one writer lock.
    Outcome<bool> begin_write(Connection& conn, WriterLock& lock, WriteScope scope, std::string_view board,
                              bool wait) override;
    Status lock_room(Connection&, std::int64_t) override { return done(); }
    Status begin_read(Connection& conn) override;
    Status commit_write(Connection& conn, WriterLock& lock) override;

    // Commits so far, on disk or not yet (tests).
    std::uint64_t commits();

    SqlitePool(std::filesystem::path file, std::uintmax_t wal_limit) : file_(std::move(file)), wal_limit_(wal_limit) {}
    ~SqlitePool() override;

protected:
    Result<std::unique_ptr<Connection>> connect() override;

private:
    void run_checkpoints(std::unique_ptr<SqliteConnection> conn);
    // One pass of run_checkpoints; `commits_seen` is commits() at the pass
    // before. `page` is the database's page size.
    void checkpoint(SqliteConnection& conn, std::uint64_t page, std::uint64_t& commits_seen);
    // Returns once commit number `commit` (and all before it) is on disk;
    // `conn` made it, and a flush goes through its log file. A wait, as the
    // writer lock's is (waiting.hpp).
    Status flush_log(SqliteConnection& conn, std::uint64_t commit);

    std::filesystem::path file_;
    std::uintmax_t wal_limit_;
    std::mutex writer_;
    std::mutex stop_mutex_;
    std::condition_variable stop_signal_;
    bool stopping_ = false;  // guarded by stop_mutex_
    std::thread checkpointer_;
    std::mutex flush_mutex_;
    std::condition_variable flushed_signal_;
    std::uint64_t committed_ = 0;  // commits so far; guarded by flush_mutex_
    std::uint64_t flushed_ = 0;    // commits on disk; guarded by flush_mutex_
    bool flushing_ = false;        // guarded by flush_mutex_
};

}  // namespace tv::server::sql
