// Trimming and splitting of user text at the characters of the Unicode
// White_Space property, and nothing else: isspace() would miss the no-break and
// ideographic spaces that users paste, and would touch bytes of other letters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv {

// Whether the code point has the White_Space property.
bool is_white_space(char32_t cp);

// The text without leading and trailing white space; inner white space stays.
std::string trim_to_string(std::string_view text);

// The byte length of the well-formed UTF-8 sequence at `pos` (its code point
// in `cp`), or 0 when the bytes there are not one.
std::size_t valid_sequence_at(std::string_view s, std::size_t pos, char32_t& cp);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every malformed UTF-8 sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

// The words of a text: the non-empty runs between white space.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace tv
