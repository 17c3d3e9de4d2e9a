// Idempotent board uploads. The desktop program sends every create, update and
// delete of a board with the header `Idempotency-Key: <32 lower-case hex>`,
// and sends a request again with the same key when its answer never came. The
// service remembers the answer of a request it applied, per (user, board id,
// key), for 24 hours, and answers a repeat with that stored answer instead of
// applying the request a second time. So a lost answer or a client killed
// before the answer arrived never makes a board change twice.
//
// Invariants:
// - The answer is remembered in the same write transaction that applied the
//   request: a request is either applied and remembered, or neither.
// - The lookup runs inside the handler's write transaction too, so of two
//   requests with one key the second waits for the first and gets its answer.
// - Only requests that were applied (2xx) are remembered. A refused request
//   changed nothing; a repeat of it is decided afresh.
// - A key is bound to its method: reusing it with another method is 422.
// - Requests without the header behave as if this module did not exist.
// - A user has at most Config::max_request_keys remembered answers: past it
//   the oldest are forgotten (a trigger of the table, made at start).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/clock.hpp"
#include "server/outcome.hpp"
#include "server/service.hpp"
#include "server/storage/database.hpp"

namespace tv::server {

class RequestKey {
public:
    static constexpr std::chrono::hours kKept{24};

    // Makes the trigger that keeps at most `per_user` remembered answers for
    // each user (the table is in the schema).
    static Status prepare(sql::Connection& conn, std::size_t per_user);

    // The key of a request about `board_id` by `user_id`: absent when the
    // request has no Idempotency-Key header; 400 `bad_key` when the header is
    // not 32 lower-case hexadecimal digits.
    static Outcome<RequestKey> read(const Request& request, std::int64_t user_id, std::string_view board_id);

    // Inside the handler's write transaction, before anything is applied: the
    // remembered answer of an earlier request with this key, or nothing.
    // 422 `key_reused` when that request had another method.
    Outcome<std::optional<Reply>> replay(sql::Connection& conn, SysTime now) const;

    // Inside the same transaction, just before it commits: remembers the
    // answer of the applied request (and forgets answers past their time).
    Status remember(sql::Connection& conn, const Reply& reply, SysTime now) const;

    bool present() const { return !key_.empty(); }

private:
    std::int64_t user_id_ = 0;
    std::string board_id_;
    std::string key_;
    std::string method_;
};

}  // namespace tv::server
