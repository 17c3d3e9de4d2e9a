// A walk over the structure of a JSON text without parsing it: the brackets
// and commas that lie outside its strings, found in one pass with no
// allocation and no recursion, whatever the text. What a text would cost to
// parse (its depth, its count of values) is judged from it before the text
// is parsed.
#pragma once

#include <cstddef>
#include <string_view>

namespace tv::json {

// Calls `visit(c, offset)` for each '[', '{', ']', '}' and ',' of `text`
// outside a string, in order; the walk stops where `visit` returns false.
// A text that is not JSON is walked all the same: a backslash in a string
// skips the byte after it, and a quote opens or closes a string.
template <typename Visit>
void scan_structure(std::string_view text, Visit&& visit) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{' || c == ']' || c == '}' || c == ',') {
            if (!visit(c, i)) return;
        }
    }
}

}  // namespace tv::json
