// SQLite access for the service. Design: the database runs in WAL mode, so
// readers never block the writer nor each other. Each request borrows one
// connection from a pool for its whole life (a connection is used by one
// thread at a time, so it is opened without SQLite's own mutexes), and every
// write runs in a BEGIN IMMEDIATE transaction taken under one process-wide
// writer mutex: writers queue on the mutex in order instead of polling
// SQLite's busy handler, and a compare-and-swap read inside the transaction
// cannot be overtaken by another writer. The busy timeout stays as a backstop
// for another process (a backup tool) holding the write lock. Checkpoints of
// the WAL run on a thread of their own (PASSIVE, so they never block a writer)
// instead of inside whichever commit crosses the threshold, and a log grown
// past its limit is emptied (TRUNCATE) so that it stays bounded under
// constant readers and writers.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "model/result.hpp"
#include "server/outcome.hpp"

namespace tv::server::sql {

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using ConnectionHandle = std::unique_ptr<sqlite3, ConnectionCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// A borrowed, prepared statement of a connection's cache. Binding is 1-based;
// the statement is reset and its bindings cleared when the object goes.
class Statement {
public:
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~Statement();
    Statement(Statement&& other) noexcept : stmt_(other.stmt_), bind_rc_(other.bind_rc_) {
        other.stmt_ = nullptr;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const std::optional<std::int64_t>& value);
    Statement& bind(int index, const std::optional<std::string>& value);
    // A text that is not copied: it must stay valid as long as this object.
    Statement& bind_static(int index, std::string_view value);
    Statement& bind_blob(int index, std::string_view bytes);
    // A blob that is not copied: it must stay valid as long as this object.
    Statement& bind_static_blob(int index, std::string_view bytes);
    Statement& bind_null(int index);

    // One step: true when a row is ready, false when done.
    Outcome<bool> step();
    // Steps to the end, for statements that return no rows.
    Status run();

    bool is_null(int column) const;
    std::int64_t integer(int column) const;
    std::string text(int column) const;
    std::string_view view(int column) const;
    // The bytes of a blob (or of a text, as it is stored).
    std::string_view blob(int column) const;
    std::optional<std::int64_t> opt_integer(int column) const;
    std::optional<std::string> opt_text(int column) const;

private:
    sqlite3_stmt* stmt_;
    int bind_rc_ = SQLITE_OK;
};

class Connection {
public:
    // The message says why the file could not be opened.
    static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file);

    // The cached statement for `sql`, which must be a string literal (the
    // cache is keyed by its address).
    Outcome<Statement> prepare(const char* sql);
    Status exec(const char* sql);
    std::int64_t last_insert_id() const { return sqlite3_last_insert_rowid(db_.get()); }
    int changes() const { return sqlite3_changes(db_.get()); }
    sqlite3* raw() const { return db_.get(); }

    explicit Connection(ConnectionHandle db) : db_(std::move(db)) {}

private:
    ConnectionHandle db_;
    std::unordered_map<const char*, StatementHandle> cache_;
};

class Pool;

// A connection borrowed from the pool; it goes back when the lease ends.
class Lease {
public:
    Lease(Pool& pool, std::unique_ptr<Connection> conn) : pool_(&pool), conn_(std::move(conn)) {}
    ~Lease();
    Lease(Lease&&) noexcept = default;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }
    Pool& pool() const { return *pool_; }

private:
    Pool* pool_;
    std::unique_ptr<Connection> conn_;
};

class Pool {
public:
    // Opens the database file, sets WAL mode and creates or upgrades the
    // schema; the message says why not. The write-ahead log is emptied
    // whenever it passes `wal_limit` bytes.
    static Result<std::unique_ptr<Pool>> open(const std::filesystem::path& file, std::uintmax_t wal_limit);

    Outcome<Lease> acquire();
    std::mutex& writer_mutex() { return writer_; }

    Pool(std::filesystem::path file, std::uintmax_t wal_limit) : file_(std::move(file)), wal_limit_(wal_limit) {}
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

private:
    friend class Lease;
    void release(std::unique_ptr<Connection> conn);
    void run_checkpoints(std::unique_ptr<Connection> conn);

    std::filesystem::path file_;
    std::uintmax_t wal_limit_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::mutex writer_;
    std::condition_variable stop_signal_;
    bool stopping_ = false;  // guarded by mutex_
    std::thread checkpointer_;
};

// A write transaction: BEGIN IMMEDIATE under the pool's writer mutex; rolled
// back unless commit() succeeded.
class WriteTransaction {
public:
    static Outcome<WriteTransaction> begin(Lease& lease);
    ~WriteTransaction();
    WriteTransaction(WriteTransaction&& other) noexcept
        : conn_(other.conn_), lock_(std::move(other.lock_)), open_(other.open_) {
        other.open_ = false;
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    WriteTransaction& operator=(WriteTransaction&&) = delete;
    Status commit();

private:
    WriteTransaction(Connection& conn, std::unique_lock<std::mutex> lock)
        : conn_(&conn), lock_(std::move(lock)) {}
    Connection* conn_;
    std::unique_lock<std::mutex> lock_;
    bool open_ = true;
};

// A read snapshot across several statements: BEGIN (deferred) ... COMMIT. In
// WAL mode it sees one committed state and never blocks writers.
class ReadTransaction {
public:
    static Outcome<ReadTransaction> begin(Lease& lease);
    ~ReadTransaction();
    ReadTransaction(ReadTransaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    ReadTransaction& operator=(ReadTransaction&&) = delete;

private:
    explicit ReadTransaction(Connection& conn) : conn_(&conn) {}
    Connection* conn_;
};

}  // namespace tv::server::sql
