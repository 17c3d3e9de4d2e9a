// Counts events (failed sign-ins, new accounts) per key within a sliding
// window. The events live in the database (table throttle_events), so that
// every instance on one database sees the same counts: ten failures on one
// instance throttle the address on all of them, and a restart forgets
// nothing. Old events of a kind are deleted as new ones come.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/clock.hpp"
#include "server/storage/database.hpp"
#include "server/outcome.hpp"

namespace tv::server {

class Throttle {
public:
    // `kind` names the counter in the table ("login", "signup").
    Throttle(std::string kind, std::chrono::minutes window) : kind_(std::move(kind)), window_(window) {}

    // One key and the events it may have within the window.
    struct Limit {
        std::string_view key;
        std::size_t limit;
    };
    // Counts one event of each key, in one transaction, unless one of them
    // has its `limit` counted already within the window before `now`: the
    // events' ids, to give back, or nothing (and nothing counted). Taken
    // before the work it limits, so that requests arriving together cannot
    // all pass the check before any of them is counted. A key at its limit
    // already is refused without the write lock.
    Outcome<std::optional<std::vector<std::int64_t>>> take(sql::Lease& lease, std::initializer_list<Limit> limits,
                                                           SysTime now) const;
    // Forgets events that take() counted but that did not happen after all,
    // and every event of `clear_key` when it is not empty.
    Status give_back(sql::Lease& lease, const std::vector<std::int64_t>& ids, std::string_view clear_key = {}) const;

private:
    Outcome<std::int64_t> count(sql::Connection& conn, std::string_view key, SysTime now) const;
    Outcome<std::int64_t> insert(sql::Connection& conn, std::string_view key, SysTime now) const;
    std::string kind_;
    std::chrono::minutes window_;
};

}  // namespace tv::server
