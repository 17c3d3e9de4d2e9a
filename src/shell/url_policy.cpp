// Scheme checks for the opener, the navigation policy and the cloud origin.
#include "shell/url_policy.hpp"

#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace tv::shell {
namespace {

// The scheme of `url` in lower case, and the rest after its colon; empty
// scheme when `url` has none.
std::pair<std::string, std::string_view> split_scheme(std::string_view url) {
    std::string scheme;
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (c == ':') return {scheme, url.substr(i + 1)};
        const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) break;
        scheme += static_cast<char>(std::tolower(c));
    }
    return {std::string(), url};
}

}  // namespace

bool opener_allows(std::string_view url) {
    const auto [scheme, rest] = split_scheme(url);
    if (scheme == "mailto" || scheme == "tel") return true;
    if (scheme == "http" || scheme == "https") return rest.starts_with("//") && rest.size() > 2;
    return false;
}

Result<void> check_origin(std::string_view origin) {
    const auto bad = [&] {
        return make_error("the cloud origin \"" + std::string(origin) +
                          "\" is not of the form http(s)://host[:port]");
    };
    const auto [scheme, rest] = split_scheme(origin);
    if ((scheme != "http" && scheme != "https") || !rest.starts_with("//")) return bad();
    const auto authority = rest.substr(2);
    if (authority.empty()) return bad();
    for (char ch : authority) {
        const auto c = static_cast<unsigned char>(ch);
        const bool ok = std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok) return bad();
    }
    return success();
}

}  // namespace tv::shell

namespace tv::shell {

bool is_app_url(std::string_view uri) {
    const auto [scheme, rest] = split_scheme(uri);
    return scheme == app_scheme;
}

}  // namespace tv::shell
