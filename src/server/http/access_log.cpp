/*
 * Builds and writes one access-log line per answered request. access_line takes the status back
 * out of the answer's head, and log_request writes the line to standard output only when the
 * shared atomic level is Info.
 */
#include "server/http/access_log.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "model/timestamp.hpp"

namespace tv::server {

namespace {

std::atomic<LogLevel> g_level{LogLevel::Warn};

// An empty field becomes '-', so every line has the same number of fields. Bytes up to 0x20, DEL
// and backslash become \xHH: "a b" is written as a\x20b, and a literal backslash cannot pass for
// an escape.
void append_clean(std::string& out, std::string_view text) {
    if (text.empty()) {
        out += '-';
        return;
    }
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
}

}  // namespace

std::optional<LogLevel> parse_log_level(std::string_view text) {
    if (text == "error") return LogLevel::Error;
    if (text == "warn") return LogLevel::Warn;
    if (text == "info") return LogLevel::Info;
    return std::nullopt;
}

void set_log_level(LogLevel level) { g_level = level; }
LogLevel log_level() { return g_level; }

std::string access_line(std::chrono::system_clock::time_point at, std::string_view remote, std::string_view method,
                        std::string_view path, std::string_view head, std::size_t body_bytes,
                        std::chrono::steady_clock::duration took) {
    int status = 0;
    // "HTTP/1.1 404 Not Found" gives 404; any other head leaves 0.
    if (head.size() >= 12 && head.starts_with("HTTP/1.1 ")) status = std::atoi(std::string(head.substr(9, 3)).c_str());
    const std::size_t bytes = body_bytes;

    std::string line = format_timestamp(to_instant(at)).value_or("-");
    line += ' ';
    append_clean(line, remote);
    line += ' ';
    append_clean(line, method);
    line += ' ';
    append_clean(line, path);
    line += ' ' + std::to_string(status) + ' ' + std::to_string(bytes) + ' ' +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    return line;
}

void log_request(std::string_view remote, std::string_view method, std::string_view path, std::string_view head,
                 std::size_t body_bytes, std::chrono::steady_clock::duration took) {
    // The comparison follows enum order, in which Error < Warn < Info.
    if (g_level.load() < LogLevel::Info) return;
    std::string line = access_line(std::chrono::system_clock::now(), remote, method, path, head, body_bytes, took);
    line += '\n';
    std::string_view left = line;
    // write may take fewer bytes than asked, so the loop sends the rest; an error or a zero-byte
    // write drops the line.
    while (!left.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, left.data(), left.size());
        if (n <= 0) return;
        left.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace tv::server
