// Reading the head of one HTTP/1.1 request (request line and header fields)
// out of the bytes received so far, within fixed limits, so that a client can
// make the service hold no more than a bounded head per connection.
#pragma once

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
    std::string path;  // percent-decoded, without the query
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
    RequestHead head;
};

// Reads the head at the start of `received`. Incomplete while the blank line
// that ends it has not arrived and no limit is passed yet.
HeadResult read_head(std::string_view received, const HeadLimits& limits);

// How the body of a request is framed, from its head.
struct BodyFraming {
    std::size_t length = 0;  // no Content-Length and no Transfer-Encoding: 0
    int refusal = 0;         // 400 for a malformed length, 411 for a transfer coding
};
BodyFraming body_framing(const RequestHead& head);

// Whether the connection stays open after the answer.
bool keeps_alive(const RequestHead& head);

}  // namespace tv::server
