#include "model/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

namespace tv {

namespace {

// windowBits 15 + 16: zlib writes and reads the gzip wrapper, not its own.
constexpr int kGzipWindow = 15 + 16;

struct Deflater {
    z_stream z{};
    bool ok = deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    ~Deflater() {
        if (ok) deflateEnd(&z);
    }
};

struct Inflater {
    z_stream z{};
    bool ok = inflateInit2(&z, kGzipWindow) == Z_OK;
    ~Inflater() {
        if (ok) inflateEnd(&z);
    }
};

Bytef* in_ptr(std::string_view s) {
    // zlib's next_in is not const, but it never writes through it.
    return reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string gzip_compress(std::string_view bytes) {
    Deflater d;
    if (!d.ok) return {};
    // The output grows as it is written: a buffer of the input's bound would
    // be as large as the input (tens of megabytes for a large board) and stay
    // that large for as long as the packed bytes are kept.
    constexpr std::size_t kChunk = std::size_t{256} << 10;
    std::string out;
    d.z.next_in = in_ptr(bytes);
    d.z.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    while (status == Z_OK) {
        const std::size_t used = out.size();
        out.resize(used + std::max(kChunk, used / 4));
        d.z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        d.z.avail_out = static_cast<uInt>(out.size() - used);
        status = deflate(&d.z, Z_FINISH);
        out.resize(out.size() - d.z.avail_out);
    }
    if (status != Z_STREAM_END) return {};
    out.shrink_to_fit();
    return out;
}

Gunzipped gzip_decompress(std::string_view gz, std::size_t limit) { return gzip_decompress(gz, limit, {}); }

Gunzipped gzip_decompress(std::string_view gz, std::size_t limit, const std::function<bool(std::size_t)>& room) {
    Gunzipped result;
    Inflater inf;
    if (!inf.ok || gz.size() > std::numeric_limits<uInt>::max()) {
        result.error = GunzipError::Malformed;
        return result;
    }
    inf.z.next_in = in_ptr(gz);
    inf.z.avail_in = static_cast<uInt>(gz.size());
    std::array<char, 64 * 1024> chunk{};
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        inf.z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        inf.z.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&inf.z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            result.error = GunzipError::Malformed;
            return result;
        }
        std::size_t produced = chunk.size() - inf.z.avail_out;
        if (result.bytes.size() + produced > limit) {
            result.error = GunzipError::TooLarge;
            result.bytes.clear();
            return result;
        }
        if (room && produced > 0 && !room(produced)) {
            result.error = GunzipError::Refused;
            result.bytes = std::string();
            return result;
        }
        result.bytes.append(chunk.data(), produced);
        if (rc == Z_OK && produced == 0 && inf.z.avail_in == 0) {
            result.error = GunzipError::Malformed;  // cut short
            return result;
        }
    }
    if (inf.z.avail_in != 0) result.error = GunzipError::Malformed;
    return result;
}

bool accepts_gzip(std::string_view header) {
    while (!header.empty()) {
        auto comma = header.find(',');
        std::string_view item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        auto semi = item.find(';');
        std::string_view coding = trim(item.substr(0, semi));
        if (!iequals(coding, "gzip") && coding != "*") continue;
        if (semi == std::string_view::npos) return true;
        std::string_view param = trim(item.substr(semi + 1));
        if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') return true;
        std::string_view q = trim(param.substr(2));
        // q=0, q=0.0, q=0.00 ... refuse the coding.
        bool zero = !q.empty() && q[0] == '0' &&
                    std::all_of(q.begin() + 1, q.end(), [](char c) { return c == '.' || c == '0'; });
        return !zero;
    }
    return false;
}

}  // namespace tv
