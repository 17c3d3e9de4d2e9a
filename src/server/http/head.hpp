// Reading the head of one HTTP/1.1 request (request line and header fields)
// out of the bytes received so far, within fixed limits, so that a client can
// make the service hold no more than a bounded head per connection.
//
// The reader is strict where a lenient reading could be understood otherwise
// by a proxy in front of the service: every line ends with CRLF; field values
// hold no control bytes; the target holds no space or control byte; an
// HTTP/1.1 request names exactly one Host. It is incremental: each call goes
// on from where the last one stopped, so a head that arrives a byte at a time
// costs time linear in its length.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::server {

struct HeadLimits {
    std::size_t request_line = 8 * 1024;  // longer: 414
    std::size_t header_bytes = 64 * 1024;  // all header lines together; more: 431
    std::size_t header_count = 100;        // more: 431
};

struct RequestHead {
    std::string method;
    // The path of the target as sent (still percent-encoded), without the query.
    std::string path;
    // The path's segments (between slashes), each percent-decoded on its own:
    // an encoded slash ("%2F") is a byte inside its segment, never a boundary.
    // "/" is one empty segment.
    std::vector<std::string> segments;
    bool http10 = false;
    // Names lower-cased, values trimmed, in the order received.
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header of that (lower-case) name.
    std::optional<std::string_view> find(std::string_view name) const;
};

enum class HeadState { Incomplete, Complete, Refused };

struct HeadResult {
    HeadState state = HeadState::Incomplete;
    std::size_t consumed = 0;  // bytes of the head, the blank line included (Complete)
    int status = 0;            // the answer to give (Refused): 400, 414 or 431
    RequestHead head;          // (Complete)
};

// Reads one head as its bytes arrive. `received` is every byte of the request
// so far: what the previous call was given, and what came since.
class HeadReader {
public:
    explicit HeadReader(const HeadLimits& limits = {}) : limits_(limits) {}
    HeadResult read(std::string_view received);
    // Ready for the next request, whose bytes start a new `received`.
    void reset();

private:
    HeadResult refuse(int status);
    bool take_line(std::string_view line);

    HeadLimits limits_;
    std::size_t pos_ = 0;      // where the first line not read yet starts
    std::size_t scanned_ = 0;  // bytes of that line known to hold no line end
    std::size_t blank_lines_ = 0;  // empty lines before the request line
    std::size_t fields_start_ = 0;
    bool have_request_line_ = false;
    RequestHead head_;
};

// A whole head at the start of `received`, read at once.
HeadResult read_head(std::string_view received, const HeadLimits& limits);

// The segments of a path ("/a/b"), each percent-decoded on its own; nothing
// when an escape is malformed.
std::optional<std::vector<std::string>> path_segments(std::string_view path);

// How the body of a request is framed, from its head.
struct BodyFraming {
    std::size_t length = 0;  // no Content-Length and no Transfer-Encoding: 0
    int refusal = 0;         // 400 for a malformed or contradicting length, 411 for a transfer coding
};
BodyFraming body_framing(const RequestHead& head);

// Whether the connection stays open after the answer.
bool keeps_alive(const RequestHead& head);

// `time` as an HTTP date (IMF-fixdate), e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::chrono::system_clock::time_point time);

}  // namespace tv::server
