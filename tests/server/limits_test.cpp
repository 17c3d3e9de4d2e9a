// What one account may keep: remembered request keys, boards and the bytes
// of stored boards, with small limits.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <optional>
#include <vector>

#include "harness.hpp"

namespace tv::server::testing {
namespace {

// A request with an Idempotency-Key.
int send_keyed(TestService& s, const std::string& method, const std::string& path, const json& body,
               const std::string& token, const std::string& key) {
    // The Idempotency-Key header is added here on a direct client to the service's port.
    httplib::Client client("127.0.0.1", s.port());
    httplib::Headers headers{{"Authorization", "Bearer " + token}, {"Idempotency-Key", key}};
    auto r = client.Put(path, headers, body.dump(), "application/json");
    (void)method;
    // No answer at all becomes 0, which matches no expected status.
    return r ? r->status : 0;
}

// Pads with 'a' to 32 characters: key_of(4) is 31 'a's followed by "4". This needs i to have at
// most 32 digits.
std::string key_of(int i) {
    std::string key = std::to_string(i);
    return std::string(32 - key.size(), 'a') + key;
}

// With room for 3 keys, the fourth keyed request leaves only keys 2, 3 and 4 remembered.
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
        // update(i) is based on version i and makes version i + 1, so after key 4 the board is at
        // version 5.
        ASSERT_EQ(send_keyed(s, "PUT", "/api/boards/b1", update(i), ann.token, key_of(i)), 200) << i;
    }
    // Keys 2 to 4 are remembered: their repeats get the stored answer. Key 1
    // is forgotten: its repeat is a new request, refused for its old base.
    for (int i = 4; i >= 2; --i)
        EXPECT_EQ(send_keyed(s, "PUT", "/api/boards/b1", update(i), ann.token, key_of(i)), 200) << i;
    // Base 1 is stale at version 5, so a request not answered from memory gets 409. The repeats of
    // keys 2 to 4 are just as stale, so their 200 shows a stored answer.
    EXPECT_EQ(send_keyed(s, "PUT", "/api/boards/b1", update(1), ann.token, key_of(1)), 409);
}

// Two boards per room and 16 KiB of stored bytes. A private room and an organization's room are
// counted apart.
TEST(ServerLimits, BoardsAndTheirBytesPerAccountAndPerOrganization) {
    TestService s([](Config& c) {
        c.max_boards = 2;
        c.max_storage = 16 * 1024;
    });
    auto ann = s.signup("ann");
    auto bob = s.signup("bob");
    // Returns the whole answer so the status and error text can be checked. Passing org adds
    // org_id to the body.
    auto create = [&](const Account& who, const std::string& id, std::optional<std::int64_t> org = {}) {
        json body{{"id", id}, {"data", board_data(id, "Board " + id)}};
        if (org) body["org_id"] = *org;
        return s.call("POST", "/api/boards", body, who.token);
    };
    s.create_board(ann, "a1");
    s.create_board(ann, "a2");
    auto third = create(ann, "a3");
    EXPECT_EQ(third.status, 413) << third.raw;
    EXPECT_EQ(third.body["code"], "too_large");
    // The error text names the configured limit, 2.
    EXPECT_NE(third.body["error"].get<std::string>().find("You have reached the limit of 2 boards"), std::string::npos)
        << third.raw;
    // An organization's boards take its own room, whoever makes them.
    const auto org = s.create_org(ann, "Org");
    s.add_to_org(ann, org, bob, "editor");
    s.create_board(ann, "o1", org);
    // o2 is made by bob but counts in the organization's room, which now holds 2.
    s.create_board(bob, "o2", org);
    auto full = create(bob, "o3", org);
    EXPECT_EQ(full.status, 413) << full.raw;
    EXPECT_NE(full.body["error"].get<std::string>().find("This organization has reached the limit of 2 boards"),
              std::string::npos)
        << full.raw;
    // bob's private room is still empty after making o2, so this creation succeeds.
    s.create_board(bob, "b1");  // bob's own room is empty

    // About 30 KB of noise packs to more than 16 KB: refused, the board kept as it was.
    auto big = s.call("PUT", "/api/boards/a1", json{{"base_version", 1}, {"data", noisy_board("a1", 400)}}, ann.token);
    EXPECT_EQ(big.status, 413) << big.raw;
    EXPECT_NE(big.body["error"].get<std::string>().find("16 KB"), std::string::npos) << big.raw;
    // Version 1 shows the refused update changed nothing.
    EXPECT_EQ(s.call("GET", "/api/boards/a1", std::nullopt, ann.token).body["board"]["version"], 1);
    // Deleting a board makes room for another.
    EXPECT_EQ(s.call("DELETE", "/api/boards/a2", std::nullopt, ann.token).status, 200);
    // The same id refused earlier now fits, since the deletion dropped the count to 1.
    s.create_board(ann, "a3");
}

// Runs once in a private room and once in an organization's. A board grows from 230 to 280 cards;
// each size fits alone, but both together pass 16 KiB.
TEST(ServerLimits, AnUpdateIsCountedWithoutTheBytesItReplaces) {
    constexpr std::int64_t kRoom = 16 * 1024;
    TestService s([](Config& c) { c.max_storage = kRoom; });
    auto ann = s.signup("ann");
    const auto org = s.create_org(ann, "Org");
    for (const auto& [id, in_org] : {std::pair{"mine", false}, std::pair{"ours", true}}) {
        s.create_board(ann, id, in_org ? std::optional<std::int64_t>(org) : std::nullopt);
        auto put = [&](int base, int cards) {
            return s.call("PUT", std::string("/api/boards/") + id,
                          json{{"base_version", base}, {"data", noisy_board(id, cards)}}, ann.token);
        };
        ASSERT_EQ(put(1, 230).status, 200) << id;
        // The stored length before growth, read from the database.
        const auto before = s.query_integer(std::string("SELECT length(data) FROM boards WHERE id = '") + id + "'");
        // Larger, and it fits only once the bytes it replaces are not counted.
        auto grown = put(2, 280);
        ASSERT_EQ(grown.status, 200) << id << ": " << grown.raw;
        const auto after = s.query_integer(std::string("SELECT length(data) FROM boards WHERE id = '") + id + "'");
        EXPECT_GT(after, before) << id;
        // Guards the premise: if both sizes fit together, the update would pass even if the old
        // bytes were also counted.
        EXPECT_GT(before + after, kRoom) << id << ": the case needs both together past the room";
    }
}

// A creator's second POST of an existing id is treated as an update. An oversized body gets 413
// with the board left at version 1; a smaller one gets 201 and becomes version 2.
TEST(ServerLimits, TheCreatorsRetryOfACreationIsHeldToTheLimitsAsAnUpdateIs) {
    TestService s([](Config& c) { c.max_storage = 16 * 1024; });
    auto ann = s.signup("ann");
    const auto org = s.create_org(ann, "Org");
    for (const std::optional<std::int64_t> in_org : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{org}}) {
        const std::string id = in_org ? "ours" : "mine";
        auto post = [&](int cards) {
            json body{{"id", id}, {"data", noisy_board(id, cards)}};
            if (in_org) body["org_id"] = *in_org;
            return s.call("POST", "/api/boards", body, ann.token);
        };
        // The first POST creates version 1.
        ASSERT_EQ(post(10).status, 201) << id;
        auto big = post(400);
        EXPECT_EQ(big.status, 413) << id << ": " << big.raw;
        EXPECT_EQ(s.call("GET", "/api/boards/" + id, std::nullopt, ann.token).body["board"]["version"], 1);
        auto fits = post(100);
        EXPECT_EQ(fits.status, 201) << id << ": " << fits.raw;
        EXPECT_EQ(fits.body["board"]["version"], 2) << id;
    }
}

// One board per room. bob's board made in the organization stays in its room after he leaves, so
// his private room is still empty.
TEST(ServerLimits, AMemberWhoLeavesTakesNothingOfTheOrganizationsRoomAlong) {
    TestService s([](Config& c) { c.max_boards = 1; });
    auto ann = s.signup("ann");
    auto bob = s.signup("bob");
    const auto org = s.create_org(ann, "Org");
    s.add_to_org(ann, org, bob, "editor");
    s.create_board(bob, "made-by-bob", org);
    ASSERT_EQ(s.call("DELETE", "/api/orgs/" + std::to_string(org) + "/members/" + std::to_string(bob.id), std::nullopt,
                     ann.token)
                  .status,
              200);
    // Succeeds only because made-by-bob never counted in bob's room.
    s.create_board(bob, "his-own");  // his room holds nothing of the organization's
    EXPECT_EQ(s.call("GET", "/api/boards/made-by-bob", std::nullopt, ann.token).status, 200);
}

// a1 holds 100 cards. Two 200-card boards moved to ann take her past 16 KiB; growing a1 to 120
// cards is refused, shrinking it to 20 is accepted.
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
    // Two members' boards of the organization, each grown in its room and
    // then moved out to ann: together they take her past hers.
    for (const std::string name : {"bob", "cat"}) {
        auto member = s.signup(name);
        s.add_to_org(ann, org, member, "admin");
        s.create_board(member, name, org);
        ASSERT_EQ(put(member, name, 1, 200).status, 200);
        // The move itself is expected to succeed, even though it takes ann past her room.
        ASSERT_EQ(s.call("PATCH", "/api/boards/" + name + "/owner", json{{"org_id", nullptr}}, ann.token).status, 200);
    }
    auto grows = put(ann, "a1", 2, 120);
    EXPECT_EQ(grows.status, 413) << grows.raw;
    // Making room is not refused, though she stays past it.
    auto shrinks = put(ann, "a1", 2, 20);
    EXPECT_EQ(shrinks.status, 200) << shrinks.raw;
}

// Rooms whose remembered totals differ from a recount of the boards.
std::int64_t usage_out_of_step(TestService& s) {
    // Groups boards by COALESCE(owner_id, -org_id): a private board under its owner's id, an
    // organization's under its negated id. It then counts recounted rooms missing from board_usage
    // or differing in boards or bytes. It adds usage rows with nonzero totals but no boards left.
    // Zero means every room's totals match.
    return s.query_integer(
        "SELECT (SELECT COUNT(*) FROM (SELECT COALESCE(owner_id, -org_id) AS room, COUNT(*) AS boards, "
        "SUM(length(data)) AS bytes FROM boards GROUP BY 1) recount "
        "LEFT JOIN board_usage u ON u.room = recount.room "
        "WHERE u.room IS NULL OR u.boards <> recount.boards OR u.bytes <> recount.bytes) + "
        "(SELECT COUNT(*) FROM board_usage u WHERE (u.boards <> 0 OR u.bytes <> 0) AND NOT EXISTS "
        "(SELECT 1 FROM boards WHERE COALESCE(owner_id, -org_id) = u.room))");
}

TEST(ServerLimits, EachRoomsTotalsFollowEveryChangeOfItsBoards) {
    TV_SQLITE_ONLY();
    TestService s;
    auto ann = s.signup("ann");
    auto bob = s.signup("bob");
    const auto org = s.create_org(ann, "Org");
    s.add_to_org(ann, org, bob, "admin");
    // Each step returns a status. For create_board, the comma operator discards its result and
    // yields 201.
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
             // b1 is first counted in bob's private room, then moved into the organization's room,
             // so both rooms' totals change.
             return s.call("PATCH", "/api/boards/b1/owner", json{{"org_id", org}}, bob.token).status;
         }},
        {"a deletion", [&] { return s.call("DELETE", "/api/boards/a1", std::nullopt, ann.token).status; }},
        {"the organization deleted with its boards",
         [&] { return s.call("DELETE", "/api/orgs/" + std::to_string(org), std::nullopt, ann.token).status; }},
    };
    for (const auto& [name, step] : steps) {
        const int status = step();
        EXPECT_TRUE(status == 200 || status == 201) << name << ": " << status;
        // The recount runs after every step, so a change that updates a room wrongly is reported
        // by name.
        EXPECT_EQ(usage_out_of_step(s), 0) << "after " << name;
    }
    // a1 is deleted and a2 went with the organization, leaving only b2 in ann's room.
    EXPECT_EQ(s.query_integer("SELECT boards FROM board_usage WHERE room = (SELECT id FROM users WHERE "
                              "email = 'ann@example.com')"),
              1);  // b2, which came over from bob
}

}  // namespace
}  // namespace tv::server::testing
