// PostgreSQL access for the service, over libpq. Design: one owner per
// resource in the types: a Connection owns its PGconn, Rows own one PGresult,
// a Transaction owns an open BEGIN and rolls it back unless committed. A
// connection is used by one thread at a time (libpq's connections are not
// shared between threads). Each statement text is prepared on a connection
// once, keyed by its address as the SQLite cache is, and run with its
// parameters typed (bigint, text, bytea), so the server never guesses a
// parameter's type. Answers come in text form; bytea values are decoded from
// their hex form when read.
//
// Errors: opening a connection fails with a message for the operator; a
// statement that fails is logged with its SQLSTATE and answered as the
// request's 503 (the client sends it again). A connection whose link broke
// reports it (healthy()), so that a pool drops it instead of lending it out.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/result.hpp"
#include "server/outcome.hpp"

namespace tv::server::pg {

struct ConnectionCloser {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};
using ConnectionHandle = std::unique_ptr<PGconn, ConnectionCloser>;
using ResultHandle = std::unique_ptr<PGresult, ResultClearer>;

// The values of a statement's $1, $2, ... in order.
class Params {
public:
    Params& add(std::int64_t value);
    Params& add(std::string_view text);
    Params& add(const char* text) { return add(std::string_view(text)); }
    Params& add(const std::optional<std::int64_t>& value);
    Params& add(const std::optional<std::string>& value);
    Params& add_blob(std::string_view bytes);
    Params& add_null();
    // Fills the slot `index` (1-based), adding empty slots before it.
    Params& set(int index, std::int64_t value);
    Params& set(int index, std::string_view text);
    Params& set_blob(int index, std::string_view bytes);
    Params& set_null(int index);
    void clear() { slots_.clear(); }
    int size() const { return static_cast<int>(slots_.size()); }

private:
    friend class Connection;
    struct Slot {
        std::string value;
        Oid type = 0;
        bool null = true;
        bool binary = false;
    };
    Slot& slot(int index);
    std::vector<Slot> slots_;
};

// The answer of one statement: its rows, and how many rows it changed.
class Rows {
public:
    explicit Rows(ResultHandle result) : result_(std::move(result)) {}

    int count() const { return PQntuples(result_.get()); }
    // Rows inserted, updated or deleted by the statement.
    std::int64_t affected() const;
    // Whether the statement was one that changes rows (its count is known).
    bool changed_rows() const { return *PQcmdTuples(result_.get()) != '\0'; }
    bool is_bytea(int column) const;
    bool is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
    std::int64_t integer(int row, int column) const;
    std::string_view view(int row, int column) const;
    std::string text(int row, int column) const { return std::string(view(row, column)); }
    // A bytea value's bytes; a text value as it stands.
    std::string blob(int row, int column) const;
    std::optional<std::int64_t> opt_integer(int row, int column) const;
    std::optional<std::string> opt_text(int row, int column) const;

private:
    ResultHandle result_;
};

class Connection {
public:
    // Connects to `url` (postgresql://USER@HOST[:PORT]/DB[?...]); the message
    // says why not.
    static Result<std::unique_ptr<Connection>> open(const std::string& url);

    // Runs `sql`, a string literal with $n parameters (prepared on first use).
    Outcome<Rows> query(const char* sql, const Params& params = {});
    // Runs statements without parameters, several at once when separated by
    // semicolons.
    Status exec(std::string_view sql);
    // The SQLSTATE of the last failed statement ("" after a success).
    const std::string& last_state() const { return last_state_; }
    bool healthy() const { return PQstatus(conn_.get()) == CONNECTION_OK; }
    PGconn* raw() const { return conn_.get(); }

    explicit Connection(ConnectionHandle conn) : conn_(std::move(conn)) {}

private:
    Outcome<Rows> checked(PGresult* raw, const char* what);
    ConnectionHandle conn_;
    std::unordered_map<const char*, std::string> prepared_;
    std::string last_state_;
};

// BEGIN ... COMMIT on one connection; rolled back unless commit() succeeded.
class Transaction {
public:
    // `begin` is the statement that opens it ("BEGIN", or with an isolation
    // level or READ ONLY).
    static Outcome<Transaction> begin(Connection& conn, const char* begin = "BEGIN");
    ~Transaction();
    Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction& operator=(Transaction&&) = delete;
    Status commit();

private:
    explicit Transaction(Connection& conn) : conn_(&conn) {}
    Connection* conn_;
};

}  // namespace tv::server::pg
