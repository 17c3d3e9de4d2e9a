// String escaping for the text writers: runs of bytes that need no escape are
// found eight at a time and appended in one piece.
#include "model/json/write.hpp"

#include <cstring>

namespace tv::json {
namespace {

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// True when one of the eight bytes is below 0x20, a quotation mark or a
// reverse solidus. Bytes of 0x80 and above never need an escape.
inline bool has_escape(std::uint64_t x) {
    const std::uint64_t ascii = ~x & highs;  // the bytes below 0x80
    const std::uint64_t below_space = (x - ones * 0x20);
    const std::uint64_t q = x ^ (ones * '"');
    const std::uint64_t bs = x ^ (ones * '\\');
    return ((below_space | (q - ones) | (bs - ones)) & ascii) != 0;
}

inline bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

void put_string(Sink& sink, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    constexpr std::ptrdiff_t block = 4096;
    sink.put('"');
    const char* p = s.data();
    const char* const end = p + s.size();
    // The text goes in blocks: room for a block without escapes is made up
    // front and more at each escape, so the copies in between need no checks.
    // The write position is kept in a local, which stores through char* could
    // otherwise force the compiler to reload.
    while (p != end) {
        const char* const block_end = end - p > block ? p + block : end;
        sink.ensure(static_cast<std::size_t>(block_end - p));
        char* out = sink.pos();
        while (p != block_end) {
            while (block_end - p >= 8) {
                std::uint64_t x = 0;
                std::memcpy(&x, p, 8);
                if (has_escape(x)) break;
                std::memcpy(out, &x, 8);
                out += 8;
                p += 8;
            }
            while (p != block_end && !needs_escape(static_cast<unsigned char>(*p))) *out++ = *p++;
            if (p == block_end) break;
            const auto c = static_cast<unsigned char>(*p++);
            sink.pos() = out;
            sink.ensure(static_cast<std::size_t>(block_end - p) + 6);
            out = sink.pos();
            *out++ = '\\';
            switch (c) {
                case '"': *out++ = '"'; break;
                case '\\': *out++ = '\\'; break;
                case '\b': *out++ = 'b'; break;
                case '\t': *out++ = 't'; break;
                case '\n': *out++ = 'n'; break;
                case '\f': *out++ = 'f'; break;
                case '\r': *out++ = 'r'; break;
                default:
                    *out++ = 'u';
                    *out++ = '0';
                    *out++ = '0';
                    *out++ = hex[c >> 4];
                    *out++ = hex[c & 15];
            }
        }
        sink.pos() = out;
    }
    sink.put('"');
}

void append_string(std::string& out, std::string_view s) {
    Sink sink(out);
    put_string(sink, s);
}

}  // namespace tv::json
