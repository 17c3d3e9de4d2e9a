// The service's database, whichever engine holds it: SQLite in the data
// folder (the default, sqlite.hpp) or a PostgreSQL server that several
// instances share (--database, postgres_engine.hpp). The handlers write each
// statement once, in the SQL both engines read, with numbered parameters
// (?1, ?2, ...); an engine's connection runs it its own way.
//
// Design: each request borrows one connection from the pool for its whole
// life; a connection is used by one thread at a time. Every write runs in a
// WriteTransaction, which holds a write lock from BEGIN to COMMIT, so that a
// compare-and-swap read inside it cannot be overtaken by another writer of
// any instance. A write names what it changes (WriteScope): the database as
// a whole, one board's content, or rows that no other writer's checks read.
// Under SQLite every write holds the one write lock whatever its scope: the
// pool's writer mutex and BEGIN IMMEDIATE (one process owns the file's
// writes). Under PostgreSQL the locks are transaction-scoped advisory locks
// that the server holds, which every instance on the database takes alike
// and which end with the transaction or the connection (an instance killed
// mid-write drops them): a write of the database holds the database's lock
// alone; a write of a board holds it shared, so that writes of other boards
// run beside it, and the board's own lock alone; the other rows' writes hold
// it shared. Locks are taken in that order (database, board, then an
// room's, see lock_room) and never the other way, so writers of
// different boards never wait for each other in a circle.
// What a process keeps to itself is only what is safe to lose: idle
// connections, prepared statements, and under SQLite the writer mutex and
// the checkpointer, which only order this process's own access to its file.
// Beyond the database, an instance keeps its transport's budgets and
// per-client connection counts and its hashing threads, which bound that
// process's own memory, descriptors and processors, and the --admin
// addresses it was started with; sessions, throttles, request keys and
// images are rows, so any instance may answer any request.
//
// A write that may as well be left to a later request (a session's mark of
// use) takes the lock only when it is free at once: try_begin() then gives
// nothing, a value of its own rather than an error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.hpp"
#include "server/outcome.hpp"
#include "server/waiting.hpp"

namespace tv::server::sql {

enum class Engine : std::uint8_t { Sqlite, Postgres };

// One prepared statement as an engine runs it. Binding is 1-based.
class StatementImpl {
public:
    virtual ~StatementImpl() = default;
    // `copy` false: the bytes stay valid until the statement is reset.
    virtual void bind_integer(int index, std::int64_t value) = 0;
    virtual void bind_text(int index, std::string_view value, bool copy) = 0;
    virtual void bind_blob(int index, std::string_view bytes, bool copy) = 0;
    virtual void bind_null(int index) = 0;
    virtual Outcome<bool> step() = 0;
    // Drops the rows and the bindings, ready for the next use.
    virtual void reset() = 0;
    virtual bool is_null(int column) const = 0;
    virtual std::int64_t integer(int column) const = 0;
    virtual std::string_view view(int column) const = 0;
    virtual std::string_view blob(int column) const = 0;
};

// A borrowed, prepared statement of a connection's cache; reset and its
// bindings cleared when the object goes.
class Statement {
public:
    explicit Statement(StatementImpl* impl) : impl_(impl) {}
    ~Statement() {
        if (impl_ != nullptr) impl_->reset();
    }
    Statement(Statement&& other) noexcept : impl_(other.impl_) { other.impl_ = nullptr; }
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
    Outcome<bool> step() { return impl_->step(); }
    // Steps to the end, for statements that return no rows.
    Status run();

    bool is_null(int column) const { return impl_->is_null(column); }
    std::int64_t integer(int column) const { return impl_->integer(column); }
    std::string text(int column) const { return std::string(view(column)); }
    std::string_view view(int column) const { return impl_->view(column); }
    // The bytes of a blob (or of a text, as it is stored).
    std::string_view blob(int column) const { return impl_->blob(column); }
    std::optional<std::int64_t> opt_integer(int column) const;
    std::optional<std::string> opt_text(int column) const;

private:
    StatementImpl* impl_;
};

class Connection {
public:
    virtual ~Connection() = default;
    virtual Engine engine() const = 0;
    // The cached statement for `sql`, which must be a string literal (the
    // cache is keyed by its address).
    virtual Outcome<Statement> prepare(const char* sql) = 0;
    // Statements without parameters, several at once.
    virtual Status exec(const char* sql) = 0;
    // Rows changed by the last statement that changed rows.
    virtual std::int64_t changes() const = 0;
    virtual bool in_transaction() const = 0;
    // False once the link to the database broke: the pool drops it.
    virtual bool healthy() const { return true; }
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

// The write lock a transaction holds: the writer mutex where the process
// orders its writes itself (nothing where the server does).
using WriterLock = std::unique_lock<std::mutex>;

// What a write transaction changes (see the design above).
enum class WriteScope : std::uint8_t {
    // Anything: no other write runs beside it.
    Database,
    // The row of one board (its content, version and request keys), beside
    // the writes of other boards.
    Board,
    // Rows that no other writer's checks read (a session's mark of use).
    OwnRows,
};

class Pool {
public:
    virtual ~Pool() = default;
    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    virtual Engine engine() const = 0;
    Outcome<Lease> acquire();
    // Opens connections until `count` are idle, so that the first requests
    // under load do not each wait for a connection of their own (a
    // PostgreSQL connection starts a server process, which takes a while
    // when many start at once), and runs `prime` on each new one (the
    // statements most requests run, prepared and their tables' descriptions
    // loaded by the server process). A connection that cannot be opened now
    // is left to be opened when a request needs it.
    void warm(std::size_t count, const std::function<void(Connection&)>& prime);

    // Opens a write transaction on `conn` holding the write locks of `scope`
    // (of board `board` for WriteScope::Board; the process's part of them in
    // `lock`); with `wait` false, false at once when another writer holds
    // them.
    virtual Outcome<bool> begin_write(Connection& conn, WriterLock& lock, WriteScope scope,
                                      std::string_view board, bool wait) = 0;
    // Inside a write transaction of WriteScope::Board: waits for the lock of
    // the room `room` (quotas.hpp: an account's id, or an organisation's id
    // negated), held to the end of the transaction (nothing where the
    // transaction holds every write already).
    virtual Status lock_room(Connection& conn, std::int64_t room) = 0;
    // Opens a read transaction: one committed state across its statements.
    virtual Status begin_read(Connection& conn) = 0;
    // Commits the write transaction on `conn`, whose process's part of the
    // write lock is `lock`, and returns once the commit is on disk (a power
    // cut keeps it). `lock` may be released on the way.
    virtual Status commit_write(Connection& conn, WriterLock&) { return conn.exec("COMMIT"); }

    // Told of each wait for the write lock or for a commit to reach the disk
    // (waiting.hpp); no one by default.
    void observe_waits(WaitObserver* observer) { waits_ = observer; }
    WaitObserver* wait_observer() const { return waits_; }

protected:
    virtual Result<std::unique_ptr<Connection>> connect() = 0;
    // Hands out a connection that the pool opened itself.
    void keep_idle(std::unique_ptr<Connection> conn);

private:
    friend class Lease;
    void release(std::unique_ptr<Connection> conn);
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
    WaitObserver* waits_ = nullptr;
};

// A write transaction under the database's write lock; rolled back unless
// commit() succeeded.
class WriteTransaction {
public:
    // A write of the database as a whole.
    static Outcome<WriteTransaction> begin(Lease& lease);
    // A write of board `board_id`'s row and its request keys, which runs
    // beside the writes of other boards where the engine allows. Before it
    // makes a room's boards (quotas.hpp) take more bytes, it takes that room's
    // lock (lock_room), so that two such writes cannot both pass the quota.
    static Outcome<WriteTransaction> begin_board(Lease& lease, std::string_view board_id);
    // A write of the connection's own rows (WriteScope::OwnRows); nothing, at
    // once, when another writer holds the lock.
    static Outcome<std::optional<WriteTransaction>> try_begin(Pool& pool, Connection& conn);
    ~WriteTransaction();
    WriteTransaction(WriteTransaction&& other) noexcept
        : pool_(other.pool_), conn_(other.conn_), lock_(std::move(other.lock_)), open_(other.open_) {
        other.open_ = false;
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    WriteTransaction& operator=(WriteTransaction&&) = delete;
    Status commit();
    // Waits for the lock of a room's quota (Pool::lock_room).
    Status lock_room(std::int64_t room) { return pool_->lock_room(*conn_, room); }

private:
    WriteTransaction(Pool& pool, Connection& conn, WriterLock lock)
        : pool_(&pool), conn_(&conn), lock_(std::move(lock)) {}
    Pool* pool_;
    Connection* conn_;
    WriterLock lock_;
    bool open_ = true;
};

// A read snapshot across several statements: it sees one committed state
// and never blocks writers.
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

// The database of a data folder (SQLite) or of a PostgreSQL URL, with its
// schema created or brought up to date; the message says why not.
Result<std::unique_ptr<Pool>> open_sqlite(const std::string& file, std::uintmax_t wal_limit);
Result<std::unique_ptr<Pool>> open_postgres(const std::string& url);

}  // namespace tv::server::sql
