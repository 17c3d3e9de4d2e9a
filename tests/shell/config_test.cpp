// The packaged configuration, the embedded page table and the updater's
// page-facing behaviour.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>

#include "shell/bridge_script.hpp"
#include "shell/config.hpp"
#include "shell/page_files.hpp"
#include "shell/updater.hpp"

namespace tv::shell {
namespace {

// Checks that one cloud origin drives every origin-dependent setting: it is spliced into the
// single updater endpoint and into img-src, while script-src stays 'self' and unsafe-eval never
// appears, whatever origin is given.
TEST(Config, WindowUpdaterAndPolicyFollowTheCloudOrigin) {
    auto config = generate_context("http://127.0.0.1:8787");
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->product_name, "Tavrello");
    EXPECT_EQ(config->version, "0.2.1");
    EXPECT_EQ(config->identifier, "com.tavrello.app");
    EXPECT_EQ(config->window.label, "main");
    EXPECT_EQ(config->window.title, "Tavrello");
    EXPECT_EQ(config->window.width, 1440);
    EXPECT_EQ(config->window.height, 900);
    EXPECT_EQ(config->window.min_width, 900);
    EXPECT_EQ(config->window.min_height, 600);
    ASSERT_EQ(config->updater.endpoints.size(), 1u);
    EXPECT_EQ(config->updater.endpoints[0],
              "http://127.0.0.1:8787/api/update/{{target}}/{{arch}}/{{current_version}}");
    EXPECT_EQ(config->updater.install_mode, "passive");
    const auto& csp = config->content_security_policy;
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
    EXPECT_NE(csp.find("img-src 'self' http://127.0.0.1:8787 data: blob:;"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos) << csp;
}

// An origin containing "; script-src *" would add a directive if pasted into the policy, so
// generate_context must fail, and its message must quote the refused origin verbatim.
TEST(Config, RefusesAnOriginThatWouldBendThePolicy) {
    auto config = generate_context("http://x; script-src *");
    ASSERT_FALSE(config.ok());
    EXPECT_NE(config.message().find("http://x; script-src *"), std::string::npos);
}

// Each placeholder is replaced in place: {{target}} becomes linux, {{arch}} becomes x86_64,
// {{current_version}} becomes 0.2.1, and the rest of the template is kept.
TEST(Updater, UrlFromTemplateAndNoUpdateYet) {
    EXPECT_EQ(update_url("https://c.example/api/update/{{target}}/{{arch}}/{{current_version}}", "linux",
                         "x86_64", "0.2.1"),
              "https://c.example/api/update/linux/x86_64/0.2.1");
    UpdaterConfig settings;
    settings.endpoints = {"https://c.example/api/update/{{target}}/{{arch}}/{{current_version}}"};
    Updater updater(settings, "0.2.1");
    // Only the linux target segment and the version suffix are asserted; the arch segment of the
    // built endpoint is left unchecked.
    EXPECT_NE(updater.endpoint().find("/api/update/linux/"), std::string::npos);
    EXPECT_TRUE(updater.endpoint().ends_with("/0.2.1"));
    // No key is configured: nothing is ever found.
    EXPECT_FALSE(updater.check().has_value());
    // With the same settings, download_and_install must also report failure; the progress callback
    // here ignores every event.
    EXPECT_FALSE(updater.download_and_install([](const DownloadEvent&) {}).ok());
}

// Keys come out in sorted order, data before event; Started carries content_length (null when
// unknown), Progress carries chunk_length, and Finished has no data object at all.
TEST(Updater, ProgressEventsInThePageForm) {
    EXPECT_EQ(to_json({DownloadEvent::Kind::Started, 1024}),
              R"({"data":{"content_length":1024},"event":"Started"})");
    EXPECT_EQ(to_json({DownloadEvent::Kind::Started, std::nullopt}),
              R"({"data":{"content_length":null},"event":"Started"})");
    EXPECT_EQ(to_json({DownloadEvent::Kind::Progress, 512}), R"({"data":{"chunk_length":512},"event":"Progress"})");
    EXPECT_EQ(to_json({DownloadEvent::Kind::Finished, std::nullopt}), R"({"event":"Finished"})");
}

// Compresses text at quality 5 so tests can build PageFile entries by hand; the buffer is sized by
// the encoder's worst-case bound plus slack.
std::string brotli(const std::string& text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    // size is in-out: the capacity on entry and the compressed length on return, which the resize
    // below keeps.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

TEST(PageFiles, LooksUpAndDecompresses) {
    const std::string html = "<!doctype html><p>hello</p>";
    const std::string packed = brotli(html);
    const auto* bytes = reinterpret_cast<const unsigned char*>(packed.data());
    // Fields as initialised here: path, compressed bytes, compressed length, and the length the
    // text must have once decompressed.
    const PageFile files[] = {{"/index.html", bytes, packed.size(), html.size()}};

    // Both "/" and "" resolve to /index.html, while other paths match exactly, so "index.html"
    // without its leading slash is not found.
    ASSERT_EQ(find_page_file(files, "/"), &files[0]);
    ASSERT_EQ(find_page_file(files, ""), &files[0]);
    EXPECT_EQ(find_page_file(files, "/missing.js"), nullptr);
    EXPECT_EQ(find_page_file(files, "index.html"), nullptr);
    auto text = decompress(files[0]);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, html);

    // A recorded length that disagrees with the stream, either way, and a cut stream.
    const PageFile longer{"/a", bytes, packed.size(), html.size() + 1};
    const PageFile shorter{"/b", bytes, packed.size(), html.size() - 1};
    const PageFile cut{"/c", bytes, packed.size() / 2, html.size()};
    // The html is 27 bytes, so longer records 28 and shorter 26; cut keeps half the compressed
    // bytes; decompress must reject all three.
    for (const auto& bad : {longer, shorter, cut}) EXPECT_FALSE(decompress(bad).ok()) << bad.path;
}

// Runs over the real embedded table: each entry must decompress and yield exactly its recorded
// decompressed_size.
TEST(PageFiles, TheEmbeddedPageIsComplete) {
    const auto files = embedded_page_files();
    const auto* index = find_page_file(files, "/index.html");
    ASSERT_NE(index, nullptr);
    for (const auto& file : files) {
        auto text = decompress(file);
        ASSERT_TRUE(text.ok()) << file.path;
        EXPECT_EQ(text->size(), file.decompressed_size);
    }
    // Every script and stylesheet the index refers to is in the table.
    const auto html = decompress(*index).value();
    // Each match runs from "/assets/" to the next double quote, so references must sit in
    // double-quoted attributes; searching from at + 1 steps past the current match.
    for (std::size_t at = html.find("/assets/"); at != std::string::npos; at = html.find("/assets/", at + 1)) {
        const auto end = html.find('"', at);
        EXPECT_NE(find_page_file(files, html.substr(at, end - at)), nullptr) << html.substr(at, end - at);
    }
}

TEST(Bridge, ValuesAreWrittenAsStringLiterals) {
    const auto script = bridge_script("http://a\"b</script>\u2028", "0.2.1");
    EXPECT_NE(script.find(R"(cloudOrigin: "http://a\"b</script>\u2028")"), std::string::npos);
    EXPECT_NE(script.find(R"(version: "0.2.1")"), std::string::npos);
    // No @ORIGIN@ placeholder may remain unreplaced in the returned script.
    EXPECT_EQ(script.find("@ORIGIN@"), std::string::npos);
}

}  // namespace
}  // namespace tv::shell
