/*
 * Classifies Unicode white space and reads UTF-8 in two ways. decode_at decodes leniently for
 * trimming and splitting: a malformed byte yields a non-space code point and a length of 1.
 * valid_sequence_at decodes strictly and backs is_valid_utf8 and replace_invalid_utf8.
 * trim_to_string peels one white-space character at a time from each end. split_white_space
 * returns views into the caller's text, so the words live only as long as that text.
 */
#include "model/text.hpp"

#include <cstdint>

namespace tv {

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

namespace {

// Decodes the code point that starts at `pos`; `len` receives its byte length.
// Malformed bytes decode as themselves (never white space) with length 1.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    std::uint8_t b0 = byte(pos);
    // need is the count of continuation bytes the lead byte announces; bytes 0x80-0xBF and
    // 0xF8-0xFF fall through to 4.
    std::size_t need = b0 < 0x80           ? 0
                       : (b0 >> 5) == 0x06 ? 1
                       : (b0 >> 4) == 0x0e ? 2
                       : (b0 >> 3) == 0x1e ? 3
                                           : 4;  // a stray continuation byte
    len = 1;
    if (need == 0) return b0;
    // A bad lead byte, or a sequence whose last byte would lie past the end, yields U+FFFD with
    // length 1, so callers step on one byte.
    if (need == 4 || pos + need >= s.size()) return 0xfffd;
    // Keeps the lead byte's payload bits: need 1 masks 0x1f (110xxxxx), 2 masks 0x0f, 3 masks
    // 0x07.
    char32_t cp = b0 & (0x3f >> need);
    for (std::size_t i = 1; i <= need; ++i) {
        std::uint8_t b = byte(pos + i);
        if ((b & 0xc0) != 0x80) return 0xfffd;
        cp = (cp << 6) | (b & 0x3f);
    }
    len = need + 1;
    return cp;
}

// Byte length of the white-space character that ends `s`, or 0.
std::size_t trailing_white_space(std::string_view s) {
    // A code point is at most 4 bytes; walk back to its lead byte.
    std::size_t start = s.size();
    for (std::size_t back = 1; back <= 4 && back <= s.size(); ++back) {
        std::uint8_t b = static_cast<std::uint8_t>(s[s.size() - back]);
        if ((b & 0xc0) != 0x80) {
            start = s.size() - back;
            break;
        }
    }
    // No lead byte among the last four bytes means nothing is trimmed.
    if (start == s.size()) return 0;
    std::size_t len = 0;
    char32_t cp = decode_at(s, start, len);
    // The decoded sequence must end exactly at the text's end, so a lead byte followed by too few
    // or too many continuation bytes is left alone.
    return start + len == s.size() && is_white_space(cp) ? len : 0;
}

std::size_t leading_white_space(std::string_view s) {
    if (s.empty()) return 0;
    std::size_t len = 0;
    char32_t cp = decode_at(s, 0, len);
    return is_white_space(cp) ? len : 0;
}

}  // namespace

std::size_t valid_sequence_at(std::string_view s, std::size_t pos, char32_t& cp) {
    const auto b = static_cast<unsigned char>(s[pos]);
    // len 0 marks a continuation byte or a byte 0xF8-0xFF as a lead.
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || pos + len > s.size()) return 0;
    // 0x7f >> len gives 0x1f for len 2, 0x0f for 3 and 0x07 for 4.
    cp = len == 1 ? b : b & (0x7fu >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[pos + k]);
        if ((c & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3fu);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), surrogates and values past
    // U+10FFFF.
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const std::size_t len = valid_sequence_at(bytes, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const std::size_t len = valid_sequence_at(bytes, i, cp);
        if (len == 0) {
            out += "\xef\xbf\xbd";
            // Only one byte is skipped, so the next byte gets its own chance: "\xE2\x82A" becomes
            // two U+FFFD followed by "A".
            i += 1;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string trim_to_string(std::string_view text) {
    while (std::size_t n = leading_white_space(text)) text.remove_prefix(n);
    while (std::size_t n = trailing_white_space(text)) text.remove_suffix(n);
    return std::string(text);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0, word_start = 0;
    while (pos < text.size()) {
        std::size_t len = 0;
        char32_t cp = decode_at(text, pos, len);
        if (is_white_space(cp)) {
            if (pos > word_start) words.push_back(text.substr(word_start, pos - word_start));
            // The next word starts after the whole space sequence; U+3000, for example, is three
            // bytes.
            word_start = pos + len;
        }
        pos += len;
    }
    if (pos > word_start) words.push_back(text.substr(word_start, pos - word_start));
    return words;
}

}  // namespace tv
