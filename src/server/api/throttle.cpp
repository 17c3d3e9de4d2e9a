/*
 * Keeps each counted event as a row of kind, key and time in milliseconds: take() checks every
 * limit, takes the write lock, checks again and inserts one row per limit, returning their ids;
 * give_back() deletes those ids and, when asked, all of a key's rows.
 */
#include "server/api/throttle.hpp"

#include "server/api/session_age.hpp"  // unix_millis

namespace tv::server {

// Counts only events strictly after now minus the window: with a 15-minute window, an event
// exactly 15 minutes old no longer counts.
Outcome<std::int64_t> Throttle::count(sql::Connection& conn, std::string_view key, SysTime now) const {
    auto stmt = TV_TRY(conn.prepare(
        "SELECT COUNT(*) FROM throttle_events WHERE kind = ?1 AND key = ?2 AND at_ms > ?3"));
    stmt.bind(1, kind_).bind(2, key).bind(3, unix_millis(now - window_));
    if (!TV_TRY(stmt.step())) return unavailable();
    return stmt.integer(0);
}

// Prunes the kind's events at or before the cutoff, the same boundary count() leaves out, so
// pruning never drops an event still counted.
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

Outcome<std::optional<std::vector<std::int64_t>>> Throttle::take(sql::Lease& lease,
                                                                 std::initializer_list<Limit> limits,
                                                                 SysTime now) const {
    using Taken = std::optional<std::vector<std::int64_t>>;
    // True at the first key whose count has reached its limit: with a limit of 10 and 10 events
    // counted, the next attempt is refused.
    auto reached = [&]() -> Outcome<bool> {
        for (const Limit& limit : limits)
            if (TV_TRY(count(*lease, limit.key, now)) >= static_cast<std::int64_t>(limit.limit)) return true;
        return false;
    };
    // Refused before the write lock when a limit is reached already, so that
    // a flood of attempts past it costs others' writes nothing; checked
    // again under the lock, where attempts that came together are counted.
    if (TV_TRY(reached())) return Taken();
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    if (TV_TRY(reached())) return Taken();
    std::vector<std::int64_t> ids;
    // The ids follow the order of `limits`.
    for (const Limit& limit : limits) ids.push_back(TV_TRY(insert(*lease, limit.key, now)));
    TV_TRY(tx.commit());
    return Taken(std::move(ids));
}

Status Throttle::give_back(sql::Lease& lease, const std::vector<std::int64_t>& ids, std::string_view clear_key) const {
    // All deletions share one transaction, so the events either all go or all stay.
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    for (const std::int64_t id : ids) {
        auto stmt = TV_TRY(lease->prepare("DELETE FROM throttle_events WHERE id = ?1"));
        TV_TRY(stmt.bind(1, id).run());
    }
    if (!clear_key.empty()) {
        auto stmt = TV_TRY(lease->prepare("DELETE FROM throttle_events WHERE kind = ?1 AND key = ?2"));
        TV_TRY(stmt.bind(1, kind_).bind(2, clear_key).run());
    }
    return tx.commit();
}

}  // namespace tv::server
