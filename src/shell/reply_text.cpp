#include "shell/reply_text.hpp"

#include <cstdint>

#include "model/text.hpp"

namespace tv::shell {

namespace {

void escape(std::string& out, char32_t unit) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xFU];
}

}  // namespace

std::string ascii_json(std::string_view json) {
    std::string out;
    out.reserve(json.size() + json.size() / 8);
    std::size_t i = 0;
    while (i < json.size()) {
        // Runs of ASCII are copied whole.
        std::size_t run = i;
        while (run < json.size() && static_cast<std::uint8_t>(json[run]) < 0x80) ++run;
        out.append(json, i, run - i);
        i = run;
        if (i == json.size()) break;
        char32_t cp = 0;
        const std::size_t length = valid_sequence_at(json, i, cp);
        // The byte is invalid or starts a cut sequence. Only this byte passes through, and the
        // scan resumes at the next byte.
        if (length == 0) {
            out += json[i++];
            continue;
        }
        if (cp < 0x10000) {
            escape(out, cp);
        } else {
            // For U+1F600, v is 0xF600, which gives 0xD83D and then 0xDE00.
            const char32_t v = cp - 0x10000;
            escape(out, 0xD800 + (v >> 10));
            escape(out, 0xDC00 + (v & 0x3FFU));
        }
        i += length;
    }
    return out;
}

}  // namespace tv::shell
