// How boards are kept: packed with gzip, served byte for byte as they came
// with and without gzip, and rows written before boards were packed.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <random>

#include "harness.hpp"
#include "model/gzip.hpp"
#include "server/storage/board_pack.hpp"

namespace tv::server::testing {
namespace {

struct Answer {
    int status = 0;
    bool gzipped = false;
    std::string body;  // unpacked
};

// One request on a connection of its own; the answer's body unpacked by the
// strict reader (one gzip member, checked, nothing behind it).
Answer exchange(TestService& s, const std::string& method, const std::string& path, const std::string& token,
                const std::string& body = {}, bool gzip_body = false, bool accept_gzip = false) {
    const std::string payload = gzip_body ? gzip_compress(body) : body;
    std::string head = method + " " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n";
    if (accept_gzip) head += "Accept-Encoding: gzip\r\n";
    if (gzip_body) head += "Content-Encoding: gzip\r\n";
    if (!body.empty()) head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) + "\r\n";
    RawConnection conn(s.port());
    conn.send(head + "\r\n" + payload);
    std::string raw = conn.read_answer();
    Answer answer;
    answer.status = status_of(raw);
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return answer;
    answer.gzipped = raw.substr(0, end).find("\r\nContent-Encoding: gzip\r\n") != std::string::npos;
    answer.body = raw.substr(end + 4);
    if (answer.gzipped) {
        auto unpacked = gzip_decompress(answer.body, 64 << 20);
        EXPECT_FALSE(unpacked.error) << method << " " << path;
        answer.body = unpacked.bytes;
    }
    return answer;
}

// A board's text as a client may write it: indented, with escaped non-ASCII
// characters, and `noise` bytes that pack poorly.
std::string board_text(const std::string& id, const std::string& name, std::size_t noise) {
    json data = board_data(id, name);
    std::mt19937 random(7);
    std::string text(noise, ' ');
    for (char& c : text) c = static_cast<char>('a' + random() % 26);
    data["future_member"] = text;
    return data.dump(2, ' ', true);
}

std::string data_of(const std::string& answer_body) {
    const std::string marker = ",\"data\":";
    auto at = answer_body.find(marker);
    if (at == std::string::npos || answer_body.back() != '}') return {};
    return answer_body.substr(at + marker.size(), answer_body.size() - at - marker.size() - 1);
}

// Boards larger than a chunk of stored bytes (board_stream.hpp).
void large_boards(Config& c) { c.max_board_bytes = 4 << 20; }

TEST(ServerBoardStorage, BoardsComeBackAsTheyCameWithAndWithoutGzip) {
    TestService s(large_boards);
    auto ann = s.signup("ann");
    // Stored in several chunks, and sent in several windows.
    const std::string first = board_text("b1", "Plan \u2713 caf\u00e9", 1536 * 1024);
    const std::string second = board_text("b1", "Second \u00fc", 100);
    ASSERT_EQ(exchange(s, "POST", "/api/boards", ann.token, R"({"id":"b1","data":)" + first + "}").status, 201);
    for (bool accept : {false, true}) {
        auto got = exchange(s, "GET", "/api/boards/b1", ann.token, {}, false, accept);
        ASSERT_EQ(got.status, 200);
        EXPECT_EQ(got.gzipped, accept);
        EXPECT_TRUE(data_of(got.body) == first) << "accept gzip: " << accept;
        EXPECT_EQ(json::parse(got.body)["board"]["version"], 1);
    }

    // A gzip body, as the desktop program sends it.
    auto put = exchange(s, "PUT", "/api/boards/b1", ann.token, R"({"base_version":1,"data":)" + second + "}", true);
    ASSERT_EQ(put.status, 200) << put.body;
    for (bool accept : {false, true}) {
        auto got = exchange(s, "GET", "/api/boards/b1", ann.token, {}, false, accept);
        EXPECT_EQ(got.gzipped, accept);
        EXPECT_TRUE(data_of(got.body) == second) << "accept gzip: " << accept;
        // The conflict's answer carries the newer board the same way.
        auto stale = exchange(s, "PUT", "/api/boards/b1", ann.token, R"({"base_version":1,"data":)" + first + "}",
                              false, accept);
        ASSERT_EQ(stale.status, 409);
        EXPECT_EQ(stale.gzipped, accept);
        EXPECT_EQ(json::parse(stale.body)["code"], "conflict");
        EXPECT_TRUE(data_of(stale.body) == second) << "accept gzip: " << accept;
    }
}

TEST(ServerBoardStorage, PackedBoardsAreSplicedIntoAnswers) {
    std::string noise(200 * 1024, ' ');
    std::mt19937 random(3);
    for (char& c : noise) c = static_cast<char>(' ' + random() % 90);
    const std::string texts[] = {"", "{}", noise, std::string(1 << 20, 'x')};
    const std::string befores[] = {"", "{\"data\":", std::string(70000, 'b')};  // the last needs two stored blocks
    for (const auto& text : texts) {
        const std::string packed = pack_board(text);
        ASSERT_FALSE(packed.empty());
        EXPECT_EQ(unpack_board(packed), text);
        for (const auto& before : befores) {
            auto whole = gzip_around(before, packed, "}");
            ASSERT_TRUE(whole) << "a board of " << text.size() << " bytes";
            auto unpacked = gzip_decompress(*whole, 4 << 20);
            ASSERT_FALSE(unpacked.error);
            EXPECT_TRUE(unpacked.bytes == before + text + "}") << text.size() << " " << before.size();
        }
    }
    // Another gzip member is unpacked by the caller instead.
    EXPECT_FALSE(gzip_around("", gzip_compress("{}"), "}"));
}

// A download reads the stored board a chunk at a time, each in a snapshot of
// its own: once the board has changed, the rest is not sent from the newer
// version, and the answer is cut short.
TEST(ServerBoardStorage, ADownloadOfABoardThatChangesIsCutShort) {
    TestService s(large_boards);
    auto ann = s.signup("ann");
    const std::string text = board_text("b1", "Plan", 1536 * 1024);
    ASSERT_EQ(exchange(s, "POST", "/api/boards", ann.token, R"({"id":"b1","data":)" + text + "}").status, 201);
    std::vector<std::string> segments{"api", "boards", "b1"};
    const std::string auth = "Bearer " + ann.token;
    int version = 1;
    for (bool accept : {false, true}) {
        const Request get{"GET", "/api/boards/b1", {}, auth, {}, "127.0.0.1", {}, accept, segments};
        Reply reply = s.service().handle(get);
        ASSERT_EQ(reply.status, 200);
        ASSERT_TRUE(reply.source);
        EXPECT_EQ(reply.gzipped, accept);
        std::string sent;
        ASSERT_TRUE(reply.source->read(sent, 64 * 1024));
        const std::string newer = board_text("b1", "Newer", 10);
        ASSERT_EQ(exchange(s, "PUT", "/api/boards/b1", ann.token,
                           R"({"base_version":)" + std::to_string(version++) + R"(,"data":)" + newer + "}")
                      .status,
                  200);
        bool whole = true;
        while (whole && sent.size() < reply.source->length()) whole = reply.source->read(sent, 1 << 20);
        EXPECT_FALSE(whole) << "accept gzip: " << accept;
        ASSERT_EQ(exchange(s, "PUT", "/api/boards/b1", ann.token,
                           R"({"base_version":)" + std::to_string(version++) + R"(,"data":)" + text + "}")
                      .status,
                  200);
    }
}

// Runs `sql` on the database file; the test fails on an error.
TEST(ServerBoardStorage, BoardsStoredBeforePackingStillReadAndUpdate) {
    TV_SQLITE_ONLY();
    // A database of the form before boards were packed: every board's text
    // as it is, no column saying how. Made from a service's own database.
    const auto old_db = std::filesystem::temp_directory_path() /
                        ("tavrello-old-" + std::to_string(::getpid()) + ".sqlite3");
    std::filesystem::remove(old_db);
    const std::string text = board_text("b1", "Old \u00e9", 600 * 1024);  // more than one chunk
    const std::string text2 = board_text("b2", "Old 2", 10);
    Account ann;
    {
        TestService writer;
        ann = writer.signup("ann");
        writer.create_board(ann, "b1");
        writer.create_board(ann, "b2");
        run_sql(writer.dir() / "tavrello-cloud.sqlite3", "VACUUM INTO '" + old_db.string() + "'");
    }
    auto quoted = [](std::string sql_text) {
        for (std::size_t at = 0; (at = sql_text.find('\'', at)) != std::string::npos; at += 2) sql_text.insert(at, "'");
        return "'" + sql_text + "'";
    };
    run_sql(old_db, "UPDATE boards SET data = " + quoted(text) + " WHERE id = 'b1'; " +
                        "UPDATE boards SET data = " + quoted(text2) + " WHERE id = 'b2'; " +
                        "ALTER TABLE boards DROP COLUMN data_gzip; DROP INDEX boards_creator; "
                        "ALTER TABLE users DROP COLUMN is_admin; ALTER TABLE sessions DROP COLUMN last_used_ms; "
                        "DROP TABLE throttle_events; "
                        "DROP TRIGGER board_usage_insert; DROP TRIGGER board_usage_delete; "
                        "DROP TRIGGER board_usage_update; DROP TABLE board_usage; "
                        "PRAGMA user_version = 1;");

    TestService s([&](Config& c) {
        large_boards(c);
        std::filesystem::create_directories(c.data_dir);
        std::filesystem::copy_file(old_db, c.data_dir / "tavrello-cloud.sqlite3");
    });
    std::filesystem::remove(old_db);
    // The upgrade counted the boards each account has and their stored bytes.
    EXPECT_EQ(s.query_integer("SELECT boards FROM board_usage"), 2);
    EXPECT_EQ(s.query_integer("SELECT bytes FROM board_usage"),
              static_cast<std::int64_t>(text.size() + text2.size()));
    for (bool accept : {false, true}) {
        auto got = exchange(s, "GET", "/api/boards/b1", ann.token, {}, false, accept);
        ASSERT_EQ(got.status, 200) << got.body;
        EXPECT_TRUE(data_of(got.body) == text) << "accept gzip: " << accept;
    }
    // The creator's retry with the same text changes nothing, with another
    // text it is the next version.
    auto retry = exchange(s, "POST", "/api/boards", ann.token, R"({"id":"b1","data":)" + text + "}");
    ASSERT_EQ(retry.status, 201) << retry.body;
    EXPECT_EQ(json::parse(retry.body)["board"]["version"], 1);
    const std::string other = board_text("b2", "Newer", 10);
    retry = exchange(s, "POST", "/api/boards", ann.token, R"({"id":"b2","data":)" + other + "}");
    EXPECT_EQ(json::parse(retry.body)["board"]["version"], 2);
    EXPECT_TRUE(data_of(exchange(s, "GET", "/api/boards/b2", ann.token, {}, false, true).body) == other);
    // An update writes the packed form over the old one.
    auto put = exchange(s, "PUT", "/api/boards/b1", ann.token, R"({"base_version":1,"data":)" + other + "}");
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(json::parse(put.body)["board"]["version"], 2);
    auto after = exchange(s, "GET", "/api/boards/b1", ann.token);
    EXPECT_EQ(json::parse(data_of(after.body))["name"], "Newer");
    EXPECT_EQ(json::parse(data_of(after.body))["id"], "b1");
}

}  // namespace
}  // namespace tv::server::testing
