// What a background image must be before it is stored: PNG, JPEG or WebP by
// its first bytes, and no larger than kMaxSide pixels on a side and
// kMaxPixels in all by the dimensions its own headers declare. The pixels
// are never decoded here; the headers alone tell a small file that would
// take gigabytes to draw (a "dimension bomb") from a real image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/outcome.hpp"

namespace tv::server {

inline constexpr std::uint32_t kMaxSide = 8192;
inline constexpr std::uint64_t kMaxPixels = 40'000'000;

struct ImageInfo {
    std::string extension;     // "png", "jpg" or "webp"
    std::string content_type;  // "image/png", ...
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The kind and dimensions of `bytes`; nothing when it is not a PNG, JPEG or
// WebP whose headers declare its dimensions.
std::optional<ImageInfo> read_image_info(std::string_view bytes);

// read_image_info with the limits: 422 `bad_image` with a message for the user.
Outcome<ImageInfo> check_image(std::string_view bytes);

// The content type of a stored image by its extension.
std::string_view image_content_type(std::string_view extension);

}  // namespace tv::server
