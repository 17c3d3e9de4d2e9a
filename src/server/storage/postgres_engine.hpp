// The PostgreSQL engine of database.hpp, over the libpq owners of
// postgres.hpp. A statement's ?N parameters are sent as PostgreSQL's $N; the
// statement runs at its first step and its rows are read from the answer.
// The schema is the SQLite one in PostgreSQL's types (bigint identities,
// bytea for blobs), versioned in the table schema_version; an instance brings
// it up to date at start under a session advisory lock, so that instances
// started together upgrade it once. Background images live in the database
// too (the table media), so that every instance serves every image and a
// pg_dump holds all of the service's data.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/storage/database.hpp"
#include "server/storage/postgres.hpp"

namespace tv::server::sql {

class PgConnection;

class PgStatement final : public StatementImpl {
public:
    PgStatement(PgConnection& conn, std::string sql) : conn_(&conn), sql_(std::move(sql)) {}
    void bind_integer(int index, std::int64_t value) override { params_.set(index, value); }
    void bind_text(int index, std::string_view value, bool) override { params_.set(index, value); }
    void bind_blob(int index, std::string_view bytes, bool) override { params_.set_blob(index, bytes); }
    void bind_null(int index) override { params_.set_null(index); }
    Outcome<bool> step() override;
    void reset() override;
    bool is_null(int column) const override { return rows_->is_null(row_, column); }
    std::int64_t integer(int column) const override { return rows_->integer(row_, column); }
    std::string_view view(int column) const override;
    std::string_view blob(int column) const override { return view(column); }

private:
    PgConnection* conn_;
    std::string sql_;  // with $N parameters
    pg::Params params_;
    std::optional<pg::Rows> rows_;
    int row_ = -1;
    // bytea values of the current row, decoded when first read.
    mutable std::vector<std::optional<std::string>> decoded_;
};

class PgConnection final : public Connection {
public:
    explicit PgConnection(std::unique_ptr<pg::Connection> conn) : conn_(std::move(conn)) {}

    Engine engine() const override { return Engine::Postgres; }
    Outcome<Statement> prepare(const char* sql) override;
    Status exec(const char* sql) override { return conn_->exec(sql); }
    std::int64_t changes() const override { return changes_; }
    bool in_transaction() const override;
    bool healthy() const override { return conn_->healthy(); }
    pg::Connection& raw() { return *conn_; }

private:
    friend class PgStatement;
    std::unique_ptr<pg::Connection> conn_;
    std::unordered_map<const char*, std::unique_ptr<PgStatement>> cache_;
    std::int64_t changes_ = 0;
};

class PgPool final : public Pool {
public:
    // Connects to `url` and creates or upgrades the schema.
    static Result<std::unique_ptr<PgPool>> open(const std::string& url);

    Engine engine() const override { return Engine::Postgres; }
    Outcome<bool> begin_write(Connection& conn, WriterLock& lock, WriteScope scope, std::string_view board,
                              bool wait) override;
    Status lock_room(Connection& conn, std::int64_t room) override;
    Status begin_read(Connection& conn) override;

    explicit PgPool(std::string url) : url_(std::move(url)) {}

protected:
    Result<std::unique_ptr<Connection>> connect() override;

private:
    std::string url_;
};

// `sql` with each ?N parameter written $N (quoted texts left alone).
std::string postgres_parameters(std::string_view sql);

}  // namespace tv::server::sql
