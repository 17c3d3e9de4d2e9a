// How a long answer's text is handed to the script engine. The engine keeps
// a text in one byte a character only when every character is ASCII; a single
// other character makes it keep two bytes for every one. The answer's text
// stays in the program's script context until that context's collector runs
// (the View's parts of several megabytes can stay for a while), so a long
// answer is made ASCII first: every character beyond ASCII becomes its JSON
// escape (\uXXXX, a pair of them beyond the basic plane), which gives the page
// the same value. Only JSON texts are answered this way; outside strings a
// JSON text holds ASCII alone, so the escapes land inside strings.
#pragma once

#include <string>
#include <string_view>

namespace tv::shell {

// Answers this long and longer are made ASCII.
inline constexpr std::size_t kAsciiAnswerFrom = std::size_t{1} << 20;

// `json` with every UTF-8 sequence written as its JSON escape. A byte that
// does not start a valid sequence is kept as it is.
std::string ascii_json(std::string_view json);

}  // namespace tv::shell
