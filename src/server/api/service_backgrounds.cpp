// Boards' background images: one put (a file of the media folder, or a row
// of the database that every instance shares), removed, and sent, whole or
// a range of it.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "server/api/store.hpp"
#include "server/checks/image_check.hpp"
#include "server/storage/board_stream.hpp"
#include "server/storage/private_files.hpp"

namespace tv::server {

namespace {

// An image file opened for reading, its size in `size`; nothing when it is
// missing.
std::shared_ptr<int> open_media(const std::filesystem::path& path, std::uint64_t& size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::shared_ptr<int> file(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    size = static_cast<std::uint64_t>(status.st_size);
    return file;
}

// `n` bytes of an open image from `offset`, into `out`.
bool read_media(int fd, std::uint64_t offset, std::size_t n, std::string& out) {
    out.resize(n);
    for (std::size_t got = 0; got < n;) {
        const ssize_t rc = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
        if (rc <= 0) return false;
        got += static_cast<std::size_t>(rc);
    }
    return true;
}

// The part of a file of `size` bytes that a Range header asks for. Only one
// range is served: a header with several is refused, so that a short request
// can never make a long answer.
enum class RangeAsk { Whole, Part, Unsatisfiable };

RangeAsk byte_range(std::string_view header, std::size_t size, std::size_t& first, std::size_t& last) {
    constexpr std::string_view unit = "bytes=";
    if (header.empty()) return RangeAsk::Whole;
    if (!header.starts_with(unit)) return RangeAsk::Whole;  // another unit: ignored
    std::string_view asked = header.substr(unit.size());
    while (!asked.empty() && asked.front() == ' ') asked.remove_prefix(1);
    while (!asked.empty() && asked.back() == ' ') asked.remove_suffix(1);
    auto dash = asked.find('-');
    if (dash == std::string_view::npos || asked.find(',') != std::string_view::npos) return RangeAsk::Unsatisfiable;
    auto number = [](std::string_view text) -> std::optional<std::size_t> {
        if (text.empty() || text.size() > 18) return std::nullopt;
        std::size_t value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::size_t>(c - '0');
        }
        return value;
    };
    std::string_view from = asked.substr(0, dash), to = asked.substr(dash + 1);
    if (size == 0) return RangeAsk::Unsatisfiable;
    if (from.empty()) {  // the last n bytes
        auto n = number(to);
        if (!n || *n == 0) return RangeAsk::Unsatisfiable;
        first = size - std::min(*n, size);
        last = size - 1;
        return RangeAsk::Part;
    }
    auto a = number(from);
    if (!a || *a >= size) return RangeAsk::Unsatisfiable;
    std::optional<std::size_t> b = to.empty() ? std::optional<std::size_t>{size - 1} : number(to);
    if (!b || *b < *a) return RangeAsk::Unsatisfiable;
    first = *a;
    last = std::min(*b, size - 1);
    return RangeAsk::Part;
}

// The image a request carries in base64, decoded: 413 above `max_bytes`
// (before it is decoded when its length tells), 422 when it is not base64.
Outcome<std::string> decode_image(const json& body, std::size_t max_bytes) {
    const auto too_big = [max_bytes] {
        return too_large("That image is too large. Use one under " + std::to_string(max_bytes / (1024 * 1024)) +
                         " MB.");
    };
    const std::string encoded = TV_TRY(required_string(body, "image"));
    if (encoded.size() / 4 * 3 > max_bytes + 3) return too_big();
    std::string bytes(encoded.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), encoded.data(),
                          encoded.size(), " \r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return unprocessable("bad_image", "That image couldn't be read.");
    bytes.resize(length);
    if (bytes.size() > max_bytes) return too_big();
    return bytes;
}

// A new image's name (is_media_name): 16 random bytes in hex and the
// extension of its kind.
std::string new_media_name(std::string_view extension) {
    std::array<unsigned char, 16> random{};
    randombytes_buf(random.data(), random.size());
    std::array<char, 33> hex{};
    sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
    return std::string(hex.data(), 32) + "." + std::string(extension);
}

// The board's image as a row of the database: the image and the board's
// mention of it are one change.
Status put_background_row(Store& store, Call& c, const std::string& name, std::string_view bytes) {
    sql::Lease& lease = c.lease();
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    BoardRow row = TV_TRY(store.board_again(c));
    {
        auto add = TV_TRY(lease->prepare("INSERT INTO media (name, bytes) VALUES (?1, ?2)"));
        TV_TRY(add.bind(1, std::string_view(name)).bind_static_blob(2, bytes).run());
    }
    if (row.background) {
        auto drop = TV_TRY(lease->prepare("DELETE FROM media WHERE name = ?1"));
        TV_TRY(drop.bind(1, *row.background).run());
    }
    auto set = TV_TRY(lease->prepare("UPDATE boards SET background = ?2 WHERE id = ?1"));
    TV_TRY(set.bind(1, std::string_view(row.id)).bind(2, std::string_view(name)).run());
    return tx.commit();
}

// The board's image as a file of the media folder. Its bytes and name are on
// disk before the row that names it commits: an acknowledged background
// survives a power cut.
Status put_background_file(Store& store, Call& c, const std::string& name, std::string_view bytes) {
    if (auto placed = place_private_file(store.media_dir() / name, bytes); !placed.ok()) {
        std::fprintf(stderr, "tavrello-cloud: %s\n", placed.message().c_str());
        store.remove_media(name);
        return unavailable();
    }
    // From here the file exists: it is removed again unless the board takes it.
    std::optional<std::string> previous;
    Status stored = [&]() -> Status {
        sql::Lease& lease = c.lease();
        auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
        BoardRow row = TV_TRY(store.board_again(c));
        previous = row.background;
        auto set = TV_TRY(lease->prepare("UPDATE boards SET background = ?2 WHERE id = ?1"));
        TV_TRY(set.bind(1, std::string_view(row.id)).bind(2, std::string_view(name)).run());
        return tx.commit();
    }();
    if (!stored.ok()) {
        store.remove_media(name);
        return stored;
    }
    store.remove_media(previous);
    return done();
}

}  // namespace

Outcome<Reply> Store::put_background(Call& c) {
    json body = TV_TRY(parse_object(c.r.body, config.max_body_bytes));
    const std::string bytes = TV_TRY(decode_image(body, config.max_image_bytes));
    const ImageInfo image = TV_TRY(check_image(bytes));
    const std::string name = new_media_name(image.extension);
    if (media_in_database()) TV_TRY(put_background_row(*this, c, name, bytes));
    else TV_TRY(put_background_file(*this, c, name, bytes));
    return json_reply(200, {{"url", origin + "/media/bg/" + name}});
}

Outcome<Reply> Store::delete_background(Call& c) {
    sql::Lease& lease = c.lease();
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    BoardRow row = TV_TRY(board_again(c));
    {
        auto clear = TV_TRY(lease->prepare("UPDATE boards SET background = NULL WHERE id = ?1"));
        TV_TRY(clear.bind(1, std::string_view(row.id)).run());
    }
    TV_TRY(tx.commit());
    remove_media(row.background);
    return json_reply(200, json::object());
}

Outcome<Reply> Store::get_media(Call& c) {
    const Request& r = c.r;
    const Params& p = c.p;
    Reply reply;
    // The image is sent as the client takes it, a chunk at a time.
    std::uint64_t total = 0;
    StoredReader reader;
    if (media_in_database()) {
        auto lease = TV_TRY(pool->acquire());
        auto find = TV_TRY(lease->prepare("SELECT length(bytes) FROM media WHERE name = ?1"));
        find.bind(1, p[0]);
        if (!TV_TRY(find.step())) return not_found("That image doesn't exist.");
        total = static_cast<std::uint64_t>(find.integer(0));
        reader = [this, name = p[0]](std::uint64_t offset, std::size_t n, std::string& out) {
            auto part = pool->acquire();
            if (!part.ok()) return false;
            auto stmt = (*part)->prepare(
                "SELECT substr(bytes, CAST(?2 AS INTEGER), CAST(?3 AS INTEGER)) FROM media WHERE name = ?1");
            if (!stmt.ok()) return false;
            stmt->bind(1, std::string_view(name))
                .bind(2, static_cast<std::int64_t>(offset + 1))
                .bind(3, static_cast<std::int64_t>(n));
            auto row = stmt->step();
            if (!row.ok() || !*row) return false;
            out.assign(stmt->blob(0));
            return true;
        };
    } else {
        // The route admits only "<32 hex>.<png|jpg|webp>", so the name cannot
        // leave the media folder. The file stays readable while it is sent,
        // even when the board's image is replaced meanwhile.
        auto file = open_media(media_dir() / p[0], total);
        if (!file) return not_found("That image doesn't exist.");
        reader = [file](std::uint64_t offset, std::size_t n, std::string& out) { return read_media(*file, offset, n, out); };
    }
    auto ext = p[0].substr(33);
    reply.content_type = image_content_type(ext);
    reply.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
    reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
    reply.headers.emplace_back("Content-Security-Policy", "default-src 'none'; sandbox");
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    std::size_t first = 0, last = 0;
    switch (byte_range(r.range, static_cast<std::size_t>(total), first, last)) {
        case RangeAsk::Whole: reply.source = range_source(0, total, std::move(reader)); break;
        case RangeAsk::Part:
            reply.status = 206;
            reply.source = range_source(first, last - first + 1, std::move(reader));
            reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                            std::to_string(last) + "/" + std::to_string(total));
            break;
        case RangeAsk::Unsatisfiable: {
            Reply refused = error_reply({416, "bad_range", "That range of the image can't be served."});
            refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
            return refused;
        }
    }
    return reply;
}

}  // namespace tv::server
