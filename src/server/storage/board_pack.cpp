#include "server/storage/board_pack.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "model/gzip.hpp"

namespace tv::server {

namespace {

// A gzip header without name, comment or time: deflate, fastest level, Unix.
constexpr std::array<unsigned char, 10> kHeader = {0x1f, 0x8b, 0x08, 0x00, 0, 0, 0, 0, 0x04, 0x03};
// What a sync flush leaves at the end of the deflate data: an empty stored block.
constexpr std::array<unsigned char, 4> kFlushed = {0x00, 0x00, 0xff, 0xff};
// An empty last block (fixed codes), already byte-aligned behind the flush.
constexpr std::array<unsigned char, 2> kLastBlock = {0x03, 0x00};
constexpr std::size_t kTrailer = 8;  // CRC-32 and length, little-endian
constexpr std::size_t kStoredMax = 65535;

std::string_view bytes_of(const auto& array) {
    return {reinterpret_cast<const char*>(array.data()), array.size()};
}

void put_le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint32_t get_le32(std::string_view in) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
    return value;
}

std::uint32_t crc_of(std::string_view text) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (!text.empty()) {
        auto n = static_cast<uInt>(std::min<std::size_t>(text.size(), std::numeric_limits<uInt>::max()));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data()), n);
        text.remove_prefix(n);
    }
    return static_cast<std::uint32_t>(crc);
}

// `text` as uncompressed deflate blocks, the last of them final when `last`.
void put_stored(std::string& out, std::string_view text, bool last) {
    do {
        std::size_t n = std::min(text.size(), kStoredMax);
        bool final = last && n == text.size();
        out += static_cast<char>(final ? 1 : 0);
        auto len = static_cast<std::uint16_t>(n);
        auto nlen = static_cast<std::uint16_t>(~len);
        out += static_cast<char>(len & 0xff);
        out += static_cast<char>(len >> 8);
        out += static_cast<char>(nlen & 0xff);
        out += static_cast<char>(nlen >> 8);
        out.append(text.substr(0, n));
        text.remove_prefix(n);
    } while (!text.empty());
}

// Whether the first and last bytes of a packed board are in pack_board's
// form: its header, and deflate data that end with the flush, followed by
// the empty last block and the trailer.
bool in_packed_form(std::string_view head, std::string_view tail, std::size_t size) {
    const std::size_t fixed = kHeader.size() + kLastBlock.size() + kTrailer;
    if (size < fixed + kFlushed.size() || head.size() < kHeader.size() || tail.size() != kPackedTail) return false;
    if (!head.starts_with(bytes_of(kHeader))) return false;
    return tail.substr(0, kFlushed.size()) == bytes_of(kFlushed) &&
           tail.substr(kFlushed.size(), kLastBlock.size()) == bytes_of(kLastBlock);
}

}  // namespace

std::string pack_board(std::string_view text) {
    if (text.size() > std::numeric_limits<uInt>::max()) return {};
    z_stream z{};
    // Raw deflate (negative window bits): the gzip wrapper is written here,
    // so that its form is the one gzip_around expects.
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out(bytes_of(kHeader));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));  // never written through
    z.avail_in = static_cast<uInt>(text.size());
    // Through a chunk rather than into a string of deflateBound's size, which
    // would be zero-filled first: a board packs to a small part of its size.
    std::array<Bytef, 64 * 1024> chunk;
    int rc = Z_OK;
    do {
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        rc = deflate(&z, Z_SYNC_FLUSH);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
    } while (rc == Z_OK && z.avail_out == 0);
    const bool whole = rc == Z_OK && z.avail_in == 0;
    deflateEnd(&z);
    if (!whole) return {};
    out.append(bytes_of(kLastBlock));
    put_le32(out, crc_of(text));
    put_le32(out, static_cast<std::uint32_t>(text.size()));
    return out;
}

std::optional<std::string> unpack_board(std::string_view packed) {
    auto result = gzip_decompress(packed, std::numeric_limits<std::size_t>::max());
    if (result.error) return std::nullopt;
    return std::move(result.bytes);
}

std::size_t packed_text_length(std::string_view packed_tail) {
    return get_le32(packed_tail.substr(packed_tail.size() - 4));
}

std::optional<GzipFrame> gzip_frame(std::string_view before, std::string_view packed_head, std::string_view packed_tail,
                                    std::size_t packed_size, std::string_view after) {
    if (!in_packed_form(packed_head, packed_tail, packed_size)) return std::nullopt;
    std::string_view trailer = packed_tail.substr(packed_tail.size() - kTrailer);
    const std::uint32_t data_crc = get_le32(trailer);
    const std::uint32_t data_size = get_le32(trailer.substr(4));

    GzipFrame frame;
    frame.head.reserve(kHeader.size() + before.size() + 5 * (before.size() / kStoredMax + 1));
    frame.head.append(bytes_of(kHeader));
    if (!before.empty()) put_stored(frame.head, before, false);
    // The deflate data, with the flush that ends them but without the last block.
    frame.data_from = kHeader.size();
    frame.data_to = packed_size - kLastBlock.size() - kTrailer;
    put_stored(frame.tail, after, true);
    uLong crc = crc32_combine(crc_of(before), data_crc, static_cast<z_off_t>(data_size));
    crc = crc32_combine(crc, crc_of(after), static_cast<z_off_t>(after.size()));
    put_le32(frame.tail, static_cast<std::uint32_t>(crc));
    put_le32(frame.tail, static_cast<std::uint32_t>(before.size() + data_size + after.size()));
    return frame;
}

std::optional<std::string> gzip_around(std::string_view before, std::string_view packed, std::string_view after) {
    const std::size_t tail_at = packed.size() >= kPackedTail ? packed.size() - kPackedTail : 0;
    auto frame = gzip_frame(before, packed.substr(0, kPackedHead), packed.substr(tail_at), packed.size(), after);
    if (!frame) return std::nullopt;
    std::string out;
    out.reserve(frame->length());
    out += frame->head;
    out.append(packed.substr(frame->data_from, frame->data_to - frame->data_from));
    out += frame->tail;
    return out;
}

}  // namespace tv::server
