/*
 * Turns a service Reply into the bytes a connection sends. format_answer gzips a large JSON or
 * text body when the client allows it, then writes the status line, a per-thread cached Date, the
 * entity headers and the reply's own headers. It moves the body, or the BodySource, into the
 * Answer. next_window then pulls a source's body one window at a time until its declared length is
 * used up.
 */
#include "server/http/answer.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <new>
#include <utility>

#include "model/gzip.hpp"
#include "server/http/head.hpp"

namespace tv::server::transport {

namespace {

constexpr std::size_t kGzipFrom = 1024;  // smaller answers go out as they are

// A status missing from this list still goes out, with the phrase "Unknown".
const char* reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 422: return "Unprocessable Content";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Unknown";
    }
}

// A 2,000-byte text/html body qualifies; a 2,000-byte image/png body does not.
bool compressible(const Reply& reply) {
    return reply.body.size() >= kGzipFrom &&
           (reply.content_type.starts_with("application/json") || reply.content_type.starts_with("text/"));
}

// The Date of an answer given now, formatted once a second per thread.
const std::string& date_now() {
    // A time_t of -1 matches no current second, so the first call on each thread formats the date,
    // and later calls in the same second reuse it.
    thread_local std::time_t last = -1;
    thread_local std::string text;
    const auto now = std::chrono::system_clock::now();
    const std::time_t second = std::chrono::system_clock::to_time_t(now);
    if (second != last) {
        text = http_date(now);
        last = second;
    }
    return text;
}

}  // namespace

// The answers the transport gives by itself.
Reply transport_error(int status) {
    Reply reply;
    reply.status = status;
    switch (status) {
        case 411:
            reply.body = R"({"error":"Send the body with a Content-Length.","code":"bad_request"})";
            break;
        case 413: reply.body = R"({"error":"That request is too large.","code":"too_large"})"; break;
        case 414: reply.body = R"({"error":"That address is too long.","code":"bad_request"})"; break;
        case 415:
            reply.body = R"({"error":"That content encoding isn't supported.","code":"bad_request"})";
            break;
        case 431: reply.body = R"({"error":"The request's headers are too large.","code":"bad_request"})"; break;
        case 500:
            reply.body = R"({"error":"Something went wrong on the server.","code":"internal"})";
            break;
        case 503:
            reply.body = R"({"error":"The service is busy. Try again in a moment.","code":"unavailable"})";
            reply.headers.emplace_back("Retry-After", std::to_string(kRetryAfterSeconds));
            break;
        default: reply.body = R"({"error":"That request couldn't be read.","code":"bad_request"})"; break;
    }
    return reply;
}

// The next window of a source's body, appended to `answer.body`; false when
// the source fails.
bool next_window(Answer& answer) {
    const std::size_t had = answer.body.size();
    // At most min(kAnswerWindow, left) bytes are asked for. A source that adds nothing, or more
    // than is left, fails. With 600 KiB left, windows of 256, 256 and 88 KiB are read, and the
    // source is released after the last.
    if (!answer.source->read(answer.body, static_cast<std::size_t>(std::min<std::uint64_t>(kAnswerWindow, answer.left))))
        return false;
    const std::size_t made = answer.body.size() - had;
    if (made == 0 || made > answer.left) return false;
    answer.left -= made;
    if (answer.left == 0) answer.source.reset();
    return true;
}

Answer format_answer(Reply reply, bool gzip_ok, bool head_only, bool close) {
    bool gzipped = reply.gzipped;
    // A body that is already gzipped is not packed again. An empty result from gzip_compress
    // counts as a failure, and the body goes out unpacked.
    if (!gzipped && gzip_ok && compressible(reply)) {
        std::string packed = gzip_compress(reply.body);
        if (!packed.empty()) {
            reply.body = std::move(packed);
            gzipped = true;
        }
    }
    std::string out;
    out.reserve(256);
    out += "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
    out += "Date: " + date_now() + "\r\n";
    bool bodyless = reply.status == 204 || reply.status == 304;
    // The length is the source's declared length when there is a source, otherwise the body's size
    // after any packing.
    const std::uint64_t length = reply.source ? reply.source->length() : reply.body.size();
    if (!bodyless) {
        out += "Content-Type: " + reply.content_type + "\r\n";
        // A HEAD answered without making the body does not know its length.
        if (!(head_only && reply.body.empty() && !reply.source))
            out += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    if (gzipped) out += "Content-Encoding: gzip\r\n";
    // Vary is also sent when the body could have been packed but the client refused gzip.
    if (compressible(reply) || gzipped || reply.source) out += "Vary: Accept-Encoding\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    Answer answer;
    answer.head = std::move(out);
    // HEAD keeps its Content-Length but drops the body. A source of length 0 is not kept, so
    // nothing is left to read.
    if (!head_only && !bodyless) {
        answer.body = std::move(reply.body);
        answer.body_length = length;
        if (reply.source && length > 0) {
            answer.source = std::move(reply.source);
            answer.left = length;
        }
    }
    return answer;
}

// The answer to a request that met a spent budget or an allocation failure:
// nothing when even that cannot be allocated (the connection is closed then).
Answer busy_answer() {
    try {
        // An allocation failure while formatting yields an empty Answer, whose empty() is true.
        return format_answer(transport_error(503), false, false, true);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace tv::server::transport
