/*
 * Decides whether a session is still valid from its last-use time and keeps the stored mark
 * current without waiting. When more than kTouchEvery has passed and the connection is outside a
 * transaction, it tries to take the write lock, then deletes an expired session or sets
 * last_used_ms to now.
 */
#include "server/api/session_age.hpp"

namespace tv::server {

std::int64_t unix_millis(SysTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

Status check_session_age(sql::Pool& pool, sql::Connection& conn, std::string_view token_hash,
                         std::int64_t last_used_ms, SysTime now) {
    const std::int64_t now_ms = unix_millis(now);
    // With kSessionIdle at 90 days, a session last used 91 days ago is expired, and one used 2
    // hours ago is only stale.
    const bool expired = now_ms - last_used_ms > std::chrono::milliseconds(kSessionIdle).count();
    const bool stale = now_ms - last_used_ms > std::chrono::milliseconds(kTouchEvery).count();
    if (stale && !conn.in_transaction()) {
        // try_begin gives no transaction while the lock is held; the write is then skipped, but an
        // expired session is still refused.
        auto tx = TV_TRY(sql::WriteTransaction::try_begin(pool, conn));
        if (tx) {
            if (expired) {
                auto drop = TV_TRY(conn.prepare("DELETE FROM sessions WHERE token_hash = ?1"));
                TV_TRY(drop.bind_blob(1, token_hash).run());
            } else {
                auto touch = TV_TRY(conn.prepare("UPDATE sessions SET last_used_ms = ?2 WHERE token_hash = ?1"));
                TV_TRY(touch.bind_blob(1, token_hash).bind(2, now_ms).run());
            }
            TV_TRY(tx->commit());
        }
    }
    if (expired) return unauthorized();
    return done();
}

}  // namespace tv::server
