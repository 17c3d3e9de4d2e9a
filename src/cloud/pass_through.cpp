#include "cloud/pass_through.hpp"

#include <cctype>

namespace tv {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A segment as the server will see it once decoded, or nothing when it holds
// a malformed escape.
std::optional<std::string> decode_segment(std::string_view segment) {
    std::string out;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            out += segment[i];
            continue;
        }
        if (i + 2 >= segment.size()) return std::nullopt;
        const int hi = hex_value(segment[i + 1]), lo = hex_value(segment[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// Whether the path, segment by segment and also once decoded, stays a plain
// path: no empty, "." or ".." segments, no query, fragment, backslash, white
// space or control character, and no separator hidden in an escape.
bool is_plain_path(std::string_view path) {
    for (char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7f || c == '?' || c == '#' || c == '\\') return false;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string_view raw =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        const auto segment = decode_segment(raw);
        if (!segment || segment->empty() || *segment == "." || *segment == "..") return false;
        for (char c : *segment) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x20 || b == 0x7f || c == '/' || c == '\\') return false;
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

}  // namespace

bool is_allowed_api_path(std::string_view path) {
    const bool listed = path.starts_with("orgs") || path.starts_with("invites") ||
                        path.starts_with("notifications") ||
                        (path.starts_with("boards/") &&
                         (path.find("/access") != std::string_view::npos || path.ends_with("/owner") ||
                          path.ends_with("/background")));
    return listed && is_plain_path(path);
}

std::optional<std::string> normalize_http_method(std::string_view method) {
    static constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
    if (method.empty()) return std::nullopt;
    std::string out;
    for (char c : method) {
        const auto b = static_cast<unsigned char>(c);
        if (!std::isalnum(b) && kTokenSymbols.find(c) == std::string_view::npos) return std::nullopt;
        out += static_cast<char>(std::toupper(b));
    }
    return out;
}

std::string encode_path_segment(std::string_view segment) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : segment) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0f];
        }
    }
    return out;
}

}  // namespace tv
