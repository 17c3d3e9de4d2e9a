// How long a session lives: it ends after kSessionIdle without use. Each
// session row keeps when it was last used (last_used_ms); that mark is moved
// forward at most once every kTouchEvery, so that a busy client does not make
// a write of every request. A session therefore ends between
// kSessionIdle - kTouchEvery and kSessionIdle after its last request.
//
// The mark is written without waiting: only when the database's write lock is
// free and the connection is outside a transaction; otherwise a later request
// moves it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "model/clock.hpp"
#include "server/outcome.hpp"
#include "server/storage/database.hpp"

namespace tv::server {

inline constexpr std::chrono::hours kSessionIdle{24 * 90};
inline constexpr std::chrono::hours kTouchEvery{1};

std::int64_t unix_millis(SysTime time);

// Whether the session of `token_hash`, last used at `last_used_ms` (its
// creation, for a session not used since), is still valid at `now`. An ended session is deleted (when
// that can be done without waiting) and answered with 401.
Status check_session_age(sql::Pool& pool, sql::Connection& conn, std::string_view token_hash,
                         std::int64_t last_used_ms, SysTime now);

}  // namespace tv::server
