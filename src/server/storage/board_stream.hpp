// A stored board sent to its client as the client takes it. Design: the
// answer is `before`, the board's text and `after`; the board's stored bytes
// are read a chunk at a time (kStoredChunk) through a reader that the
// storage gives, so that a connection holds at most one chunk of them and
// one window of the answer, whatever the board's size.
//
// - A packed board to a client that takes gzip: one gzip member around the
//   stored deflate data (board_pack.hpp's gzip_frame), the data sent as they
//   are read.
// - A packed board to another client: the stored bytes are unpacked as they
//   are read, one window at a time.
// - A board stored as text (rows older than packing): the text as it is read.
//
// The length is known before the first byte: a packed board's text length is
// in its gzip trailer. A stored board that turns out to be damaged, or that
// changes while it is sent (the reader fails then), cuts the answer short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/service.hpp"

namespace tv::server {

inline constexpr std::size_t kStoredChunk = 256 * 1024;

// Reads `n` stored bytes from `offset` into `out` (replacing it); false when
// they cannot be read any more.
using StoredReader = std::function<bool(std::uint64_t offset, std::size_t n, std::string& out)>;

struct StoredBoard {
    bool packed = false;
    std::uint64_t size = 0;  // of the stored bytes
    std::string first;       // the stored bytes from 0, kStoredChunk of them at most
    std::string last;        // the last kPackedTail stored bytes (all of them when fewer)
};

// The answer's body; nothing when a packed board's first and last bytes are
// not in pack_board's form. `gzipped` tells whether it is one gzip member.
std::shared_ptr<BodySource> board_source(std::string before, StoredBoard stored, StoredReader reader,
                                         std::string after, bool accepts_gzip, bool& gzipped);

// Stored bytes sent as they are, `length` of them from `offset`, read a
// chunk at a time (an image, or a range of it).
std::shared_ptr<BodySource> range_source(std::uint64_t offset, std::uint64_t length, StoredReader reader);

}  // namespace tv::server
