// What one account may keep: remembered request keys, boards and the bytes
// of stored boards, with small limits.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <vector>

#include "harness.hpp"

namespace tv::server::testing {
namespace {

// A request with an Idempotency-Key.
int send_keyed(TestService& s, const std::string& method, const std::string& path, const json& body,
               const std::string& token, const std::string& key) {
    httplib::Client client("127.0.0.1", s.port());
    httplib::Headers headers{{"Authorization", "Bearer " + token}, {"Idempotency-Key", key}};
    auto r = client.Put(path, headers, body.dump(), "application/json");
    (void)method;
    return r ? r->status : 0;
}

std::string key_of(int i) {
    std::string key = std::to_string(i);
    return std::string(32 - key.size(), 'a') + key;
}

TEST(ServerLimits, OnlyTheNewestRequestKeysOfAUserAreRemembered) {
    TestService s([](Config& c) { c.max_request_keys = 3; });
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    auto update = [&](int base) {
        return json{{"base_version", base}, {"data", board_data("b1", "Version " + std::to_string(base + 1))}};
    };
    // Four updates with keys 1..4, from base version 1 to 4.
    for (int i = 1; i <= 4; ++i) {
        s.clock.advance(std::chrono::milliseconds(5));
        ASSERT_EQ(send_keyed(s, "PUT", "/api/boards/b1", update(i), ann.token, key_of(i)), 200) << i;
    }
    // Keys 2 to 4 are remembered: their repeats get the stored answer. Key 1
    // is forgotten: its repeat is a new request, refused for its old base.
    for (int i = 4; i >= 2; --i)
        EXPECT_EQ(send_keyed(s, "PUT", "/api/boards/b1", update(i), ann.token, key_of(i)), 200) << i;
    EXPECT_EQ(send_keyed(s, "PUT", "/api/boards/b1", update(1), ann.token, key_of(1)), 409);
}

TEST(ServerLimits, BoardsAndTheirBytesPerAccount) {
    TestService s([](Config& c) {
        c.max_boards = 2;
        c.max_storage = 16 * 1024;
    });
    auto ann = s.signup("ann");
    auto bob = s.signup("bob");
    s.create_board(ann, "a1");
    auto org = s.create_org(ann, "Org");
    s.create_board(ann, "a2", org);  // an organization's board counts against its creator
    auto third = s.call("POST", "/api/boards", json{{"id", "a3"}, {"data", board_data("a3", "Three")}}, ann.token);
    EXPECT_EQ(third.status, 413) << third.raw;
    EXPECT_EQ(third.body["code"], "too_large");
    EXPECT_NE(third.body["error"].get<std::string>().find("limit of 2 boards"), std::string::npos) << third.raw;
    s.create_board(bob, "b1");  // another account has its own count

    // About 30 KB of noise packs to more than 16 KB: refused, the board kept as it was.
    auto big = s.call("PUT", "/api/boards/a1", json{{"base_version", 1}, {"data", noisy_board("a1", 400)}}, ann.token);
    EXPECT_EQ(big.status, 413) << big.raw;
    EXPECT_NE(big.body["error"].get<std::string>().find("16 KB"), std::string::npos) << big.raw;
    EXPECT_EQ(s.call("GET", "/api/boards/a1", std::nullopt, ann.token).body["board"]["version"], 1);
    auto fits = s.call("PUT", "/api/boards/a1", json{{"base_version", 1}, {"data", noisy_board("a1", 40)}}, ann.token);
    EXPECT_EQ(fits.status, 200) << fits.raw;
    // Deleting a board makes room for another.
    EXPECT_EQ(s.call("DELETE", "/api/boards/a2", std::nullopt, ann.token).status, 200);
    s.create_board(ann, "a3");
}

TEST(ServerLimits, AnAccountPastItsRoomMayShrinkItsBoards) {
    TestService s([](Config& c) { c.max_storage = 16 * 1024; });
    auto ann = s.signup("ann");
    const auto org = s.create_org(ann, "Org");
    auto put = [&](const Account& who, const std::string& id, int base, int cards) {
        return s.call("PUT", "/api/boards/" + id, json{{"base_version", base}, {"data", noisy_board(id, cards)}},
                      who.token);
    };
    s.create_board(ann, "a1");
    ASSERT_EQ(put(ann, "a1", 1, 100).status, 200);
    // Two members' boards of the organization, each in its creator's room,
    // moved out to ann: together they take her past hers.
    for (const std::string name : {"bob", "cat"}) {
        auto member = s.signup(name);
        s.add_to_org(ann, org, member, "admin");
        s.create_board(member, name, org);
        ASSERT_EQ(put(member, name, 1, 200).status, 200);
        ASSERT_EQ(s.call("PATCH", "/api/boards/" + name + "/owner", json{{"org_id", nullptr}}, ann.token).status, 200);
    }
    auto grows = put(ann, "a1", 2, 120);
    EXPECT_EQ(grows.status, 413) << grows.raw;
    // Making room is not refused, though she stays past it.
    auto shrinks = put(ann, "a1", 2, 20);
    EXPECT_EQ(shrinks.status, 200) << shrinks.raw;
}

// Accounts whose remembered totals differ from a recount of the boards.
std::int64_t usage_out_of_step(TestService& s) {
    return s.query_integer(
        "SELECT (SELECT COUNT(*) FROM (SELECT COALESCE(owner_id, created_by) AS account, COUNT(*) AS boards, "
        "SUM(length(data)) AS bytes FROM boards GROUP BY 1) recount "
        "LEFT JOIN board_usage u ON u.user_id = recount.account "
        "WHERE u.user_id IS NULL OR u.boards <> recount.boards OR u.bytes <> recount.bytes) + "
        "(SELECT COUNT(*) FROM board_usage u WHERE (u.boards <> 0 OR u.bytes <> 0) AND NOT EXISTS "
        "(SELECT 1 FROM boards WHERE COALESCE(owner_id, created_by) = u.user_id))");
}

TEST(ServerLimits, EachAccountsTotalsFollowEveryChangeOfItsBoards) {
    TV_SQLITE_ONLY();
    TestService s;
    auto ann = s.signup("ann");
    auto bob = s.signup("bob");
    const auto org = s.create_org(ann, "Org");
    s.add_to_org(ann, org, bob, "admin");
    const std::vector<std::pair<std::string, std::function<int()>>> steps = {
        {"a private board", [&] { return s.create_board(ann, "a1"), 201; }},
        {"an organization's board", [&] { return s.create_board(ann, "a2", org), 201; }},
        {"another member's board in it", [&] { return s.create_board(bob, "b2", org), 201; }},
        {"an update", [&] {
             return s.call("PUT", "/api/boards/a1", json{{"base_version", 1}, {"data", noisy_board("a1", 40)}},
                           ann.token).status;
         }},
        {"a board moved out of the organization to another account", [&] {
             return s.call("PATCH", "/api/boards/b2/owner", json{{"org_id", nullptr}}, ann.token).status;
         }},
        {"a private board moved into it", [&] {
             s.create_board(bob, "b1");
             return s.call("PATCH", "/api/boards/b1/owner", json{{"org_id", org}}, bob.token).status;
         }},
        {"a deletion", [&] { return s.call("DELETE", "/api/boards/a1", std::nullopt, ann.token).status; }},
        {"the organization deleted with its boards",
         [&] { return s.call("DELETE", "/api/orgs/" + std::to_string(org), std::nullopt, ann.token).status; }},
    };
    for (const auto& [name, step] : steps) {
        const int status = step();
        EXPECT_TRUE(status == 200 || status == 201) << name << ": " << status;
        EXPECT_EQ(usage_out_of_step(s), 0) << "after " << name;
    }
    EXPECT_EQ(s.query_integer("SELECT boards FROM board_usage WHERE user_id = (SELECT id FROM users WHERE "
                              "email = 'ann@example.com')"),
              1);  // b2, which came over from bob
}

}  // namespace
}  // namespace tv::server::testing
