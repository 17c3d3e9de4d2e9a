/*
 * Counts and records throttle events as rows of throttle_events, one counter per kind_. count()
 * sees only rows newer than now minus the window, and insert() first deletes this kind's rows at
 * or before that bound, so the kind's rows only ever grow by events that still count. Each public
 * write runs in one write transaction on the lease; take() counts and inserts inside the same
 * transaction and hands back the new row's id for give_back().
 */
#include "server/throttle.hpp"

#include "server/session_age.hpp"  // unix_millis

namespace tv::server {

Outcome<std::int64_t> Throttle::count(sql::Connection& conn, std::string_view key, SysTime now) const {
    auto stmt = TV_TRY(conn.prepare(
        "SELECT COUNT(*) FROM throttle_events WHERE kind = ?1 AND key = ?2 AND at_ms > ?3"));
    // Strictly after the bound: with a 15-minute window, an event at 10:00 counts until just
    // before 10:15, matching insert()'s delete of at_ms <= the same bound.
    stmt.bind(1, kind_).bind(2, key).bind(3, unix_millis(now - window_));
    if (!TV_TRY(stmt.step())) return unavailable();
    return stmt.integer(0);
}

Outcome<std::int64_t> Throttle::insert(sql::Connection& conn, std::string_view key, SysTime now) const {
    {
        auto old = TV_TRY(conn.prepare("DELETE FROM throttle_events WHERE kind = ?1 AND at_ms <= ?2"));
        TV_TRY(old.bind(1, kind_).bind(2, unix_millis(now - window_)).run());
    }
    auto stmt = TV_TRY(conn.prepare("INSERT INTO throttle_events (kind, key, at_ms) VALUES (?1, ?2, ?3) RETURNING id"));
    stmt.bind(1, kind_).bind(2, key).bind(3, unix_millis(now));
    if (!TV_TRY(stmt.step())) return unavailable();
    return stmt.integer(0);
}

Outcome<bool> Throttle::blocked(sql::Lease& lease, std::string_view key, SysTime now, std::size_t limit) const {
    return TV_TRY(count(*lease, key, now)) >= static_cast<std::int64_t>(limit);
}

Status Throttle::record(sql::Lease& lease, std::string_view key, SysTime now) const {
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    TV_TRY(insert(*lease, key, now));
    return tx.commit();
}

Outcome<std::optional<std::int64_t>> Throttle::take(sql::Lease& lease, std::string_view key, SysTime now,
                                                    std::size_t limit) const {
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    // At the limit nothing is inserted and the transaction ends without a commit.
    if (TV_TRY(count(*lease, key, now)) >= static_cast<std::int64_t>(limit)) return std::optional<std::int64_t>();
    const std::int64_t id = TV_TRY(insert(*lease, key, now));
    TV_TRY(tx.commit());
    return std::optional<std::int64_t>(id);
}

Status Throttle::give_back(sql::Lease& lease, std::int64_t id) const {
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    // Deletes by row id alone, whatever the row's kind.
    auto stmt = TV_TRY(lease->prepare("DELETE FROM throttle_events WHERE id = ?1"));
    TV_TRY(stmt.bind(1, id).run());
    return tx.commit();
}

Status Throttle::clear(sql::Lease& lease, std::string_view key) const {
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    auto stmt = TV_TRY(lease->prepare("DELETE FROM throttle_events WHERE kind = ?1 AND key = ?2"));
    TV_TRY(stmt.bind(1, kind_).bind(2, key).run());
    return tx.commit();
}

}  // namespace tv::server
