// The content type the page-file scheme sends for each embedded file. WebKit
// refuses module scripts served with the wrong type, so the table must know
// every kind of file the page's build emits.
#pragma once

#include <string_view>

namespace tv::shell {

// The MIME type for a request path, chosen by its extension (case-insensitive);
// "application/octet-stream" when the extension is unknown.
std::string_view mime_type_for(std::string_view path);

}  // namespace tv::shell
