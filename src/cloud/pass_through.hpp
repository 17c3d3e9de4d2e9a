// What the page may reach through the restricted pass-through: a fixed set of
// path prefixes under the API, and plain method tokens. The session token is
// added by the backend, so the allow-list is what keeps the page to these
// endpoints; it refuses any path that could step outside them once resolved.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tv {

bool is_allowed_api_path(std::string_view path);

// The method upper-cased when it is a valid HTTP method token, else nothing.
std::optional<std::string> normalize_http_method(std::string_view method);

// Percent-encodes one path segment (an id put into a request path).
std::string encode_path_segment(std::string_view segment);

}  // namespace tv
