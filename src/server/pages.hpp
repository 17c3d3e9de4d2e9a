// The service's few web pages, opened by the desktop program in the browser.
#pragma once

#include <optional>
#include <string_view>

namespace tv::server {

// The HTML of the page at `path`, or nothing when there is no such page.
std::optional<std::string_view> static_page(std::string_view path);

}  // namespace tv::server
