// The board life cycle over HTTP: versions, compare-and-swap, retries of a
// creation, deletion, and what board data is accepted.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "harness.hpp"
#include "server/storage/sqlite.hpp"

namespace tv::server::testing {
namespace {

// One board end to end: it is created at version 1, and the board and the list both report the
// same metadata. A PUT based on version 1 makes version 2, and a stale PUT is refused with the
// current board and data. After deletion, reading, updating and deleting all answer 404.
TEST(ServerBoards, LifeCycleWithVersionsAndConflicts) {
    TestService s;
    auto ann = s.signup("ann");
    // The data's id differs from the request's b1, and the stored board takes b1.
    json data = board_data("other-id", "Roadmap");
    auto created = s.call("POST", "/api/boards", json{{"id", "b1"}, {"data", data}}, ann.token);
    ASSERT_EQ(created.status, 201) << created.raw;
    json meta = created.body["board"];
    EXPECT_EQ(meta["id"], "b1");
    EXPECT_EQ(meta["name"], "Roadmap");
    EXPECT_EQ(meta["scope"], "private");
    EXPECT_EQ(meta["owner_name"], "ann");
    EXPECT_EQ(meta["role"], "owner");
    EXPECT_EQ(meta["version"], 1);
    EXPECT_EQ(meta["updated_by_name"], "ann");
    EXPECT_EQ(meta["org_id"], nullptr);
    EXPECT_EQ(meta["updated_at"].get<std::string>().size(), 24u);  // 2025-01-01T00:00:00.000Z

    auto got = s.call("GET", "/api/boards/b1", std::nullopt, ann.token);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.body["board"], meta);
    EXPECT_EQ(got.body["data"]["id"], "b1") << "the path's id wins over the data's";
    EXPECT_EQ(got.body["data"]["name"], "Roadmap");

    auto list = s.call("GET", "/api/boards", std::nullopt, ann.token);
    ASSERT_EQ(list.body["boards"].size(), 1u);
    EXPECT_EQ(list.body["boards"][0], meta);

    // Five seconds later, updated_at must compare greater; the fixed-width timestamp form lets
    // plain string comparison put them in order.
    s.clock.advance(std::chrono::seconds(5));
    auto put = s.call("PUT", "/api/boards/b1", json{{"data", board_data("b1", "Roadmap 2")}, {"base_version", 1}}, ann.token);
    ASSERT_EQ(put.status, 200) << put.raw;
    EXPECT_EQ(put.body["board"]["version"], 2);
    EXPECT_EQ(put.body["board"]["name"], "Roadmap 2");
    EXPECT_GT(put.body["board"]["updated_at"].get<std::string>(), meta["updated_at"].get<std::string>());

    // base_version 1 is now stale. The 409 answer carries version 2 and its data, and the stored
    // board is left untouched.
    auto stale = s.call("PUT", "/api/boards/b1", json{{"data", board_data("b1", "Stale")}, {"base_version", 1}}, ann.token);
    ASSERT_EQ(stale.status, 409);
    EXPECT_EQ(stale.body["code"], "conflict");
    EXPECT_EQ(stale.body["board"]["version"], 2);
    EXPECT_EQ(stale.body["data"]["name"], "Roadmap 2");
    EXPECT_EQ(s.call("GET", "/api/boards/b1", std::nullopt, ann.token).body["data"]["name"], "Roadmap 2");

    EXPECT_EQ(s.call("DELETE", "/api/boards/b1", std::nullopt, ann.token).status, 200);
    EXPECT_EQ(s.call("GET", "/api/boards/b1", std::nullopt, ann.token).status, 404);
    EXPECT_EQ(s.call("PUT", "/api/boards/b1", json{{"data", board_data("b1", "x")}, {"base_version", 2}}, ann.token).status, 404);
    EXPECT_EQ(s.call("DELETE", "/api/boards/b1", std::nullopt, ann.token).status, 404);
}

// For its creator, creation can be repeated. The same body again answers 201 at version 1, and a
// body with new content becomes version 2. Once the board is past version 1, the original body is
// refused as exists, just as it is for any other user.
TEST(ServerBoards, TakenIdIsRefusedButTheCreatorsRetrySucceeds) {
    TestService s;
    auto ann = s.signup("ann");
    auto bob = s.signup("bob");
    json body{{"id", "b1"}, {"data", board_data("b1", "Plan")}};
    ASSERT_EQ(s.call("POST", "/api/boards", body, ann.token).status, 201);

    auto retry = s.call("POST", "/api/boards", body, ann.token);
    EXPECT_EQ(retry.status, 201) << "a lost answer must not turn into a duplicate";
    EXPECT_EQ(retry.body["board"]["version"], 1);

    auto theirs = s.call("POST", "/api/boards", body, bob.token);
    EXPECT_EQ(theirs.status, 409);
    EXPECT_EQ(theirs.body["code"], "exists");

    // A retry carrying newer content stores it as the next version.
    auto newer = s.call("POST", "/api/boards", json{{"id", "b1"}, {"data", board_data("b1", "Plan B")}}, ann.token);
    EXPECT_EQ(newer.status, 201);
    EXPECT_EQ(newer.body["board"]["version"], 2);
    EXPECT_EQ(s.call("GET", "/api/boards/b1", std::nullopt, ann.token).body["data"]["name"], "Plan B");

    // Once the board moved on, the id is simply taken.
    auto late = s.call("POST", "/api/boards", body, ann.token);
    EXPECT_EQ(late.status, 409);
    EXPECT_EQ(late.body["code"], "exists");
}

// Ed creates the board as an editor of the org and is then made a viewer. After that, a PUT and
// both kinds of creation retry all answer 403, and the board stays at version 1.
TEST(ServerBoards, CreatorsRetryNeedsTheRightToEditNow) {
    TestService s;
    auto owner = s.signup("owner"), ed = s.signup("ed");
    auto org = s.create_org(owner, "Acme");
    s.add_to_org(owner, org, ed, "editor");
    json body{{"id", "b1"}, {"data", board_data("b1", "Mine")}, {"org_id", org}};
    ASSERT_EQ(s.call("POST", "/api/boards", body, ed.token).status, 201);
    // Posting Ed's address again with the viewer role lowers his role.
    ASSERT_EQ(s.call("POST", "/api/orgs/" + std::to_string(org) + "/members",
                     json{{"email", ed.email}, {"role", "viewer"}}, owner.token)
                  .status,
              200);

    EXPECT_EQ(s.call("PUT", "/api/boards/b1", json{{"data", board_data("b1", "Put")}, {"base_version", 1}}, ed.token).status, 403);
    json newer{{"id", "b1"}, {"data", board_data("b1", "Retried")}, {"org_id", org}};
    EXPECT_EQ(s.call("POST", "/api/boards", newer, ed.token).status, 403);
    EXPECT_EQ(s.call("POST", "/api/boards", body, ed.token).status, 403);
    auto stored = s.call("GET", "/api/boards/b1", std::nullopt, owner.token);
    EXPECT_EQ(stored.body["board"]["version"], 1);
    EXPECT_EQ(stored.body["data"]["name"], "Mine");
}

// For Bob, a board of Ann's and a board that never existed answer alike: 404 with a not-found
// message, both on the board and on its access path.
TEST(ServerBoards, UnknownBoardSaysNotFound) {
    TestService s;
    auto ann = s.signup("ann"), bob = s.signup("bob");
    s.create_board(ann, "b1");
    for (const char* id : {"b1", "never"})
        for (const char* path : {"", "/access"}) {
            auto r = s.call("GET", std::string("/api/boards/") + id + path, std::nullopt, bob.token);
            EXPECT_EQ(r.status, 404);
            EXPECT_NE(r.body["error"].get<std::string>().find("not found"), std::string::npos) << r.raw;
        }
}

// Both limits are set to Config's defaults. A board of 5000 cards with 2000-character
// descriptions, about 10 MB of description text alone, must be accepted and read back equal.
TEST(ServerBoards, LargeBoardsAreTakenUpToTheBoardLimit) {
    TestService s([](Config& c) {
        c.max_board_bytes = Config{}.max_board_bytes;
        c.max_body_bytes = Config{}.max_body_bytes;
    });
    auto ann = s.signup("ann");
    json big = board_data("b1", "Large");
    big["cards"] = json::array();
    for (int i = 0; i < 5000; ++i)
        big["cards"].push_back({{"id", "c" + std::to_string(i)}, {"number", i + 1}, {"list_id", "l"},
                                {"title", "Card " + std::to_string(i)}, {"description", std::string(2000, 'd')},
                                {"created_at", "2026-01-01T00:00:00.000Z"}});
    auto r = s.call("POST", "/api/boards", json{{"id", "b1"}, {"data", big}}, ann.token);
    ASSERT_EQ(r.status, 201) << r.raw.substr(0, 200);
    auto got = s.call("GET", "/api/boards/b1", std::nullopt, ann.token);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.body["data"], big);
    // Members the reader does not know stay with the board; the id is the request's.
    json odd = board_data("other", "Odd");
    odd["future_member"] = {{"x", 1}};
    ASSERT_EQ(s.call("PUT", "/api/boards/b1", json{{"data", odd}, {"base_version", 1}}, ann.token).status, 200);
    auto stored = s.call("GET", "/api/boards/b1", std::nullopt, ann.token).body["data"];
    EXPECT_EQ(stored["future_member"], odd["future_member"]);
    EXPECT_EQ(stored["id"], "b1");
    odd.erase("id");
    ASSERT_EQ(s.call("PUT", "/api/boards/b1", json{{"data", odd}, {"base_version", 2}}, ann.token).status, 200);
    EXPECT_EQ(s.call("GET", "/api/boards/b1", std::nullopt, ann.token).body["data"]["id"], "b1");
}

// Four readers keep fetching the board while 120 PUTs of about 100 KiB each go through. Within 300
// polls 50 ms apart, at most about 15 seconds, the log file must shrink to 4 MiB or less.
TEST(ServerBoards, WriteAheadLogStaysBoundedUnderConstantReaders) {
    TV_SQLITE_ONLY();
    constexpr std::uintmax_t kWalLimit = 4 * 1024 * 1024;
    TestService s([&](Config& c) { c.max_wal_bytes = kWalLimit; });
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop) (void)s.call("GET", "/api/boards/b1", std::nullopt, ann.token);
        });
    const auto wal = s.dir() / "tavrello-cloud.sqlite3-wal";
    std::int64_t version = 1;
    for (int i = 0; i < 120; ++i) {
        auto r = s.call("PUT", "/api/boards/b1",
                        json{{"data", board_data("b1", std::string(100 * 1024, static_cast<char>('a' + i % 26)))},
                             {"base_version", version}},
                        ann.token);
        ASSERT_EQ(r.status, 200);
        // Each PUT is based on the version the previous answer gave, so none of them conflicts.
        version = r.body["board"]["version"];
    }
    // 12 MB went through the log; with the readers still at it, the log comes back under its bound.
    bool bounded = false;
    for (int i = 0; i < 300 && !bounded; ++i) {
        std::error_code ec;
        // On error, file_size with an error_code returns the largest uintmax_t, which exceeds the
        // limit, so a missing file counts as not yet bounded.
        bounded = std::filesystem::file_size(wal, ec) <= kWalLimit;
        if (!bounded) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_TRUE(bounded) << std::filesystem::file_size(wal);
}

// The log's start-over count, from its file's header; 0 before the log has one.
std::uint32_t log_restarts(const std::filesystem::path& wal) {
    // The SQLite write-ahead log header holds its checkpoint sequence number in bytes 12 to 15,
    // big-endian. For example, bytes 00 00 01 02 give 258.
    std::ifstream in(wal, std::ios::binary);
    unsigned char header[16] = {};
    // A missing file, or one shorter than 16 bytes, reads as 0.
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
    return (std::uint32_t{header[12]} << 24) | (std::uint32_t{header[13]} << 16) | (std::uint32_t{header[14]} << 8) |
           header[15];
}

// Starting the log over keeps the blocks of its file for the writers to
// write over: a file cut to nothing is slow to cut, and grows back block by
// block under the writers. Writers that commit back to back, with readers
// between them, keep the log from starting over by itself.
TEST(ServerBoards, ALogStartedOverUnderConstantWritesKeepsItsFile) {
    // Four boards each get a writer putting 100 KiB versions back to back and a reader fetching
    // the same board. The test runs until the log has restarted three times or 4000 writes are
    // done.
    TV_SQLITE_ONLY();
    constexpr std::uintmax_t kWalLimit = 8 * 1024 * 1024;
    TestService s([&](Config& c) { c.max_wal_bytes = kWalLimit; });
    auto ann = s.signup("ann");
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::vector<std::thread> clients;
    for (int w = 0; w < 4; ++w) {
        const std::string id = "b" + std::to_string(w);
        s.create_board(ann, id);
        clients.emplace_back([&, id] {
            std::int64_t version = 1;
            for (int i = 0; !stop; ++i) {
                auto r = s.call("PUT", "/api/boards/" + id,
                                json{{"data", board_data(id, std::string(100 * 1024, static_cast<char>('a' + i % 26)))},
                                     {"base_version", version}},
                                ann.token);
                // A writer stops at its first non-200 answer, and from then on it adds nothing to
                // writes.
                if (r.status != 200) return;
                version = r.body["board"]["version"];
                ++writes;
            }
        });
        clients.emplace_back([&, id] {
            while (!stop) (void)s.call("GET", "/api/boards/" + id, std::nullopt, ann.token);
        });
    }
    // first is the restart count before measuring starts, so only restarts that happen during the
    // loop count.
    const auto wal = s.dir() / "tavrello-cloud.sqlite3-wal";
    const std::uint32_t first = log_restarts(wal);
    std::uintmax_t reached = 0;
    std::uintmax_t cut_to = 0;
    while (writes < 4000 && log_restarts(wal) < first + 3) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(wal, ec);
        // cut_to records the first time the file is seen smaller than both its largest size so far
        // and the limit. For example, after reaching 6 MiB, a reading of 1 MiB sets cut_to; after
        // reaching 10 MiB, a drop to exactly 8 MiB does not.
        if (!ec && cut_to == 0 && size < std::min(reached, kWalLimit)) cut_to = size;
        if (!ec) reached = std::max(reached, size);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    for (auto& c : clients) c.join();
    EXPECT_EQ(cut_to, 0u) << "the log's file was cut from " << reached << " bytes";
    // The log must actually have restarted three times, or the size check above would have tested
    // nothing.
    EXPECT_GE(log_restarts(wal), first + 3) << writes << " writes";
}

// Sixteen PUTs, all based on version 1, race each other. Exactly one wins with 200, fifteen get
// 409, and the stored version 2 holds the winner's data.
TEST(ServerBoards, ConcurrentPutsWithOneBaseVersionHaveExactlyOneWinner) {
    TestService s;
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    constexpr int kWriters = 16;
    std::vector<int> statuses(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back([&, i] {
            // Each thread writes only its own slot, and join orders those writes before the counts
            // are taken, so no lock is needed.
            statuses[static_cast<std::size_t>(i)] =
                s.call("PUT", "/api/boards/b1",
                       json{{"data", board_data("b1", "writer " + std::to_string(i))}, {"base_version", 1}},
                       ann.token)
                    .status;
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), kWriters - 1);
    // The winner's index identifies the name it wrote.
    auto winner = std::find(statuses.begin(), statuses.end(), 200) - statuses.begin();
    auto got = s.call("GET", "/api/boards/b1", std::nullopt, ann.token);
    EXPECT_EQ(got.body["board"]["version"], 2);
    EXPECT_EQ(got.body["data"]["name"], "writer " + std::to_string(winner));
}

// Malformed, invalid or misrouted requests each get their own status along with error and code
// texts. None of them changes what is stored: b1 stays at version 1 and is still the only board.
TEST(ServerBoards, RequestsThatAreNotBoardsAreRefusedWithoutHarm) {
    TestService s;
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    // A board with one card whose description is `description`: the check
    // reaches every value, not only the board's own members.
    auto with_card = [](const std::string& id, const json& description) {
        json data = board_data(id, "Cards");
        data["lists"] = json::array({{{"id", "l1"}, {"name", "List"}, {"color", nullptr}, {"sort", nullptr}, {"archived", false}}});
        data["cards"] = json::array({{{"id", "c1"}, {"number", 1}, {"list_id", "l1"}, {"title", "Card"},
                                      {"description", description}, {"tag_ids", json::array()},
                                      {"member_ids", json::array()}, {"start_date", nullptr}, {"due_date", nullptr},
                                      {"priority", "none"}, {"kind", nullptr}, {"completed", false},
                                      {"completed_at", nullptr}, {"archived", false}, {"overdue_fired", false},
                                      {"checklists", json::array()}, {"comments", json::array()},
                                      {"activity", json::array()}, {"created_at", "2026-01-01T00:00:00.000Z"}}});
        data["next_number"] = 2;
        // The body is returned as text so that call_raw sends it unchanged.
        return json{{"id", id}, {"data", data}}.dump();
    };
    struct Case {
        const char* method;
        std::string path;
        std::string body;
        int status;
    } cases[] = {
        {"POST", "/api/boards", with_card("b2", 5), 422},
        {"POST", "/api/boards", R"({"id":"bad id!","data":{}})", 400},
        {"POST", "/api/boards", json{{"id", std::string(65, 'a')}, {"data", board_data("x", "x")}}.dump(), 400},
        {"POST", "/api/boards", R"({"id":"b2"})", 400},
        {"POST", "/api/boards", R"({"id":"b2","data":[1,2]})", 422},
        {"POST", "/api/boards", R"({"id":"b2","data":{"name":7}})", 422},
        {"POST", "/api/boards", json{{"id", "b2"}, {"data", board_data("b2", "x")}, {"org_id", "x"}}.dump(), 400},
        {"POST", "/api/boards", json{{"id", "b2"}, {"data", board_data("b2", "x")}, {"org_id", 99}}.dump(), 404},
        {"PUT", "/api/boards/b1", json{{"data", board_data("b1", "x")}}.dump(), 400},
        {"PUT", "/api/boards/b1", json{{"data", board_data("b1", "x")}, {"base_version", "1"}}.dump(), 400},
        {"PUT", "/api/boards/b1", R"({"data":"text","base_version":1})", 422},
        {"PUT", "/api/boards/b1", "{\"data\":", 400},
        {"PUT", "/api/boards/b1", "[]", 400},
        {"PUT", "/api/boards/b1", std::string(100, '[') + std::string(100, ']'), 400},
        {"PUT", "/api/boards/b1", "{\"data\":\"\xff\xfe\",\"base_version\":1}", 400},
        {"PUT", "/api/boards/" + std::string(65, 'a'), "{}", 404},
        {"GET", "/api/boards/..%2F..%2Fetc", "", 404},
        {"PATCH", "/api/boards/b1", "{}", 405},
        {"GET", "/api/nothing", "", 404},
    };
    for (const auto& c : cases) {
        // call_raw sends the body bytes as given, so broken JSON and invalid UTF-8 reach the
        // server as they are.
        auto r = s.call_raw(c.method, c.path, c.body, ann.token);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body.substr(0, 80) << " -> " << r.raw;
        EXPECT_TRUE(r.body["error"].is_string() && r.body["code"].is_string()) << r.raw;
    }
    auto still = s.call("GET", "/api/boards/b1", std::nullopt, ann.token);
    EXPECT_EQ(still.body["board"]["version"], 1);
    EXPECT_EQ(s.call("GET", "/api/boards", std::nullopt, ann.token).body["boards"].size(), 1u);
    // The same board with a text there is taken, as sent.
    auto taken = s.call_raw("POST", "/api/boards", with_card("b2", "Some words"), ann.token);
    ASSERT_EQ(taken.status, 201) << taken.raw;
    EXPECT_EQ(s.call("GET", "/api/boards/b2", std::nullopt, ann.token).body["data"]["cards"][0]["description"],
              "Some words");
}

// Three refusals: a valid PUT whose board exceeds the board limit, a 600 KiB body over the
// transport's limit, and an org creation whose name is 70 KiB.
TEST(ServerBoards, OversizedBodiesAre413) {
    TestService s;
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    json big = board_data("b1", std::string(300 * 1024, 'x'));  // above the board limit of 256 KiB
    auto r = s.call("PUT", "/api/boards/b1", json{{"data", big}, {"base_version", 1}}, ann.token);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body["code"], "too_large");
    // Above the transport's limit the body is not even read.
    auto huge = s.call_raw("POST", "/api/orgs", std::string(600 * 1024, ' '), ann.token);
    EXPECT_EQ(huge.status, 413);
    EXPECT_EQ(huge.body["code"], "too_large");
    auto small = s.call("POST", "/api/orgs", json{{"name", std::string(70 * 1024, 'x')}}, ann.token);
    EXPECT_EQ(small.status, 413);
}

// A board of many tiny values costs many times its text to check: it is
// refused from a count of its values; a board of the same size in texts is not.
TEST(ServerBoards, ABoardTooExpensiveToCheckIs413) {
    TestService s;
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    json numbers = board_data("b1", "numbers");
    numbers["extra"] = json(std::vector<int>(100 * 1000, 0));  // about 200 KB of "0,"
    auto refused = s.call("PUT", "/api/boards/b1", json{{"data", numbers}, {"base_version", 1}}, ann.token);
    EXPECT_EQ(refused.status, 413) << refused.raw;
    EXPECT_EQ(refused.body["code"], "too_large");
    EXPECT_NE(refused.body["error"].get<std::string>().find("too many values"), std::string::npos);
    json texts = board_data("b1", std::string(200 * 1000, 'x'));
    auto taken = s.call("PUT", "/api/boards/b1", json{{"data", texts}, {"base_version", 1}}, ann.token);
    EXPECT_EQ(taken.status, 200) << taken.raw.substr(0, 200);
}

// Sends `bytes` on a fresh connection and hangs up without reading.
void send_and_vanish(int port, const std::string& bytes) {
    // ASSERT_GE in a void helper returns from the helper only, so the calling client thread
    // carries on.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect only closes the socket. MSG_NOSIGNAL keeps a peer that has already hung up
    // from raising SIGPIPE in the test process.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::close(fd);
}

// Twenty clients, five of each kind, send one of four things and hang up: a PUT cut halfway
// through its body, the headers alone, bytes that are not HTTP, or a negative Content-Length.
// Afterwards the board must still be version 1 with its original name.
TEST(ServerBoards, VanishingClientsAndGarbageLeaveTheBoardIntact) {
    TestService s;
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    std::string body = json{{"data", board_data("b1", "half")}, {"base_version", 1}}.dump();
    std::string head = "PUT /api/boards/b1 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + ann.token +
                       "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    std::vector<std::thread> clients;
    for (int i = 0; i < 20; ++i)
        clients.emplace_back([&, i] {
            switch (i % 4) {
                case 0: send_and_vanish(s.port(), head + body.substr(0, body.size() / 2)); break;
                case 1: send_and_vanish(s.port(), head); break;
                case 2: send_and_vanish(s.port(), "\x16\x03\x01 not http at all\r\n\r\n"); break;
                default: send_and_vanish(s.port(), "GET /api/me HTTP/1.1\r\nContent-Length: -5\r\n\r\n"); break;
            }
        });
    for (auto& c : clients) c.join();
    auto got = s.call("GET", "/api/boards/b1", std::nullopt, ann.token);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.body["board"]["version"], 1);
    EXPECT_EQ(got.body["data"]["name"], "Board b1");
    // A PUT based on version 1 succeeding shows that no broken request bumped the version.
    EXPECT_EQ(s.call("PUT", "/api/boards/b1", json{{"data", board_data("b1", "whole")}, {"base_version", 1}}, ann.token).status, 200);
}

}  // namespace
}  // namespace tv::server::testing
