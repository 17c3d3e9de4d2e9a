#include "server/storage/board_stream.hpp"

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "server/storage/board_pack.hpp"

namespace tv::server {

namespace {

// The stored bytes, one chunk of them held at a time.
class StoredBytes {
public:
    StoredBytes(std::uint64_t size, std::string first, StoredReader reader)
        : size_(size), chunk_(std::move(first)), reader_(std::move(reader)) {}

    // The stored bytes from `offset` to the end of the chunk that holds it,
    // read first when the chunk held is another; empty at the end of the
    // stored bytes, or when they cannot be read.
    std::string_view at(std::uint64_t offset) {
        if (offset >= size_) return {};
        if (offset < chunk_at_ || offset >= chunk_at_ + chunk_.size()) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kStoredChunk, size_ - offset));
            if (!reader_(offset, n, chunk_) || chunk_.size() != n) {
                chunk_ = std::string();
                chunk_at_ = 0;
                return {};
            }
            chunk_at_ = offset;
        }
        return std::string_view(chunk_).substr(static_cast<std::size_t>(offset - chunk_at_));
    }

private:
    std::uint64_t size_;
    std::string chunk_;
    std::uint64_t chunk_at_ = 0;
    StoredReader reader_;
};

class RangeSource final : public BodySource {
public:
    RangeSource(std::uint64_t offset, std::uint64_t length, StoredReader reader)
        : offset_(offset), length_(length), reader_(std::move(reader)) {}
    std::uint64_t length() const override { return length_; }
    // Read straight into an empty window: then it keeps nothing between reads.
    bool read(std::string& out, std::size_t max) override {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({max, kStoredChunk, length_ - pos_}));
        std::string& into = out.empty() ? out : part_;
        if (n == 0 || !reader_(offset_ + pos_, n, into) || into.size() != n) return false;
        if (&into == &part_) out += part_;
        pos_ += n;
        return true;
    }
    std::size_t held() const override { return part_.capacity(); }

private:
    std::uint64_t offset_, length_, pos_ = 0;
    StoredReader reader_;
    std::string part_;
};

// What zlib's inflater keeps: its state (about 7 KiB) and its 32 KiB window.
constexpr std::size_t kInflaterHeld = 48 * 1024;

enum class Form : std::uint8_t {
    Spliced,   // the stored deflate data inside a gzip member of the answer
    Unpacked,  // the packed board unpacked
    Text,      // the stored text
};

// The answer: `head`, the middle that the form makes of the stored bytes,
// and `tail`.
class BoardSource final : public BodySource {
public:
    BoardSource(Form form, std::string head, std::string tail, StoredBytes stored, std::uint64_t data_from,
                std::uint64_t middle_length)
        : form_(form),
          head_(std::move(head)),
          tail_(std::move(tail)),
          stored_(std::move(stored)),
          data_from_(data_from),
          middle_length_(middle_length) {}
    ~BoardSource() override {
        if (inflating_) inflateEnd(&z_);
    }
    BoardSource(const BoardSource&) = delete;
    BoardSource& operator=(const BoardSource&) = delete;

    bool open() {
        if (form_ != Form::Unpacked) return true;
        inflating_ = inflateInit2(&z_, 15 + 16) == Z_OK;  // a gzip member
        return inflating_;
    }

    std::uint64_t length() const override { return head_.size() + middle_length_ + tail_.size(); }
    // One chunk of the stored bytes, and the inflater's state and window.
    std::size_t held() const override {
        return head_.capacity() + tail_.capacity() + kStoredChunk + (inflating_ ? kInflaterHeld : 0);
    }

    bool read(std::string& out, std::size_t max) override {
        const std::size_t start = out.size();
        while (out.size() - start < max && pos_ < length()) {
            const std::size_t room = max - (out.size() - start);
            if (pos_ < head_.size()) {
                pos_ += append(out, head_, static_cast<std::size_t>(pos_), room);
            } else if (const std::uint64_t mid = pos_ - head_.size(); mid < middle_length_) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(room, middle_length_ - mid));
                const std::size_t made = form_ == Form::Unpacked ? unpack(out, n) : copy(out, mid, n);
                if (made == 0) return false;
                pos_ += made;
            } else {
                pos_ += append(out, tail_, static_cast<std::size_t>(mid - middle_length_), room);
            }
        }
        return true;
    }

private:
    static std::size_t append(std::string& out, std::string_view part, std::size_t from, std::size_t room) {
        const std::size_t n = std::min(room, part.size() - from);
        out.append(part.substr(from, n));
        return n;
    }

    std::size_t copy(std::string& out, std::uint64_t mid, std::size_t n) {
        const std::string_view bytes = stored_.at(data_from_ + mid);
        const std::size_t taken = std::min(n, bytes.size());
        out.append(bytes.substr(0, taken));
        return taken;
    }

    // Up to `n` more bytes of the text; 0 when the stored bytes end first or
    // are damaged.
    std::size_t unpack(std::string& out, std::size_t n) {
        const std::size_t at = out.size();
        out.resize(at + n);
        z_.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        z_.avail_out = static_cast<uInt>(n);
        while (z_.avail_out > 0) {
            if (z_.avail_in == 0) {
                const std::string_view bytes = stored_.at(fed_);
                if (bytes.empty()) break;
                fed_ += bytes.size();
                z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));  // never written through
                z_.avail_in = static_cast<uInt>(bytes.size());
            }
            const int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc != Z_OK) break;  // the end of the member, or damage
        }
        const std::size_t made = n - z_.avail_out;
        out.resize(at + made);
        return made;
    }

    Form form_;
    std::string head_;
    std::string tail_;
    StoredBytes stored_;
    std::uint64_t data_from_;
    std::uint64_t middle_length_;
    std::uint64_t pos_ = 0;
    z_stream z_{};
    bool inflating_ = false;
    std::uint64_t fed_ = 0;  // stored bytes given to the inflater
};

}  // namespace

std::shared_ptr<BodySource> board_source(std::string before, StoredBoard stored, StoredReader reader,
                                         std::string after, bool accepts_gzip, bool& gzipped) {
    gzipped = false;
    const std::uint64_t size = stored.size;
    const std::string packed_head = stored.first.substr(0, kPackedHead);
    StoredBytes bytes(size, std::move(stored.first), std::move(reader));
    std::shared_ptr<BoardSource> source;
    if (!stored.packed) {
        source = std::make_shared<BoardSource>(Form::Text, std::move(before), std::move(after), std::move(bytes), 0, size);
    } else if (stored.last.size() < kPackedTail) {
        return nullptr;
    } else if (std::optional<GzipFrame> frame;
               accepts_gzip && (frame = gzip_frame(before, packed_head, stored.last,
                                                   static_cast<std::size_t>(size), after))) {
        gzipped = true;
        source = std::make_shared<BoardSource>(Form::Spliced, std::move(frame->head), std::move(frame->tail),
                                               std::move(bytes), frame->data_from, frame->data_to - frame->data_from);
    } else {
        source = std::make_shared<BoardSource>(Form::Unpacked, std::move(before), std::move(after), std::move(bytes),
                                               0, packed_text_length(stored.last));
    }
    if (!source->open()) return nullptr;
    return source;
}

std::shared_ptr<BodySource> range_source(std::uint64_t offset, std::uint64_t length, StoredReader reader) {
    return std::make_shared<RangeSource>(offset, length, std::move(reader));
}

}  // namespace tv::server
