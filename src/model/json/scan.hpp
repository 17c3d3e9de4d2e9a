// A walk over the structure of a JSON text without parsing it: the brackets
// and commas that lie outside its strings, found in one pass with no
// allocation and no recursion, whatever the text. What a text would cost to
// parse (its depth, its count of values) is judged from it before the text
// is parsed.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace tv::json {

// Calls `visit(c, offset)` for each '[', '{', ']', '}' and ',' of `text`
// outside a string, in order; the walk stops where `visit` returns false.
// A text that is not JSON is walked all the same: a backslash in a string
// skips the byte after it, and a quote opens or closes a string.
template <typename Visit>
void scan_structure(std::string_view text, Visit&& visit) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '"') {
            // To the quote that closes the string: the next quote behind an
            // even run of backslashes (each pair is one escaped backslash).
            // Strings are most of a board's bytes; memchr crosses them fast.
            while (true) {
                const void* quote = std::memchr(data + i + 1, '"', size - i - 1);
                if (quote == nullptr) return;
                i = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
                std::size_t backslashes = 0;
                while (data[i - 1 - backslashes] == '\\') ++backslashes;
                if (backslashes % 2 == 0) break;
            }
        } else if (c == '[' || c == '{' || c == ']' || c == '}' || c == ',') {
            if (!visit(c, i)) return;
        }
    }
}

}  // namespace tv::json
