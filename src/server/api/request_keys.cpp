/*
 * Makes board writes idempotent through RequestKey. read validates the header and captures the
 * user, board and method. replay runs before the write and returns a stored answer younger than
 * kKept. remember runs before commit: it deletes expired rows for all users and upserts this
 * answer. prepare installs, once at start, the insert trigger that limits each user's remembered
 * rows.
 */
#include "server/api/request_keys.hpp"

#include <algorithm>

namespace tv::server {
namespace {

// Exactly 32 characters of 0-9 and a-f; upper-case hex is rejected.
bool is_key(std::string_view text) {
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Milliseconds since the epoch, the unit of `created_ms` in every comparison here.
std::int64_t millis(SysTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// The table is in the schema (schema.hpp); the trigger that keeps a user's
// newest keys is made again with the limit of this start, under the lock of the schema's
// upgrades, so that instances starting together do not race to replace it.
Status prepare_postgres(sql::Connection& conn, std::size_t per_user) {
    // Newest first, other than the new row, OFFSET per_user-1 keeps that many. With 100 the new
    // row plus 99 others stay. With 0 the offset is 0, so only the new row stays. The advisory
    // lock is transaction-scoped.
    const std::string trigger =
        "SELECT pg_advisory_xact_lock(74345201, hashtext(current_schema()));"
        "CREATE OR REPLACE FUNCTION request_keys_per_user() RETURNS trigger LANGUAGE plpgsql AS $body$ BEGIN "
        " DELETE FROM request_keys WHERE user_id = NEW.user_id AND (board_id, key) IN ("
        "  SELECT board_id, key FROM request_keys WHERE user_id = NEW.user_id"
        "   AND NOT (board_id = NEW.board_id AND key = NEW.key)"
        "   ORDER BY created_ms DESC OFFSET " +
        std::to_string(per_user == 0 ? 0 : per_user - 1) +
        "); RETURN NULL; END $body$;"
        "CREATE OR REPLACE TRIGGER request_keys_per_user AFTER INSERT ON request_keys "
        "FOR EACH ROW EXECUTE FUNCTION request_keys_per_user();";
    return conn.exec(trigger.c_str());
}

}  // namespace

Status RequestKey::prepare(sql::Connection& conn, std::size_t per_user) {
    if (conn.engine() == sql::Engine::Postgres) return prepare_postgres(conn, per_user);
    // Oldest first; the row just inserted always stays.
    const std::string trigger =
        "DROP TRIGGER IF EXISTS request_keys_per_user;"
        "CREATE TRIGGER request_keys_per_user AFTER INSERT ON request_keys BEGIN "
        " DELETE FROM request_keys WHERE user_id = NEW.user_id AND (board_id, key) IN ("
        "  SELECT board_id, key FROM request_keys WHERE user_id = NEW.user_id"
        "   AND NOT (board_id = NEW.board_id AND key = NEW.key)"
        "   ORDER BY created_ms DESC LIMIT -1 OFFSET " +
        std::to_string(per_user == 0 ? 0 : per_user - 1) + ");"
        "END;";
    // The text is in SQLite's form: it drops and recreates the trigger. LIMIT -1 is there because
    // SQLite accepts OFFSET only after a LIMIT, and -1 means unlimited.
    return conn.exec(trigger.c_str());
}

Outcome<RequestKey> RequestKey::read(const Request& request, std::int64_t user_id, std::string_view board_id) {
    RequestKey key;
    // Without the header key_ stays empty, so present() is false and replay and remember do
    // nothing.
    if (request.idempotency_key.empty()) return key;
    if (!is_key(request.idempotency_key))
        return bad_request("The Idempotency-Key header must be 32 lower-case hexadecimal digits.", "bad_key");
    key.user_id_ = user_id;
    key.board_id_ = std::string(board_id);
    key.key_ = std::string(request.idempotency_key);
    key.method_ = std::string(request.method);
    return key;
}

Outcome<std::optional<Reply>> RequestKey::replay(sql::Connection& conn, SysTime now) const {
    if (!present()) return std::optional<Reply>();
    auto stmt = TV_TRY(conn.prepare(
        "SELECT method, status, body FROM request_keys "
        "WHERE user_id = ?1 AND board_id = ?2 AND key = ?3 AND created_ms >= ?4"));
    // Rows older than kKept are ignored even before remember deletes them.
    stmt.bind(1, user_id_).bind(2, board_id_).bind(3, key_).bind(4, millis(now - kKept));
    if (!TV_TRY(stmt.step())) return std::optional<Reply>();
    // Only the method is compared: a same-method repeat with a different body still gets the
    // stored answer.
    if (stmt.view(0) != method_)
        return unprocessable("key_reused", "That Idempotency-Key was already used for another request.");
    Reply reply;
    // Only status and body are stored, so only they are restored.
    reply.status = static_cast<int>(stmt.integer(1));
    reply.body = stmt.text(2);
    return std::optional<Reply>(std::move(reply));
}

Status RequestKey::remember(sql::Connection& conn, const Reply& reply, SysTime now) const {
    if (!present()) return done();
    {
        // Expired rows of every user go here.
        auto expired = TV_TRY(conn.prepare("DELETE FROM request_keys WHERE created_ms < ?1"));
        TV_TRY(expired.bind(1, millis(now - kKept)).run());
    }
    // Upsert, so an existing row for the same key is overwritten instead of failing on the primary
    // key.
    auto insert = TV_TRY(conn.prepare(
        "INSERT INTO request_keys (user_id, board_id, key, method, status, body, created_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (user_id, board_id, key) DO UPDATE SET "
        "method = excluded.method, status = excluded.status, body = excluded.body, created_ms = excluded.created_ms"));
    return insert.bind(1, user_id_)
        .bind(2, board_id_)
        .bind(3, key_)
        .bind(4, method_)
        .bind(5, std::int64_t{reply.status})
        .bind(6, reply.body)
        .bind(7, millis(now))
        .run();
}

}  // namespace tv::server
