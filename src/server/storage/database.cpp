// The engine-neutral parts of database.hpp: statements' typed binds, the
// pool's idle connections and the transactions' lifetimes.
#include "server/storage/database.hpp"

#include <cstdio>

namespace tv::server::sql {

// `true` asks the engine to copy the text, so the caller's string may go before the statement
// runs; bind_static passes false and skips the copy.
Statement& Statement::bind(int index, std::int64_t value) {
    impl_->bind_integer(index, value);
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    impl_->bind_text(index, value, true);
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
    // An empty optional binds SQL NULL, so callers need no branch of their own; the string
    // overload below does the same through the string_view bind.
    return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Statement& Statement::bind_static(int index, std::string_view value) {
    impl_->bind_text(index, value, false);
    return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
    impl_->bind_blob(index, bytes, true);
    return *this;
}

Statement& Statement::bind_static_blob(int index, std::string_view bytes) {
    impl_->bind_blob(index, bytes, false);
    return *this;
}

Statement& Statement::bind_null(int index) {
    impl_->bind_null(index);
    return *this;
}

// Steps until step() reports no row; any rows are stepped past and dropped, and TV_TRY returns the
// first failing step's error out of run().
Status Statement::run() {
    while (TV_TRY(step())) {
    }
    return done();
}

std::optional<std::int64_t> Statement::opt_integer(int column) const {
    // A NULL column gives nullopt; only a non-null column is read with integer().
    if (is_null(column)) return std::nullopt;
    return integer(column);
}

std::optional<std::string> Statement::opt_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

Lease::~Lease() {
    // A moved-from Lease holds a null conn_, so only the last owner returns the connection;
    // release() may still close it instead of keeping it.
    if (conn_) pool_->release(std::move(conn_));
}

Outcome<Lease> Pool::acquire() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            // Taken from the back: the connection returned most recently is lent first.
            auto conn = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(conn));
        }
    }
    auto conn = connect();
    if (!conn.ok()) {
        // A failed connect leaves the pool as it was; the request gets unavailable().
        std::fprintf(stderr, "tavrello-cloud: cannot open the database: %s\n", conn.message().c_str());
        return unavailable();
    }
    return Lease(*this, std::move(conn).value());
}

void Pool::warm(std::size_t count, const std::function<void(Connection&)>& prime) {
    std::vector<std::unique_ptr<Connection>> opened;
    // The idle count is read once, then connections open outside the lock, so releases made
    // meanwhile are not counted: with count 8 and 3 idle, up to 5 open.
    std::size_t idle = 0;
    {
        std::lock_guard lock(mutex_);
        idle = idle_.size();
    }
    while (idle + opened.size() < count) {
        auto conn = connect();
        if (!conn.ok()) break;
        // `conn` is a Result holding a unique_ptr, so two dereferences reach the Connection.
        prime(**conn);
        // A connection that prime left broken or inside a transaction stops the warming; it is
        // closed when `conn` goes, as release() would do.
        if (!(*conn)->healthy() || (*conn)->in_transaction()) break;
        opened.push_back(std::move(conn).value());
    }
    std::lock_guard lock(mutex_);
    // New connections join the idle list in one step under the lock, after all of them are primed.
    for (auto& conn : opened) idle_.push_back(std::move(conn));
}

// Goes through release(), so a connection the pool opened itself gets the same health check.
void Pool::keep_idle(std::unique_ptr<Connection> conn) { release(std::move(conn)); }

void Pool::release(std::unique_ptr<Connection> conn) {
    // A connection whose link broke, or that a failure left inside a
    // transaction, is closed instead of lent out again.
    if (!conn->healthy() || conn->in_transaction()) return;
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(conn));
}

Outcome<WriteTransaction> WriteTransaction::begin(Lease& lease) {
    // The lock starts empty; begin_write fills it only where the process orders writes itself.
    WriterLock lock;
    {
        // `wait` lives only across begin_write, so the observer hears of the wait for the lock and
        // not of the transaction's work.
        Waiting wait(lease.pool().wait_observer());
        TV_TRY(lease.pool().begin_write(*lease, lock, WriteScope::Database, {}, true));
    }
    return WriteTransaction(lease.pool(), *lease, std::move(lock));
}

Outcome<WriteTransaction> WriteTransaction::begin_board(Lease& lease, std::string_view board_id) {
    WriterLock lock;
    {
        Waiting wait(lease.pool().wait_observer());
        TV_TRY(lease.pool().begin_write(*lease, lock, WriteScope::Board, board_id, true));
    }
    return WriteTransaction(lease.pool(), *lease, std::move(lock));
}

Outcome<std::optional<WriteTransaction>> WriteTransaction::try_begin(Pool& pool, Connection& conn) {
    WriterLock lock;
    // With wait false a busy lock gives an empty optional, not an error; real failures still leave
    // through TV_TRY.
    if (!TV_TRY(pool.begin_write(conn, lock, WriteScope::OwnRows, {}, false))) return std::optional<WriteTransaction>();
    return std::optional<WriteTransaction>(WriteTransaction(pool, conn, std::move(lock)));
}

WriteTransaction::~WriteTransaction() {
    // A moved-from or ended transaction has open_ false; otherwise it is rolled back, and the
    // destructor can report no failure.
    if (open_) (void)conn_->exec("ROLLBACK");
}

Status WriteTransaction::commit() {
    Status committed = pool_->commit_write(*conn_, lock_);
    // Ended either way: a COMMIT that failed has rolled the transaction back,
    // and one whose flush failed is not to be rolled back.
    open_ = conn_->in_transaction();
    return committed;
}

Outcome<ReadTransaction> ReadTransaction::begin(Lease& lease) {
    TV_TRY(lease.pool().begin_read(*lease));
    return ReadTransaction(*lease);
}

ReadTransaction::~ReadTransaction() {
    // A moved-from snapshot has a null conn_ and ends nothing.
    if (conn_ != nullptr) (void)conn_->exec("COMMIT");
}

}  // namespace tv::server::sql
