// Notifications between users: who receives them, reminders that appear when
// due, and marking them read.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace tv::server::testing {
namespace {

json note(const std::string& kind, const std::vector<std::int64_t>& to, const std::string& excerpt = "hi") {
    return {{"kind", kind}, {"board_id", "b1"}, {"card_id", "c1"}, {"card_label", "TV-1 Fix login"},
            {"excerpt", excerpt}, {"user_ids", to}};
}

// Three recipients are named, but only bob shares b1; zed has no access and 9999 names no account.
// The request still succeeds, and only bob is counted.
TEST(ServerNotifications, OnlyPeopleWithAccessAreNotified) {
    TestService s;
    auto ann = s.signup("ann"), bob = s.signup("bob"), zed = s.signup("zed");
    s.create_board(ann, "b1");
    s.share_board(ann, "b1", bob, "viewer");

    // With recipients bob, zed and 9999, only bob counts, so sent is 1 rather than 3.
    auto sent = s.call("POST", "/api/notifications", note("mention", {bob.id, zed.id, 9999}), ann.token);
    ASSERT_EQ(sent.status, 201) << sent.raw;
    EXPECT_EQ(sent.body["sent"], 1);
    // zed cannot see b1, so a notification about it from zed answers 404, as for a board that does
    // not exist.
    EXPECT_EQ(s.call("POST", "/api/notifications", note("mention", {ann.id}), zed.token).status, 404);

    // actor_name and board_name are filled in from the sender's account and the stored board; the
    // request carried neither.
    auto list = s.call("GET", "/api/notifications", std::nullopt, bob.token).body["notifications"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["kind"], "mention");
    EXPECT_EQ(list[0]["actor_name"], "ann");
    EXPECT_EQ(list[0]["board_name"], "Board b1");
    EXPECT_EQ(list[0]["card_label"], "TV-1 Fix login");
    EXPECT_EQ(list[0]["read"], false);
    EXPECT_TRUE(s.call("GET", "/api/notifications", std::nullopt, zed.token).body["notifications"].empty());

    // Each body answers 400: an unknown kind; a reminder with no remind_in_minutes; and user_ids
    // given as a string instead of an array.
    for (const json& bad : {note("poke", {bob.id}), note("reminder", {bob.id}),
                            json{{"kind", "mention"}, {"board_id", "b1"}, {"card_id", "c1"}, {"user_ids", "all"}}}) {
        auto r = s.call("POST", "/api/notifications", bad, ann.token);
        EXPECT_EQ(r.status, 400) << bad.dump();
    }
}

TEST(ServerNotifications, RemindersShowOnceDueAndAfterEarlierNotifications) {
    TestService s;
    auto ann = s.signup("ann"), bob = s.signup("bob");
    s.create_board(ann, "b1");
    s.share_board(ann, "b1", bob, "editor");

    // The sender is among the recipients, so sent counts both, 2.
    json reminder = note("reminder", {bob.id, ann.id}, "check the logs");
    reminder["remind_in_minutes"] = 60;
    ASSERT_EQ(s.call("POST", "/api/notifications", reminder, ann.token).body["sent"], 2);
    // A reminder that is not yet due counts neither in /api/me nor in the list.
    EXPECT_EQ(s.call("GET", "/api/me", std::nullopt, bob.token).body["notification_count"], 0);
    EXPECT_TRUE(s.call("GET", "/api/notifications", std::nullopt, bob.token).body["notifications"].empty());

    // At 30 minutes the reminder is 30 minutes from due, so the assigned notice sent now is bob's
    // only entry.
    s.clock.advance(std::chrono::minutes(30));
    s.call("POST", "/api/notifications", note("assigned", {bob.id}), ann.token);
    auto first = s.call("GET", "/api/notifications", std::nullopt, bob.token).body["notifications"];
    ASSERT_EQ(first.size(), 1u);

    // 30 + 31 = 61 minutes, past the 60 the reminder was set for, so it now shows and the count is
    // 2.
    s.clock.advance(std::chrono::minutes(31));
    auto me = s.call("GET", "/api/me", std::nullopt, bob.token).body;
    EXPECT_EQ(me["notification_count"], 2);
    auto list = s.call("GET", "/api/notifications", std::nullopt, bob.token).body["notifications"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["kind"], "reminder") << "newest first";
    EXPECT_EQ(list[0]["excerpt"], "check the logs");
    EXPECT_GT(list[0]["id"].get<std::int64_t>(), first[0]["id"].get<std::int64_t>())
        << "a reminder gets its id when it shows, so clients that remember the last id see it";
    // set_at is when the reminder was posted and created_at is when it came due. The strings are
    // compared as text, which holds only while both use one fixed timestamp format.
    EXPECT_LT(list[0]["set_at"].get<std::string>(), list[0]["created_at"].get<std::string>());

    // Marking one id read takes bob's count from 2 to 1.
    auto mark = s.call("POST", "/api/notifications/read", json{{"ids", {list[0]["id"]}}}, bob.token);
    EXPECT_EQ(mark.status, 200);
    EXPECT_EQ(s.call("GET", "/api/me", std::nullopt, bob.token).body["notification_count"], 1);
    EXPECT_EQ(s.call("POST", "/api/notifications/read", json{{"all", true}}, ann.token).status, 200);
    EXPECT_EQ(s.call("GET", "/api/me", std::nullopt, bob.token).body["notification_count"], 1) << "only one's own";
    s.call("POST", "/api/notifications/read", json{{"all", true}}, bob.token);
    EXPECT_EQ(s.call("GET", "/api/me", std::nullopt, bob.token).body["notification_count"], 0);
    // ids given as a string rather than an array is refused.
    EXPECT_EQ(s.call("POST", "/api/notifications/read", json{{"ids", "x"}}, bob.token).status, 400);
}

}  // namespace
}  // namespace tv::server::testing
