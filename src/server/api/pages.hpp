// The service's few web pages, opened by the desktop program in the browser.
#pragma once

#include <optional>
#include <string_view>

namespace tv::server {

struct Reply;

// The HTML of the page at `path`, or nothing when there is no such page.
std::optional<std::string_view> static_page(std::string_view path);

// The answer with `page`: its content type and the headers that keep it out
// of other sites' frames and limit what it may load and run.
Reply page_reply(std::string_view page);

}  // namespace tv::server
