// The page's files, compiled into the program Brotli-compressed (the build's
// generator writes the table) and served decompressed to the web view.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "model/result.hpp"

namespace tv::shell {

struct PageFile {
    std::string_view path;            // as the page requests it: "/index.html"
    const unsigned char* data;        // Brotli stream
    std::size_t size;                 // length of the stream
    std::size_t decompressed_size;
};

// The table that the build generated from the page's folder.
std::span<const PageFile> embedded_page_files();

// The file served for a request path: "/" and "" mean "/index.html"; nullptr
// when the table has no such file.
const PageFile* find_page_file(std::span<const PageFile> files, std::string_view path);

// The file's bytes; an error when the stream is damaged or its length differs
// from the recorded one.
Result<std::string> decompress(const PageFile& file);

}  // namespace tv::shell
