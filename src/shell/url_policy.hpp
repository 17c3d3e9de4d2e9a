// Checks on addresses that come from the page or the environment before the
// shell hands them to the desktop or writes them into a policy.
#pragma once

#include <string_view>

#include "model/result.hpp"

namespace tv::shell {

// Whether the URL opener may hand `url` to the desktop: mailto:, tel:, http://
// and https:// addresses only (scheme compared case-insensitively).
bool opener_allows(std::string_view url);

// Checks that `origin` is a bare http(s) origin ("scheme://host[:port]", no
// path, query, user info, blank or separator), as the content-security policy
// and the update endpoint need it.
Result<void> check_origin(std::string_view origin);

}  // namespace tv::shell

namespace tv::shell {

// The scheme that serves the embedded page, and the page's address.
inline constexpr std::string_view app_scheme = "tavrello";
inline constexpr std::string_view app_origin = "tavrello://app";

// Whether the web view may navigate to `uri`: only addresses of the app's own
// scheme.
bool is_app_url(std::string_view uri);

}  // namespace tv::shell
