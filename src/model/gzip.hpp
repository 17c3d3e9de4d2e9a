// gzip bodies of HTTP requests and answers (RFC 1952), through zlib. Used by
// the cloud service and its desktop client alike.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tv {

// `bytes` as one gzip member, at zlib's fastest level: the bodies are large
// JSON texts that must be sent soon, not archived.
std::string gzip_compress(std::string_view bytes);

enum class GunzipError { Malformed, TooLarge, Refused };

struct Gunzipped {
    std::string bytes;
    std::optional<GunzipError> error;
};

// The bytes of a gzip text. Decoding stops as soon as the output would pass
// `limit` (a small text may unpack to gigabytes), and a text that is cut
// short, damaged or followed by anything else is Malformed.
Gunzipped gzip_decompress(std::string_view gz, std::size_t limit);
// The same, asking `room` for every step's output before it is kept: when it
// declines, decoding stops with Refused.
Gunzipped gzip_decompress(std::string_view gz, std::size_t limit, const std::function<bool(std::size_t)>& room);

// Whether an Accept-Encoding header accepts gzip (the coding named, or "*",
// without q=0).
bool accepts_gzip(std::string_view accept_encoding);

}  // namespace tv
