#include "shell/reply_text.hpp"

#include <cstdint>

namespace tv::shell {

namespace {

// The code point of the UTF-8 sequence at `s` and its length; length 0 when
// the bytes are not a valid sequence.
std::uint32_t decode(std::string_view s, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t b0 = byte(0);
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1FU, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0FU, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07U, min = 0x10000;
    } else {
        length = 0;
        return 0;
    }
    if (s.size() < length) {
        length = 0;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0U) != 0x80U) {
            length = 0;
            return 0;
        }
        cp = (cp << 6) | (byte(i) & 0x3FU);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) length = 0;
    return cp;
}

void escape(std::string& out, std::uint32_t unit) {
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
        std::size_t length = 0;
        const std::uint32_t cp = decode(json.substr(i), length);
        if (length == 0) {
            out += json[i++];
            continue;
        }
        if (cp < 0x10000) {
            escape(out, cp);
        } else {
            const std::uint32_t v = cp - 0x10000;
            escape(out, 0xD800 + (v >> 10));
            escape(out, 0xDC00 + (v & 0x3FFU));
        }
        i += length;
    }
    return out;
}

}  // namespace tv::shell
