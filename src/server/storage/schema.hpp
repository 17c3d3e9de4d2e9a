// The service's tables, declared once: each column with its type in each
// engine, each table's constraints and indexes, and which engines have it.
// A new database is created from this list at kSchemaVersion; an older one is
// brought there by its engine's numbered upgrades, each step from one version
// to the next. Both engines count versions alike and reach the same tables
// and columns; a table of one engine only is said so here: SQLite keeps each
// room's totals in `board_usage` (quotas.hpp) and the images in files,
// PostgreSQL keeps the images in `media` and its version in
// `schema_version` (SQLite: PRAGMA user_version).
//
// Conventions of both engines: e-mail addresses are stored folded
// (email_fold.hpp); times are RFC 3339 texts, which sort in time order; ids of
// boards are the clients'. A board's `data` is its JSON text, or when
// `data_gzip` is 1 that text as one gzip member (a blob); PostgreSQL stores
// every board packed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/storage/database.hpp"

namespace tv::server::sql {

inline constexpr int kSchemaVersion = 8;

struct Column {
    std::string name;
    std::string sqlite;    // type and constraints in SQLite
    std::string postgres;  // and in PostgreSQL
    const std::string& in(Engine engine) const { return engine == Engine::Sqlite ? sqlite : postgres; }
};

enum class Engines : std::uint8_t { Both, SqliteOnly, PostgresOnly };

struct Table {
    std::string name;
    Engines engines = Engines::Both;
    std::vector<Column> columns{};
    std::string constraints{};         // after the columns, in both engines
    bool without_rowid = false;        // SQLite
    std::vector<std::string> indexes{};  // "name ON table (columns)"
    bool in(Engine engine) const {
        return engines == Engines::Both || (engines == Engines::SqliteOnly) == (engine == Engine::Sqlite);
    }
};

const std::vector<Table>& tables();

// The statements that make an empty database's schema at kSchemaVersion,
// its version included.
std::string create_schema(Engine engine);
// The statements that bring a database of `engine` from version `from` to
// `from` + 1, its new version included; nothing when there is no such step
// (a version the engine never had).
std::optional<std::string> upgrade_step(Engine engine, int from);

}  // namespace tv::server::sql
