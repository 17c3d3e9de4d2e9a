// An answer as the transport sends it: its head formatted, its body kept
// apart (or made a window at a time by a BodySource), and the answers the
// transport gives by itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "server/http/budget.hpp"
#include "server/service.hpp"

namespace tv::server::transport {

// What a connection holds of an answer made from a BodySource: one window
// of it (counted until the answer ends, as the next window takes its place),
// and what the source keeps (BodySource::held).
constexpr std::size_t kAnswerWindow = 256 * 1024;
// An answer this small is counted in the budget of answers but never
// refused for it.
constexpr std::size_t kSmallAnswer = 64 * 1024;
constexpr int kRetryAfterSeconds = 2;    // in a 503 for a budget that is spent

// An answer's bytes: its head, and its body kept apart so that it is not
// copied. A body made by a source is held one window at a time: `body` is
// the current window, and `source` makes the `left` bytes that follow it.
struct Answer {
    std::string head;
    std::string body;
    std::shared_ptr<BodySource> source;
    std::uint64_t left = 0;
    std::uint64_t body_length = 0;  // of the whole body, for the log
    std::optional<Hold> hold;  // what it took from the budget of answers, when a worker made it
    std::size_t size() const { return head.size() + body.size(); }
    // The memory it holds while it is sent: its head and body, or, made by
    // a source, its head, a window and what the source keeps.
    std::size_t held() const {
        return source ? head.size() + std::max(body.size(), kAnswerWindow) + source->held() : size();
    }
    bool empty() const { return head.empty(); }
};


// The answers the transport gives by itself (411, 413, 414, 415, 431, 500,
// 503 with Retry-After, and 400 for every other status).
Reply transport_error(int status);

// The next window of a source's body, appended to `answer.body`; false when
// the source fails.
bool next_window(Answer& answer);

// The head of `reply` and its body (none for HEAD, 204 and 304), gzip-packed
// when the client takes gzip and the body is worth it.
Answer format_answer(Reply reply, bool gzip_ok, bool head_only, bool close);

// The answer to a request that met a spent budget or an allocation failure:
// nothing when even that cannot be allocated (the connection is closed then).
Answer busy_answer();

}  // namespace tv::server::transport
