// The service's log on standard output, one line per answered request:
//   2026-12-15T21:20:00.123Z 203.0.113.7 GET /api/boards 200 1234 5
// (time in RFC 3339 UTC, client address, method, path without the query,
// status, bytes of the body, milliseconds from the request's first byte to
// its answer's last). Never a header, a token, a password or a body: the
// path is the only text of the request, its control characters, blanks and
// backslashes written as \xHH. Lines go out whole, one write each.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tv::server {

// Which lines are written: errors only, warnings too, or (the default of the
// program) one line per request as well.
enum class LogLevel { Error, Warn, Info };

std::optional<LogLevel> parse_log_level(std::string_view text);
void set_log_level(LogLevel level);
LogLevel log_level();

// One line for an answer whose head is `head`, followed by `body_bytes`
// bytes of body. Does nothing below LogLevel::Info (in-process tests stay
// quiet).
void log_request(std::string_view remote, std::string_view method, std::string_view path,
                 std::string_view head, std::size_t body_bytes, std::chrono::steady_clock::duration took);

// The line log_request writes, without its newline.
std::string access_line(std::chrono::system_clock::time_point at, std::string_view remote,
                        std::string_view method, std::string_view path, std::string_view head,
                        std::size_t body_bytes, std::chrono::steady_clock::duration took);

}  // namespace tv::server
