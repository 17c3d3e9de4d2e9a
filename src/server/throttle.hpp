// Counts events (failed sign-ins, new accounts) per key within a sliding
// window. The events live in the database (table throttle_events), so that
// every instance on one database sees the same counts: ten failures on one
// instance throttle the address on all of them, and a restart forgets
// nothing. Old events of a kind are deleted as new ones come.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/clock.hpp"
#include "server/database.hpp"
#include "server/outcome.hpp"

namespace tv::server {

class Throttle {
public:
    // `kind` names the counter in the table ("login", "signup").
    Throttle(std::string kind, std::chrono::minutes window) : kind_(std::move(kind)), window_(window) {}

    // Whether `limit` events of `key` fall within the window before `now`.
    Outcome<bool> blocked(sql::Lease& lease, std::string_view key, SysTime now, std::size_t limit) const;
    Status record(sql::Lease& lease, std::string_view key, SysTime now) const;
    // Counts one event unless `limit` are counted already: the event's id, to
    // give back, or nothing.
    Outcome<std::optional<std::int64_t>> take(sql::Lease& lease, std::string_view key, SysTime now,
                                              std::size_t limit) const;
    // Forgets an event that take() counted but that did not happen after all.
    Status give_back(sql::Lease& lease, std::int64_t id) const;
    Status clear(sql::Lease& lease, std::string_view key) const;

private:
    Outcome<std::int64_t> count(sql::Connection& conn, std::string_view key, SysTime now) const;
    Outcome<std::int64_t> insert(sql::Connection& conn, std::string_view key, SysTime now) const;
    std::string kind_;
    std::chrono::minutes window_;
};

}  // namespace tv::server
