// Lookup and decompression of the embedded page files.
#include "shell/page_files.hpp"

#include <brotli/decode.h>

namespace tv::shell {

const PageFile* find_page_file(std::span<const PageFile> files, std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    for (const auto& f : files)
        if (f.path == path) return &f;
    return nullptr;
}

Result<std::string> decompress(const PageFile& file) {
    std::string out(file.decompressed_size, '\0');
    // One spare byte shows a stream longer than recorded.
    out.push_back('\0');
    std::size_t length = out.size();
    const auto status = BrotliDecoderDecompress(file.size, file.data, &length,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || length != file.decompressed_size)
        return make_error("damaged page file " + std::string(file.path));
    out.resize(length);
    return out;
}

}  // namespace tv::shell
