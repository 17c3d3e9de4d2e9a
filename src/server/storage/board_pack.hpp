// How the service keeps a board's JSON text: packed as one gzip member, so
// that the database's one writer at a time moves a tenth of the bytes, and so
// that an answer to a client that takes gzip is built from the stored bytes
// without unpacking them.
//
// The packed form is a plain gzip member (any gzip reader reads it) whose
// deflate data ends at a byte boundary, behind a flush and before an empty
// last block. Those data can therefore be spliced into another gzip member
// between uncompressed blocks of other text: gzip_around puts the text of an
// answer before and after the board in a few microseconds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tv::server {

// `text` in the packed form, at zlib's fastest level; empty when zlib fails.
std::string pack_board(std::string_view text);

// The text of a packed board; nothing when `packed` is not a whole gzip member.
std::optional<std::string> unpack_board(std::string_view packed);

// One gzip member of `before`, the board that `packed` holds, and `after`;
// nothing when `packed` is not in the form pack_board writes (the caller
// then unpacks it).
std::optional<std::string> gzip_around(std::string_view before, std::string_view packed, std::string_view after);

// gzip_around in parts, for a packed board that is not read whole: the
// member is `head`, then the packed board's bytes from `data_from` to
// `data_to`, then `tail`. Only the first and last bytes of the packed board
// are needed: `packed_head` holds its first kPackedHead bytes (or all of
// it), `packed_tail` its last kPackedTail. Nothing when they are not in
// pack_board's form.
inline constexpr std::size_t kPackedHead = 10;
inline constexpr std::size_t kPackedTail = 14;
struct GzipFrame {
    std::string head;
    std::size_t data_from = 0;
    std::size_t data_to = 0;
    std::string tail;
    std::size_t length() const { return head.size() + (data_to - data_from) + tail.size(); }
};
std::optional<GzipFrame> gzip_frame(std::string_view before, std::string_view packed_head, std::string_view packed_tail,
                                    std::size_t packed_size, std::string_view after);

// The length of the text a packed board holds, from its last kPackedTail
// bytes (the gzip trailer's length, modulo 2^32: boards are far smaller).
std::size_t packed_text_length(std::string_view packed_tail);

}  // namespace tv::server
