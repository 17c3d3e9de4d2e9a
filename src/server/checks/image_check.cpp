/*
 * Reads an image's kind and declared dimensions from its header bytes, without decoding pixels.
 * read_image_info picks PNG, JPEG or WebP by signature and passes the bytes to a per-format
 * reader, which checks the length before it reads and returns nothing when a header is short or
 * unexpected. check_image then applies kMaxSide and kMaxPixels and turns a refusal into a 422.
 */
#include "server/checks/image_check.hpp"

namespace tv::server {

namespace {

// Callers check that the bytes exist before they read them; be16 of the bytes 0x01 0x2C gives 300.
std::uint32_t be16(std::string_view b, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(b[at])} << 8) | static_cast<unsigned char>(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le16(std::string_view b, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 8) | static_cast<unsigned char>(b[at]);
}
std::uint32_t le24(std::string_view b, std::size_t at) {
    return le16(b, at) | (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 16);
}

std::optional<ImageInfo> png(std::string_view b) {
    // Signature, then the IHDR chunk first: length 13, type, width, height.
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    // The width is at bytes 16 to 19 and the height at 20 to 23, both big-endian; the earlier size
    // check of 24 covers both.
    return ImageInfo{"png", "image/png", be32(b, 16), be32(b, 20)};
}

std::optional<ImageInfo> jpeg(std::string_view b) {
    // Walk the markers up to the first start of frame (SOF0-SOF15 but DHT,
    // JPG and DAC), whose segment holds the height and width.
    std::size_t at = 2;
    // The walk starts past the start-of-image marker. Each segment is 0xFF, a marker byte and a
    // big-endian length that counts its own two bytes, so the next marker lies 2 + length further
    // on.
    while (at + 4 <= b.size()) {
        if (static_cast<unsigned char>(b[at]) != 0xFF) return std::nullopt;
        auto marker = static_cast<unsigned char>(b[at + 1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // Markers that carry no length field are stepped over two bytes at a time.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end, or scan data before a frame
        std::uint32_t length = be16(b, at + 2);
        if (length < 2) return std::nullopt;
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // A frame's height is at at+5 and its width at at+7, so nine bytes from the 0xFF must
            // exist and the length must be at least 7.
            if (at + 9 > b.size() || length < 7) return std::nullopt;
            return ImageInfo{"jpg", "image/jpeg", be16(b, at + 7), be16(b, at + 5)};
        }
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<ImageInfo> webp(std::string_view b) {
    if (b.size() < 30) return std::nullopt;
    std::string_view chunk = b.substr(12, 4);
    // VP8X stores width and height minus one as 24-bit little-endian fields, so a field of
    // 0x0003FF gives 1024.
    if (chunk == "VP8X") return ImageInfo{"webp", "image/webp", le24(b, 24) + 1, le24(b, 27) + 1};
    if (chunk == "VP8 ") {
        // A key frame: its start code, then 14-bit width and height.
        if (b.substr(23, 3) != "\x9d\x01\x2a") return std::nullopt;
        return ImageInfo{"webp", "image/webp", le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    }
    if (chunk == "VP8L") {
        if (static_cast<unsigned char>(b[20]) != 0x2F) return std::nullopt;
        // The field holds width-1 in bits 0 to 13 and height-1 in bits 14 to 27: 0x000FC07F gives
        // 128 by 64.
        std::uint32_t bits = le16(b, 21) | (le16(b, 23) << 16);
        return ImageInfo{"webp", "image/webp", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImageInfo> read_image_info(std::string_view b) {
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return png(b);
    if (b.size() >= 3 && b.substr(0, 3) == "\xff\xd8\xff") return jpeg(b);
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return webp(b);
    return std::nullopt;
}

Outcome<ImageInfo> check_image(std::string_view bytes) {
    auto info = read_image_info(bytes);
    if (!info) return unprocessable("bad_image", "Use a PNG, JPEG or WebP image.");
    // The product is taken in 64 bits so two 32-bit sides cannot overflow. 8192 by 8192 passes the
    // side check, but its 67,108,864 pixels exceed kMaxPixels.
    if (info->width == 0 || info->height == 0 || info->width > kMaxSide || info->height > kMaxSide ||
        std::uint64_t{info->width} * info->height > kMaxPixels)
        return unprocessable("bad_image", "That image is too large: use one of at most 8192 x 8192 pixels and "
                                          "40 megapixels.");
    return *info;
}

std::string_view image_content_type(std::string_view extension) {
    // Any extension other than png or jpg maps to image/webp.
    return extension == "png" ? "image/png" : extension == "jpg" ? "image/jpeg" : "image/webp";
}

}  // namespace tv::server
