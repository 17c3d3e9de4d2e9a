// What requests carry, read and judged: a JSON body and its typed members,
// ids and names of the path, display names and e-mail addresses. The route
// table, the handlers and the upgrade step that folds stored addresses use
// these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/outcome.hpp"

namespace tv::server {

using nlohmann::json;

// Reads a request body as a JSON object; 400 for anything else, 413 above
// `limit` bytes.
Outcome<json> parse_object(std::string_view body, std::size_t limit);

// Typed members of a request object: a 400 naming the member when it has the
// wrong type; nothing when it is absent or null (for the optional forms).
Outcome<std::string> required_string(const json& body, const char* name);
Outcome<std::optional<std::string>> optional_string(const json& body, const char* name);
Outcome<std::optional<std::int64_t>> optional_integer(const json& body, const char* name);
Outcome<bool> optional_bool(const json& body, const char* name);

// An e-mail address a request names: as typed, and in its clean_email form;
// 400 `bad_email` when it is not one.
struct TypedEmail {
    std::string typed;
    std::string folded;
};
Outcome<TypedEmail> required_email(const json& body, const char* name);

bool is_board_id(std::string_view id);
// The name of a background image: 32 lower-case hex digits and the
// extension of its kind ("png", "jpg" or "webp"); nothing else names one, so
// such a name never leaves the media folder.
bool is_media_name(std::string_view name);
// Parses a positive decimal id of a path segment.
std::optional<std::int64_t> parse_id(std::string_view text);
// Trims blanks and checks a display name: 1 to 200 bytes, no control
// characters, valid UTF-8 (no overlong forms or surrogates).
std::optional<std::string> clean_name(std::string_view name);
// Trims blanks, folds (email_fold.hpp) and checks an e-mail address.
std::optional<std::string> clean_email(std::string_view email);
// `text` cut to at most `max_bytes` without splitting a UTF-8 sequence.
std::string truncate_utf8(std::string_view text, std::size_t max_bytes);

}  // namespace tv::server
