/*
 * Reads an HTTP/1.x request head, line by line, from the bytes received so far into a RequestHead:
 * method, version, target path with its percent-decoded segments, and fields with lowercased
 * names. HeadReader::read may be called again with the same buffer grown by new bytes: pos_ and
 * scanned_ let it resume without scanning again. Every complete or refused outcome resets the
 * reader. After a complete head, body_framing and keeps_alive read its fields for the body's
 * length and whether the connection stays open. http_date formats a time in the fixed GMT form of
 * HTTP dates.
 */
#include "server/http/head.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tv::server {

namespace {

// tolower needs an unsigned char value; a negative char would be out of its range.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool is_token_char(char c) {
    // The token characters of HTTP: letters, digits and these symbols; no space, colon or
    // separator.
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A byte that may stand in a field's value: visible ASCII, space, tab and
// bytes of UTF-8 (obs-text); no other control byte.
bool is_value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

// A byte that may stand in a request's target: visible ASCII only.
bool is_target_char(unsigned char c) { return c > 0x20 && c < 0x7f; }

// A segment percent-decoded; nothing when an escape is malformed.
std::optional<std::string> decode_segment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (std::size_t i = 0; i < segment.size(); ++i) {
        char c = segment[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // Two hex digits must follow each '%': "%4" at the end of a segment is refused.
        if (i + 2 >= segment.size()) return std::nullopt;
        int hi = hex_value(segment[i + 1]), lo = hex_value(segment[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // A decoded byte may be anything, '/' included: "%2F" stays inside its segment instead of
        // splitting the path.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// The path of an origin-form target and its decoded segments; false when malformed.
bool read_target(std::string_view target, RequestHead& head) {
    // Only visible ASCII, so no space, control byte or raw UTF-8 reaches the path.
    if (target.empty() || !std::all_of(target.begin(), target.end(), [](char c) {
            return is_target_char(static_cast<unsigned char>(c));
        }))
        return false;
    // The query is dropped, and head.path keeps the path undecoded.
    std::string_view path = target.substr(0, target.find('?'));
    // path_segments needs a leading '/', so only origin-form targets pass, and "*" or absolute
    // URLs are refused.
    auto segments = path_segments(path);
    if (!segments) return false;
    head.path = std::string(path);
    head.segments = std::move(*segments);
    return true;
}

// "METHOD SP target SP version", with exactly one space between them.
bool parse_request_line(std::string_view line, RequestHead& head) {
    auto sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return false;
    auto sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return false;
    std::string_view method = line.substr(0, sp1);
    // "GET  / HTTP/1.1", with two spaces, gives an empty target here, which read_target refuses.
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), is_token_char)) return false;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
    if (!read_target(target, head)) return false;
    head.method = std::string(method);
    head.http10 = version == "HTTP/1.0";
    return true;
}

bool parse_field(std::string_view line, RequestHead& head) {
    auto colon = line.find(':');
    // An empty name (a leading colon) and a line without a colon are refused.
    if (colon == 0 || colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    // Space before the colon is not a token character, so "Host : x" is refused.
    if (!std::all_of(name.begin(), name.end(), is_token_char)) return false;
    std::string_view value = trim(line.substr(colon + 1));
    if (!std::all_of(value.begin(), value.end(), [](char c) { return is_value_char(static_cast<unsigned char>(c)); }))
        return false;
    // Names are stored lowercased, so RequestHead::find and the checks below compare them exactly.
    std::string lowered(name);
    for (char& c : lowered) c = lower(c);
    head.headers.emplace_back(std::move(lowered), std::string(value));
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> path_segments(std::string_view path) {
    // "/" gives one empty segment, and "/a/" gives "a" and then "".
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::vector<std::string> segments;
    std::string_view rest = path.substr(1);
    while (true) {
        auto slash = rest.find('/');
        auto segment = decode_segment(rest.substr(0, slash));
        if (!segment) return std::nullopt;
        segments.push_back(std::move(*segment));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return segments;
}

std::optional<std::string_view> RequestHead::find(std::string_view name) const {
    // Only the first field of a name is found; later ones of it are ignored here.
    for (const auto& [key, value] : headers)
        if (key == name) return std::string_view(value);
    return std::nullopt;
}

void HeadReader::reset() {
    pos_ = scanned_ = blank_lines_ = fields_start_ = 0;
    have_request_line_ = false;
    head_ = RequestHead{};
}

HeadResult HeadReader::refuse(int status) {
    reset();
    HeadResult result;
    result.state = HeadState::Refused;
    result.status = status;
    return result;
}

HeadResult HeadReader::read(std::string_view received) {
    while (true) {
        const void* found = nullptr;
        // Starting at pos_ + scanned_ skips the bytes already searched for a newline on earlier
        // calls.
        const std::size_t from = pos_ + scanned_;
        if (from < received.size()) found = std::memchr(received.data() + from, '\n', received.size() - from);
        if (found == nullptr) {
            scanned_ = received.size() - pos_;
            if (!have_request_line_) {
                // An over-long request line is refused before its newline arrives.
                if (scanned_ > limits_.request_line) return refuse(414);
            } else if (received.size() - fields_start_ > limits_.header_bytes) {
                return refuse(431);
            }
            // The default result means waiting for more bytes; pos_, scanned_ and the fields read
            // so far stay for the next call.
            return HeadResult{};
        }
        const std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(found) - received.data());
        // Every line ends with CRLF; a bare LF does not end one.
        if (nl == pos_ || received[nl - 1] != '\r') return refuse(400);
        // The line without its CRLF.
        std::string_view line = received.substr(pos_, nl - 1 - pos_);
        pos_ = nl + 1;
        scanned_ = 0;
        if (!have_request_line_) {
            if (line.size() > limits_.request_line) return refuse(414);
            if (line.empty()) {
                // An empty line or two before a request are allowed (left
                // over from a previous body).
                if (++blank_lines_ > 2) return refuse(400);
                continue;
            }
            if (!parse_request_line(line, head_)) return refuse(400);
            have_request_line_ = true;
            // Field bytes are counted from here, so the request line has a limit of its own.
            fields_start_ = pos_;
            continue;
        }
        // The count includes each line's CRLF and the closing blank line.
        if (pos_ - fields_start_ > limits_.header_bytes) return refuse(431);
        if (line.empty()) break;
        // Folded lines are obsolete and refused.
        if (line.front() == ' ' || line.front() == '\t') return refuse(400);
        // Checked before adding, so at most header_count fields are kept.
        if (head_.headers.size() >= limits_.header_count) return refuse(431);
        if (!parse_field(line, head_)) return refuse(400);
    }
    // An HTTP/1.1 request names its host once; an HTTP/1.0 one at most once.
    const auto hosts = std::count_if(head_.headers.begin(), head_.headers.end(),
                                     [](const auto& field) { return field.first == "host"; });
    // Two Host fields are refused for either version.
    if (hosts > 1 || (hosts == 0 && !head_.http10)) return refuse(400);
    HeadResult result;
    result.state = HeadState::Complete;
    // The body, if any, starts at consumed.
    result.consumed = pos_;
    result.head = std::move(head_);
    // pos_ is back at 0, so the next call expects `received` to begin at the next request.
    reset();
    return result;
}

// A fresh reader each time: nothing carries over between calls.
HeadResult read_head(std::string_view received, const HeadLimits& limits) {
    HeadReader reader(limits);
    return reader.read(received);
}

BodyFraming body_framing(const RequestHead& head) {
    BodyFraming framing;
    // Any Transfer-Encoding is answered with 411, so a body is framed only by Content-Length.
    if (head.find("transfer-encoding")) {
        framing.refusal = 411;
        return framing;
    }
    std::optional<std::size_t> length;
    for (const auto& [name, value] : head.headers) {
        if (name != "content-length") continue;
        // At most 18 digits keeps the value below 10^18, within stoull's range, so stoull never
        // throws.
        if (value.empty() || value.size() > 18 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            framing.refusal = 400;
            return framing;
        }
        std::size_t n = std::stoull(value);
        // A repeated Content-Length must carry the same value; "5" and "6" together are refused.
        if (length && *length != n) {
            framing.refusal = 400;
            return framing;
        }
        length = n;
    }
    // No Content-Length means no body.
    framing.length = length.value_or(0);
    return framing;
}

bool keeps_alive(const RequestHead& head) {
    auto connection = head.find("connection");
    bool close = false, keep = false;
    if (connection) {
        std::string_view rest = *connection;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            std::string_view token = trim(rest.substr(0, comma));
            if (iequals(token, "close")) close = true;
            if (iequals(token, "keep-alive")) keep = true;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    // close wins: "keep-alive, close" gives false.
    if (close) return false;
    // HTTP/1.0 stays open only when asked; HTTP/1.1 stays open unless told to close.
    return head.http10 ? keep : true;
}

std::string http_date(std::chrono::system_clock::time_point time) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    // gmtime_r breaks the time down in UTC, as the GMT suffix requires.
    gmtime_r(&seconds, &parts);
    std::array<char, 32> text{};
    // The % 7 and % 12 keep the table indexes in range; the 29 characters of a four-digit year fit
    // the 32-byte buffer.
    std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday % 7],
                  parts.tm_mday, kMonths[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                  parts.tm_sec);
    return text.data();
}

}  // namespace tv::server
