// Background images, the update check and the web pages.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

#include <httplib.h>

#include "harness.hpp"
#include "support/temp_dir.hpp"

namespace tv::server::testing {
namespace {

using tv::testing::TempDir;

// Uses the standard base64 alphabet with padding. sodium_base64_encoded_len counts a terminating
// NUL, so the buffer is one byte longer than the text.
std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

// Writes the low `bytes` bytes of v, most significant first: be(13, 4) gives 00 00 00 0D.
std::string be(std::uint32_t v, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}
// Least significant first: le(10, 4) gives 0A 00 00 00.
std::string le(std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// The headers of images of each kind that declare `w` x `h` pixels, with a
// few bytes of data behind them (the service never decodes the pixels).
std::string png_of(std::uint32_t w, std::uint32_t h) {
    // Width and height go into the IHDR chunk in four big-endian bytes each. The total size, 108,
    // is what the range cases below expect in Content-Range.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be(13, 4) + "IHDR" + be(w, 4) + be(h, 4) +
           std::string("\x08\x06\x00\x00\x00", 5) + std::string(79, '\x01');  // 108 bytes
}
std::string jpeg_of(std::uint32_t w, std::uint32_t h) {
    // Height is written before width, each in two big-endian bytes, after a marker and a length;
    // the 80 filler bytes follow.
    return std::string("\xff\xd8\xff\xe0", 4) + be(16, 2) + std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14) +
           std::string("\xff\xc0", 2) + be(17, 2) + "\x08" + be(h, 2) + be(w, 2) + std::string(80, '\x02');
}
// The size field counts "WEBP" plus the chunk, hence the + 4, little-endian.
std::string riff(const std::string& chunk) { return "RIFF" + le(static_cast<std::uint32_t>(chunk.size() + 4), 4) + "WEBP" + chunk; }
std::string webp_vp8x_of(std::uint32_t w, std::uint32_t h) {
    // Width and height are stored minus one in three bytes each: 8192 is written as 8191.
    return riff("VP8X" + le(10, 4) + std::string(4, '\0') + le(w - 1, 3) + le(h - 1, 3) + std::string(80, '\x03'));
}
std::string webp_vp8_of(std::uint32_t w, std::uint32_t h) {
    // Width and height follow a six-byte preamble, two little-endian bytes each.
    return riff("VP8 " + le(100, 4) + std::string("\x10\x02\x00\x9d\x01\x2a", 6) + le(w, 2) + le(h, 2) +
                std::string(80, '\x04'));
}
std::string webp_vp8l_of(std::uint32_t w, std::uint32_t h) {
    // Packs width minus one into the low 14 bits and height minus one above them. For 16 × 16 that
    // is 15 | (15 << 14).
    return riff("VP8L" + le(100, 4) + "\x2f" + le((w - 1) | ((h - 1) << 14), 4) + std::string(80, '\x05'));
}

const std::string kPng = png_of(2, 2);
const std::string kJpeg = jpeg_of(3, 2);

TEST(ServerMedia, BackgroundUploadServesTheImageAndReplacesTheOldOne) {
    TestService s;
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    auto up = s.call("POST", "/api/boards/b1/background", json{{"image", base64(kPng)}}, ann.token);
    ASSERT_EQ(up.status, 200) << up.raw;
    std::string url = up.body["url"];
    std::string prefix = "http://127.0.0.1:" + std::to_string(s.port()) + "/media/bg/";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    std::string path = url.substr(url.find("/media/"));
    // 10 characters of "/media/bg/", a 32-character name and ".png".
    EXPECT_EQ(path.size(), std::string("/media/bg/").size() + 32 + 4);
    auto image = s.call("GET", path);
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.content_type, "image/png");
    EXPECT_EQ(image.raw, kPng);

    auto second = s.call("POST", "/api/boards/b1/background", json{{"image", base64(kJpeg)}}, ann.token);
    ASSERT_EQ(second.status, 200);
    EXPECT_TRUE(second.body["url"].get<std::string>().ends_with(".jpg"));
    // Uploading a second image removes the first, so its URL now gives 404.
    EXPECT_EQ(s.call("GET", path).status, 404) << "the replaced image is gone";

    EXPECT_EQ(s.call("DELETE", "/api/boards/b1/background", std::nullopt, ann.token).status, 200);
    std::string url2 = second.body["url"];
    // Deleting the background removes the current image as well.
    EXPECT_EQ(s.call("GET", url2.substr(url2.find("/media/"))).status, 404);
}

// Several instances on one PostgreSQL database serve each other's images.
TEST(ServerMedia, AnImageUploadedThroughOneInstanceIsServedByAnother) {
    if (!on_postgresql()) GTEST_SKIP() << "several instances share a PostgreSQL database";
    TestService a;
    TestService b([&](Config& c) { c.database_url = a.database_url(); });
    auto ann = a.signup("ann");
    a.create_board(ann, "b1");
    auto up = a.call("POST", "/api/boards/b1/background", json{{"image", base64(kPng)}}, ann.token);
    ASSERT_EQ(up.status, 200) << up.raw;
    std::string url = up.body["url"];
    const std::string path = url.substr(url.find("/media/"));
    // b never saw this upload, yet serves it from the shared database.
    auto image = b.call("GET", path);
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.raw, kPng);
    EXPECT_EQ(b.call("DELETE", "/api/boards/b1/background", std::nullopt, ann.token).status, 200);
    // A deletion through b removes the image for a too.
    EXPECT_EQ(a.call("GET", path).status, 404);
}

TEST(ServerMedia, BackgroundRefusals) {
    TestService s;
    auto ann = s.signup("ann"), vic = s.signup("vic"), zed = s.signup("zed");
    s.create_board(ann, "b1");
    s.share_board(ann, "b1", vic, "viewer");
    // Each case pairs a caller and a body with the expected status. A stranger gets 404, a viewer
    // 403. "Too wide" is 8193 pixels across. "Over 40 megapixels" is 8000 × 5001 = 40,008,000.
    struct Case {
        std::string name;
        const Account* who;
        json body;
        int status;
    } cases[] = {
        {"viewer", &vic, {{"image", base64(kPng)}}, 403},
        {"stranger", &zed, {{"image", base64(kPng)}}, 404},
        {"not an image", &ann, {{"image", base64("GIF89a" + std::string(50, 'x'))}}, 422},
        {"HTML named as a PNG", &ann, {{"image", base64("<!doctype html><script>alert(1)</script>")}}, 422},
        {"PNG without its header chunk", &ann, {{"image", base64(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(50, 'x'))}}, 422},
        {"PNG bomb", &ann, {{"image", base64(png_of(100000, 100000))}}, 422},
        {"PNG too wide", &ann, {{"image", base64(png_of(8193, 10))}}, 422},
        {"PNG over 40 megapixels", &ann, {{"image", base64(png_of(8000, 5001))}}, 422},
        {"JPEG bomb", &ann, {{"image", base64(jpeg_of(60000, 60000))}}, 422},
        {"WebP bomb", &ann, {{"image", base64(webp_vp8x_of(16000, 16000))}}, 422},
        {"lossless WebP bomb", &ann, {{"image", base64(webp_vp8l_of(16384, 16384))}}, 422},
        {"svg", &ann, {{"image", base64("<svg xmlns='http://www.w3.org/2000/svg'/>")}}, 422},
        {"not base64", &ann, {{"image", "***"}}, 422},
        {"no image", &ann, json::object(), 400},
        {"too large", &ann, {{"image", base64(kPng + std::string(70 * 1024, 'x'))}}, 413},
    };
    // All cases go to b1 in turn, and none may store an image.
    for (const auto& c : cases) {
        auto r = s.call("POST", "/api/boards/b1/background", c.body, c.who->token);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.raw;
    }
    EXPECT_EQ(s.call("DELETE", "/api/boards/b1/background", std::nullopt, vic.token).status, 403);
    // No refused upload left a file behind.
    EXPECT_TRUE(std::filesystem::is_empty(s.dir() / "media" / "bg"));
    // A path leaving the directory, an extension not served, upper-case hex, and a well-formed
    // name never uploaded all give 404.
    for (const char* path : {"/media/bg/../../tavrello-cloud.sqlite3", "/media/bg/0123456789abcdef0123456789abcdef.gif",
                             "/media/bg/0123456789ABCDEF0123456789ABCDEF.png", "/media/bg/0123456789abcdef0123456789abcdef.png"})
        EXPECT_EQ(s.call("GET", path).status, 404) << path;
}

TEST(ServerMedia, OneRangeIsServedAndNoMore) {
    TestService s;
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    auto up = s.call("POST", "/api/boards/b1/background", json{{"image", base64(kPng)}}, ann.token);
    ASSERT_EQ(up.status, 200) << up.raw;
    std::string url = up.body["url"];
    std::string path = url.substr(url.find("/media/"));
    std::string many = "bytes=0-";
    // One "bytes=0-" plus 99 ",0-", a hundred ranges in all.
    for (int i = 0; i < 99; ++i) many += ",0-";
    struct Case {
        std::string range;
        int status;
        std::string body, content_range;
    } cases[] = {
        {"", 200, kPng, ""},
        {"bytes=2-5", 206, kPng.substr(2, 4), "bytes 2-5/108"},
        {"bytes=100-", 206, kPng.substr(100), "bytes 100-107/108"},
        {"bytes=-3", 206, kPng.substr(105), "bytes 105-107/108"},
        {"bytes=5-1000", 206, kPng.substr(5), "bytes 5-107/108"},
        {many, 416, "", "bytes */108"},
        {"bytes=0-1,4-5", 416, "", "bytes */108"},
        {"bytes=108-", 416, "", "bytes */108"},
        {"bytes=5-2", 416, "", "bytes */108"},
        {"items=0-1", 200, kPng, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        // A raw connection sends the Range header exactly as written and returns the unparsed
        // answer.
        RawConnection conn(s.port());
        conn.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n" + (c.range.empty() ? "" : "Range: " + c.range + "\r\n") + "\r\n");
        std::string answer = conn.read_answer();
        ASSERT_EQ(status_of(answer), c.status) << answer.substr(0, 200);
        auto head_end = answer.find("\r\n\r\n");
        // A 416 answer's body is not compared.
        if (c.status != 416) {
            EXPECT_EQ(answer.substr(head_end + 4), c.body);
        }
        auto at = answer.find("Content-Range: ");
        // 15 is the length of "Content-Range: ". An absent header compares as empty.
        EXPECT_EQ(at == std::string::npos ? "" : answer.substr(at + 15, answer.find("\r\n", at) - at - 15), c.content_range);
    }
}

TEST(ServerMedia, ImagesNoBoardRefersToAreSweptAtStart) {
    TempDir data;
    std::string kept;
    const std::string orphan = "0123456789abcdef0123456789abcdef.png";
    {
        // This first service ends with the block, so the second one below starts on the same data
        // directory.
        TestService s([&](Config& c) { c.data_dir = data.path; });
        auto ann = s.signup("ann");
        s.create_board(ann, "b1");
        auto up = s.call("POST", "/api/boards/b1/background", json{{"image", base64(kPng)}}, ann.token);
        ASSERT_EQ(up.status, 200);
        std::string url = up.body["url"];
        kept = url.substr(url.find("/media/"));
        // In the database, an image no board refers to (the removal after a
        // board's deletion cut short).
        if (on_postgresql()) s.run_sql("INSERT INTO media (name, bytes) VALUES ('" + orphan + "', 'x')");
    }
    // What an upload cut short by a kill leaves: a finished file no board took, and a partial one.
    if (!on_postgresql())
        for (const std::string& name : {orphan, orphan + ".part"}) std::ofstream(data.path / "media" / "bg" / name) << kPng;

    // Starting a new service runs the sweep.
    TestService s([&](Config& c) { c.data_dir = data.path; });
    // An image a board refers to survives the sweep.
    EXPECT_EQ(s.call("GET", kept).status, 200);
    EXPECT_EQ(s.call("GET", "/media/bg/" + orphan).status, 404);
    EXPECT_FALSE(std::filesystem::exists(data.path / "media" / "bg" / orphan));
    // On PostgreSQL these files were never written, so the file checks hold there too.
    EXPECT_FALSE(std::filesystem::exists(data.path / "media" / "bg" / (orphan + ".part")));
}

TEST(ServerMedia, UpdateCheckOffersOnlyANewerRelease) {
    TestService s([](Config& c) { c.releases_dir = c.data_dir / "releases"; });
    std::filesystem::create_directories(s.dir() / "releases");
    // A release manifest at 0.3.0 for windows/x86_64.
    std::ofstream(s.dir() / "releases" / "windows-x86_64.json")
        << R"({"version":"0.3.0","notes":"Faster","pub_date":"2026-01-01T00:00:00.000Z","url":"https://example.com/setup.exe","signature":"sig"})";
    auto newer = s.call("GET", "/api/update/windows/x86_64/0.2.1");
    ASSERT_EQ(newer.status, 200) << newer.raw;
    EXPECT_EQ(newer.body["version"], "0.3.0");
    EXPECT_EQ(newer.body["signature"], "sig");
    // The same version gets 204. A pre-release of 0.3.0 orders before it and gets 200. A newer
    // client, a platform without a manifest, and a non-version ("latest") get 204, 204 and 400.
    EXPECT_EQ(s.call("GET", "/api/update/windows/x86_64/0.3.0").status, 204);
    EXPECT_EQ(s.call("GET", "/api/update/windows/x86_64/0.3.0-beta.1").status, 200);
    EXPECT_EQ(s.call("GET", "/api/update/windows/x86_64/1.0.0").status, 204);
    EXPECT_EQ(s.call("GET", "/api/update/linux/x86_64/0.2.1").status, 204);
    EXPECT_EQ(s.call("GET", "/api/update/windows/x86_64/latest").status, 400);

    // Pre-releases: numeric identifiers order as numbers, not as text.
    std::ofstream(s.dir() / "releases" / "linux-x86_64.json")
        << R"({"version":"0.4.0-beta.10","notes":"","pub_date":"2026-01-01T00:00:00.000Z","url":"https://example.com/t.tar.gz","signature":"sig"})";
    // beta.9 is older than beta.10, though the text "9" sorts after "10".
    EXPECT_EQ(s.call("GET", "/api/update/linux/x86_64/0.4.0-beta.9").status, 200);
    EXPECT_EQ(s.call("GET", "/api/update/linux/x86_64/0.4.0-beta.11").status, 204);
}

TEST(ServerMedia, ImagesOfEachKindWithinTheLimitsAreServedAsThemselves) {
    TestService s;
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    struct Case {
        std::string bytes;
        const char* type;
    } cases[] = {{png_of(8192, 4882), "image/png"},  {jpeg_of(1920, 1080), "image/jpeg"},
                 {webp_vp8x_of(8192, 8192 / 2), "image/webp"}, {webp_vp8_of(640, 480), "image/webp"},
                 {webp_vp8l_of(16, 16), "image/webp"}};
    httplib::Client client("127.0.0.1", s.port());
    for (const auto& c : cases) {
        auto up = s.call("POST", "/api/boards/b1/background", json{{"image", base64(c.bytes)}}, ann.token);
        ASSERT_EQ(up.status, 200) << c.type << " " << up.raw;
        std::string url = up.body["url"];
        auto got = client.Get(url.substr(url.find("/media/")));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->body, c.bytes);
        EXPECT_EQ(got->get_header_value("Content-Type"), c.type);
        // Each image is served with nosniff and a sandboxed policy that loads nothing.
        EXPECT_EQ(got->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(got->get_header_value("Content-Security-Policy"), "default-src 'none'; sandbox");
    }
}

TEST(ServerMedia, PagesAreServedOutsideOtherSitesFrames) {
    TestService s;
    httplib::Client client("127.0.0.1", s.port());
    for (const char* path : {"/account", "/admin/", "/privacy", "/forgot-password"}) {
        auto r = client.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY");
        EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer");
        const std::string policy = r->get_header_value("Content-Security-Policy");
        EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << path;
        EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << path;
        // The page's own inline style and script are allowed by their hashes.
        EXPECT_NE(policy.find("style-src 'sha256-"), std::string::npos) << path;
        // Only a page with a script needs a script hash and connect-src 'self'. A page without one
        // must have neither.
        const bool scripted = r->body.find("<script>") != std::string::npos;
        EXPECT_EQ(policy.find("script-src 'sha256-") != std::string::npos, scripted) << path;
        EXPECT_EQ(policy.find("connect-src 'self'") != std::string::npos, scripted) << path;
    }
}

}  // namespace
}  // namespace tv::server::testing
