// The cloud client against a small HTTP server on loopback: the request it
// sends and how each kind of answer comes back.
#include <gtest/gtest.h>
#include "cloud/cloud_client.hpp"
#include "support/fake_cloud.hpp"
#include "support/self_signed.hpp"
#include "support/temp_dir.hpp"

namespace tv {
namespace {

using nlohmann::json;

using testing::FakeCloud;

// Each test gets its own fake server. answer() sets the next reply, and last() returns the last
// request it received.
class Client : public ::testing::Test {
protected:
    FakeCloud cloud_;
};

TEST_F(Client, RequestShape) {
    cloud_.answer(200, R"({"ok":true})");
    // Passing nullopt as the token means no Authorization header is sent, as checked below.
    CloudClient anonymous(cloud_.origin(), std::nullopt);
    CloudClient signed_in(cloud_.origin(), "tok-123");

    // Any number of leading slashes is collapsed, so every spelling of the path lands under /api/.
    for (const char* path : {"boards/x", "/boards/x", "///boards/x"}) {
        auto r = anonymous.send("GET", path);
        ASSERT_TRUE(r) << r.message();
        EXPECT_EQ(*r, json({{"ok", true}}));
        EXPECT_EQ(cloud_.last().path, "/api/boards/x");
    }
    (void)anonymous.send("GET", "");
    EXPECT_EQ(cloud_.last().path, "/api/");
    EXPECT_FALSE(cloud_.last().has_header("Authorization"));
    EXPECT_EQ(cloud_.last().get_header_value("User-Agent"), "Tavrello/0.2.1");

    // Keys are inserted b first, then a. The expected body is still sorted and compact: a with c
    // before d, then b, no spaces, and the é sent as raw UTF-8 rather than escaped. This follows
    // from nlohmann::json's default ordered object type and dump().
    json body = json::object();
    body["b"] = 1;
    body["a"] = json::object();
    body["a"]["d"] = 2;
    body["a"]["c"] = "\u00e9";
    (void)signed_in.send("PUT", "boards/x", &body);
    auto req = cloud_.last();
    EXPECT_EQ(req.method, "PUT");
    EXPECT_EQ(req.get_header_value("Authorization"), "Bearer tok-123");
    EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(req.body, "{\"a\":{\"c\":\"\u00e9\",\"d\":2},\"b\":1}");

    (void)signed_in.send("POST", "auth/logout");
    req = cloud_.last();
    EXPECT_EQ(req.method, "POST");
    EXPECT_TRUE(req.body.empty());
    EXPECT_FALSE(req.has_header("Content-Type"));
}

TEST_F(Client, Answers) {
    CloudClient client(cloud_.origin(), std::nullopt);
    // Each case gives the server's status, body and content type, and what send must return. On
    // success that is the parsed value; on failure it is the status, the user message, the parsed
    // body and the code read_error_code pulls out.
    struct Case {
        int status;
        std::string body, type;
        bool ok;
        std::string message;
        json value;
        std::string code;
    } cases[] = {
        {204, "", "application/json", true, "", nullptr, ""},
        {200, "plain words", "text/plain", true, "", nullptr, ""},
        {200, std::string(200, '[') + std::string(200, ']'), "application/json", true, "", nullptr, ""},
        {404, R"({"error":"Board not found.","code":"not_found"})", "application/json", false,
         "Board not found.", {{"code", "not_found"}, {"error", "Board not found."}}, "not_found"},
        {500, "<html>oops</html>", "text/html", false, "The server returned an error (500).", nullptr, ""},
        {409, R"({"error":7,"code":"conflict"})", "application/json", false,
         "The server returned an error (409).", {{"code", "conflict"}, {"error", 7}}, "conflict"},
        {400, R"({"error":"","code":12})", "application/json", false, "", {{"code", 12}, {"error", ""}}, ""},
        {302, "", "text/plain", false, "The server returned an error (302).", nullptr, ""},
    };
    // Non-JSON or empty success bodies come back as null, and so do two hundred nested arrays. On
    // failure the message comes from a string "error" field when one is present, or otherwise
    // names the status. An empty string field stays empty. A 302 counts as a failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        cloud_.answer(c.status, c.body, c.type);
        auto r = client.send("GET", "me");
        // An ASSERT is used here because reading *r or error() on the wrong kind of result would
        // be invalid.
        ASSERT_EQ(r.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*r, c.value);
        } else {
            EXPECT_EQ(r.error().status, c.status);
            EXPECT_EQ(r.error().message, c.message);
            EXPECT_EQ(r.error().body, c.value);
            EXPECT_EQ(read_error_code(r.error()), c.code);
        }
    }
}

TEST(CloudClientReach, UnreachableOrRefusedOrigins) {
    // Both origins fail before any HTTP status arrives, so status is 0 and body is null. The
    // message names only the host that origin_host extracts.
    for (const char* origin : {"http://127.0.0.1:1", "http://example.com"}) {
        CloudClient client(origin, "t");
        auto r = client.send("GET", "me");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().status, 0);
        EXPECT_EQ(r.error().message, "Can't reach " + origin_host(origin) + ". Check your internet connection.");
        EXPECT_TRUE(r.error().body.is_null());
    }
    CloudClient bad_token("http://127.0.0.1:1", "a\r\nX-Evil: 1");
    // A token holding CR LF still ends with status 0 against the refused port rather than
    // crashing.
    EXPECT_EQ(bad_token.send("GET", "me").error().status, 0);
}

TEST(CloudClientReach, ACertificateNobodyVouchesForIsNeverTalkedTo) {
    testing::TempDir dir;
    // write_self_signed writes cert.pem and key.pem into the temp dir, and the fake server serves
    // TLS with that pair.
    ASSERT_TRUE(testing::write_self_signed(dir.path));
    FakeCloud cloud(dir.path / "cert.pem", dir.path / "key.pem");
    cloud.answer(200, R"({"ok":true})");
    CloudClient client(cloud.origin(), "secret-token");
    // The client refuses the certificate during the handshake. It reports the same message as an
    // unreachable host, and the server's empty last() path shows the token was never sent.
    auto r = client.send("GET", "me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 0);
    EXPECT_EQ(r.error().message, "Can't reach 127.0.0.1. Check your internet connection.");
    EXPECT_TRUE(cloud.last().path.empty()) << "no request reached the server";
}

TEST(CloudClientReach, OriginHosts) {
    // origin_host drops the scheme and the port.
    EXPECT_EQ(origin_host("https://cloud.example.org:8443"), "cloud.example.org");
    EXPECT_TRUE(is_loopback_origin("http://127.0.0.1:8787"));
    EXPECT_TRUE(is_loopback_origin("http://localhost:1"));
    EXPECT_TRUE(is_loopback_origin("http://[::1]:1"));
    // Loopback is decided on the whole host, so a name that merely starts with 127 does not count.
    EXPECT_FALSE(is_loopback_origin("http://127.example.org"));
    EXPECT_FALSE(is_loopback_origin("https://example.org"));
}

TEST(ParseAnswerBody, MalformedUtf8BecomesReplacementCharacters) {
    // A byte that is not valid UTF-8 inside a JSON string becomes U+FFFD rather than failing the
    // parse. Surrounding whitespace is accepted. Trailing text or an empty body gives null.
    EXPECT_EQ(parse_answer_body("\"a\xff\""), json("a\ufffd"));
    EXPECT_EQ(parse_answer_body("  {\"x\":1}  "), json({{"x", 1}}));
    EXPECT_EQ(parse_answer_body("{\"x\":1} trailing"), json(nullptr));
    EXPECT_EQ(parse_answer_body(""), json(nullptr));
}

}  // namespace
}  // namespace tv
