/*
 * Parses an HTTP/1.x request head from the bytes received so far. read_head walks the request line
 * and then each header line: it answers incomplete while a line's end has not arrived, refuses
 * with a status once a limit or the syntax is broken, and otherwise reports how many bytes the
 * head took. The RequestHead keeps lowercased field names in arrival order, which find,
 * body_framing and keeps_alive read to decide a body's length and whether the connection stays
 * open.
 */
#include "server/http_head.hpp"

#include <algorithm>
#include <cctype>

namespace tv::server {

namespace {

// The cast to unsigned char keeps tolower defined for bytes above 127.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Only spaces and tabs are trimmed, the whitespace allowed around field values.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool is_token_char(char c) {
    // Letters, digits and the listed punctuation: the characters a method or field name may hold.
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of an origin-form target, percent-decoded; nothing when malformed.
std::optional<std::string> decode_path(std::string_view target) {
    // The query is cut off before decoding, so an encoded '?' stays in the path; example:
    // "/a%20b?x=1" gives "/a b".
    target = target.substr(0, target.find('?'));
    if (target.empty() || target.front() != '/') return std::nullopt;
    std::string path;
    path.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        if (c != '%') {
            path += c;
            continue;
        }
        // A '%' needs two more characters: "/%4" has i = 1 and size 3, so 3 >= 3 refuses.
        if (i + 2 >= target.size()) return std::nullopt;
        int hi = hex_value(target[i + 1]), lo = hex_value(target[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Hex digits of either case decode alike: "%2f" and "%2F" both give '/'.
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return path;
}

// One line without its end ("\r\n" or "\n"), starting at `pos`; nothing when
// its end has not arrived.
std::optional<std::string_view> line_at(std::string_view text, std::size_t pos, std::size_t& next) {
    auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return std::nullopt;
    next = nl + 1;
    std::string_view line = text.substr(pos, nl - pos);
    // A bare "\n" ends a line too; only one '\r' before it is dropped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool parse_request_line(std::string_view line, RequestHead& head) {
    auto sp1 = line.find(' ');
    // The method runs to the first space and the version from the last; with one space only, sp2
    // equals sp1 and the line is refused.
    auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return false;
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), is_token_char)) return false;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
    auto path = decode_path(target);
    if (!path) return false;
    head.method = std::string(method);
    head.path = std::move(*path);
    head.http10 = version == "HTTP/1.0";
    return true;
}

bool parse_field(std::string_view line, RequestHead& head) {
    auto colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), is_token_char)) return false;
    // Names are stored lowercased so lookups compare them exactly; the value keeps its case,
    // trimmed of spaces and tabs.
    std::string lowered(name);
    for (char& c : lowered) c = lower(c);
    head.headers.emplace_back(std::move(lowered), std::string(trim(line.substr(colon + 1))));
    return true;
}

}  // namespace

std::optional<std::string_view> RequestHead::find(std::string_view name) const {
    // The first field of a name wins, and `name` must be lowercase to match.
    for (const auto& [key, value] : headers)
        if (key == name) return std::string_view(value);
    return std::nullopt;
}

HeadResult read_head(std::string_view received, const HeadLimits& limits) {
    HeadResult result;
    auto refuse = [&](int status) {
        result.state = HeadState::Refused;
        result.status = status;
        return result;
    };
    std::size_t pos = 0;
    // Blank lines before a request are allowed (left over from a previous body).
    while (pos < received.size() && (received[pos] == '\r' || received[pos] == '\n')) {
        // At most four CR or LF bytes may come first, e.g. two "\r\n" pairs; a fifth refuses.
        if (pos >= 4) return refuse(400);
        ++pos;
    }
    std::size_t next = 0;
    auto request_line = line_at(received, pos, next);
    if (!request_line) {
        // Without its end yet, the line keeps waiting unless the bytes so far already pass the
        // limit, so a request line that never ends is still refused.
        if (received.size() - pos > limits.request_line) return refuse(414);
        return result;
    }
    if (request_line->size() > limits.request_line) return refuse(414);
    if (!parse_request_line(*request_line, result.head)) return refuse(400);
    const std::size_t fields_start = next;
    while (true) {
        pos = next;
        auto line = line_at(received, pos, next);
        if (!line) {
            // The header limit counts from the first field line onward, line ends included,
            // whether or not the blank line has come.
            if (received.size() - fields_start > limits.header_bytes) return refuse(431);
            return result;
        }
        if (next - fields_start > limits.header_bytes) return refuse(431);
        if (line->empty()) break;
        // Folded lines are obsolete and refused.
        if (line->front() == ' ' || line->front() == '\t') return refuse(400);
        // Checked before each new field, so exactly header_count fields are allowed.
        if (result.head.headers.size() >= limits.header_count) return refuse(431);
        if (!parse_field(*line, result.head)) return refuse(400);
    }
    result.state = HeadState::Complete;
    // consumed includes the blank line, so a body begins at received[consumed].
    result.consumed = next;
    return result;
}

BodyFraming body_framing(const RequestHead& head) {
    BodyFraming framing;
    // Any Transfer-Encoding is refused with 411, leaving Content-Length as the only framing of a
    // body.
    if (head.find("transfer-encoding")) {
        framing.refusal = 411;
        return framing;
    }
    std::optional<std::size_t> length;
    for (const auto& [name, value] : head.headers) {
        if (name != "content-length") continue;
        // At most 18 digits keeps stoull within range and rules out signs and spaces.
        if (value.empty() || value.size() > 18 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            framing.refusal = 400;
            return framing;
        }
        std::size_t n = std::stoull(value);
        // Repeated Content-Length fields must agree by value: "5" and "05" both give 5 and pass,
        // "5" and "6" refuse.
        if (length && *length != n) {
            framing.refusal = 400;
            return framing;
        }
        length = n;
    }
    // No Content-Length means an empty body.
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
            // Tokens are matched without case across the comma-separated list, e.g. "Keep-Alive,
            // close" sets both.
            if (iequals(token, "close")) close = true;
            if (iequals(token, "keep-alive")) keep = true;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    // close wins over keep-alive; HTTP/1.1 stays open by default, HTTP/1.0 only when keep-alive
    // was asked.
    if (close) return false;
    return head.http10 ? keep : true;
}

}  // namespace tv::server
