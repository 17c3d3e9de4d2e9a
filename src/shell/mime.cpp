// A fixed table rather than the system MIME database: the page must get the
// same types on every machine.
#include "shell/mime.hpp"

#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace tv::shell {

// Keeps only the name after the last slash, takes the text after its last dot, lowercases it and
// scans the table in order: "/assets/App.JS" gives "js" and so "text/javascript; charset=utf-8". A
// dot in a folder name ("/v1.2/readme") is never seen.
std::string_view mime_type_for(std::string_view path) {
    // The count must match the entries: listing more than it says fails to compile.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> table{{
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"txt", "text/plain; charset=utf-8"},
        {"wasm", "application/wasm"},
    }};
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A name with no dot or ending in one ("file.") has no extension and falls through to the
    // generic type; ".gitignore" yields "gitignore", which is unknown.
    if (dot != std::string_view::npos && dot + 1 < name.size()) {
        std::string ext;
        for (char c : name.substr(dot + 1))
            ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& [key, type] : table)
            if (key == ext) return type;
    }
    return "application/octet-stream";
}

}  // namespace tv::shell
