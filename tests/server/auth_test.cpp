// Accounts over HTTP: sign-up, sign-in, sign-out, tokens and the throttle.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "server/api/admin_tools.hpp"
#include "support/temp_dir.hpp"
#include "server/api/store.hpp"

namespace tv::server::testing {
namespace {

using tv::testing::TempDir;

// Sign-up trims the name's outer spaces and lowercases the address. The answer's user object must
// equal what /api/me later returns for that token, and a new account has no orgs and zero counts.
TEST(ServerAuth, SignupAnswersTokenAndUserAndMeKnowsThem) {
    TestService s;
    auto r = s.call("POST", "/api/auth/signup",
                    json{{"name", "  Ann  "}, {"email", "Ann@Example.com"}, {"password", "12345678"}, {"device", "pc"}});
    ASSERT_EQ(r.status, 201) << r.raw;
    // The token is 64 characters long; OnlyAValidTokenPasses relies on tokens of any other length
    // being refused.
    EXPECT_EQ(r.body["token"].get<std::string>().size(), 64u);
    EXPECT_EQ(r.body["user"]["name"], "Ann");
    EXPECT_EQ(r.body["user"]["email"], "ann@example.com");
    EXPECT_EQ(r.body["user"]["is_admin"], false);

    auto me = s.call("GET", "/api/me", std::nullopt, r.body["token"]);
    ASSERT_EQ(me.status, 200) << me.raw;
    EXPECT_EQ(me.body["user"], r.body["user"]);
    EXPECT_EQ(me.body["orgs"], json::array());
    EXPECT_EQ(me.body["invite_count"], 0);
    EXPECT_EQ(me.body["notification_count"], 0);
}

TEST(ServerAuth, SignupRefusesBadFieldsAndTakenAddress) {
    TestService s;
    s.signup("bob");
    struct Case {
        json body;
        int status;
        const char* code;
    } cases[] = {
        {{{"name", " "}, {"email", "a@example.com"}, {"password", "12345678"}}, 400, "bad_name"},
        {{{"name", "A"}, {"email", "no-at-sign"}, {"password", "12345678"}}, 400, "bad_email"},
        {{{"name", "A"}, {"email", "a@localhost"}, {"password", "12345678"}}, 400, "bad_email"},
        // A C1 control, a line and a paragraph separator.
        {{{"name", "A"}, {"email", "ann\xc2\x85@example.com"}, {"password", "12345678"}}, 400, "bad_email"},
        {{{"name", "A"}, {"email", "ann\xe2\x80\xa8@example.com"}, {"password", "12345678"}}, 400, "bad_email"},
        {{{"name", "A"}, {"email", "ann@exam\xe2\x80\xa9ple.com"}, {"password", "12345678"}}, 400, "bad_email"},
        {{{"name", "A"}, {"email", "a@example.com"}, {"password", "1234567"}}, 400, "weak_password"},
        // Eight characters of which some take several bytes are enough.
        {{{"name", "A"}, {"email", "b@example.com"}, {"password", "ääääääää"}}, 201, nullptr},
        {{{"name", "A"}, {"email", "BOB@example.com"}, {"password", "12345678"}}, 409, "email_taken"},
        {{{"name", 5}, {"email", "c@example.com"}, {"password", "12345678"}}, 400, "bad_request"},
    };
    for (const auto& c : cases) {
        auto r = s.call("POST", "/api/auth/signup", c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump() << " -> " << r.raw;
        // Only refusals name a code, and each refusal must also carry a readable error text.
        if (c.code) {
            EXPECT_EQ(r.body["code"], c.code) << c.body.dump();
            EXPECT_TRUE(r.body["error"].is_string());
        }
    }
}

// A wrong password and an unknown address both give 401. Signing in again, with the address in
// another case, makes a second session, and logging out ends only the token it was sent with.
TEST(ServerAuth, LoginChecksPasswordAndLogoutRevokesOnlyThatToken) {
    TestService s;
    auto ann = s.signup("ann");
    auto wrong = s.call("POST", "/api/auth/login", json{{"email", "ann@example.com"}, {"password", "nope nope"}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.body["code"], "bad_credentials");
    auto unknown = s.call("POST", "/api/auth/login", json{{"email", "zed@example.com"}, {"password", "correct horse"}});
    EXPECT_EQ(unknown.status, 401);

    auto second = s.call("POST", "/api/auth/login",
                         json{{"email", "ANN@example.com"}, {"password", "correct horse"}, {"device", "laptop"}});
    ASSERT_EQ(second.status, 200) << second.raw;
    EXPECT_EQ(second.body["user"]["id"], ann.id);
    std::string other = second.body["token"];
    EXPECT_NE(other, ann.token);

    EXPECT_EQ(s.call("POST", "/api/auth/logout", std::nullopt, ann.token).status, 200);
    EXPECT_EQ(s.call("GET", "/api/me", std::nullopt, ann.token).status, 401);
    // A second logout with the revoked token is unauthorized rather than a repeated success.
    EXPECT_EQ(s.call("POST", "/api/auth/logout", std::nullopt, ann.token).status, 401);
    EXPECT_EQ(s.call("GET", "/api/me", std::nullopt, other).status, 200);
}

TEST(ServerAuth, OnlyAValidTokenPasses) {
    TestService s;
    auto ann = s.signup("ann");
    std::string flipped = ann.token;
    // Swapping the first character between 'a' and 'b' always changes it and keeps the length at
    // 64, so only the value is wrong.
    flipped[0] = flipped[0] == 'a' ? 'b' : 'a';
    // The refused headers are: none at all, a changed token, a short token, the Basic scheme, a
    // token two characters too long, and the scheme in lower case.
    for (const std::string& header : std::vector<std::string>{std::string(), "Bearer " + flipped, "Bearer short", "Basic " + ann.token,
                                      "Bearer " + ann.token + "00", "bearer " + ann.token}) {
        auto r = s.call_with_header("GET", "/api/boards", header);
        EXPECT_EQ(r.status, 401) << header;
        EXPECT_EQ(r.body["code"], "unauthorized");
    }
    EXPECT_EQ(s.call_with_header("GET", "/api/boards", "Bearer " + ann.token).status, 200);
}

// Nine failures followed by a success reset the count. Ten more failures then leave Ann's eleventh
// attempt refused with 429, even with the right password, while Bob still signs in. Fourteen
// minutes after the failures she is still refused; at sixteen she is let in.
TEST(ServerAuth, TenFailuresWithinFifteenMinutesThrottleThatAddressOnly) {
    TestService s;
    s.signup("ann");
    s.signup("bob");
    auto login = [&](const char* who, const char* password) {
        return s.call("POST", "/api/auth/login", json{{"email", std::string(who) + "@example.com"}, {"password", password}});
    };
    // A success clears the failures before it.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(login("ann", "wrong pass").status, 401);
    ASSERT_EQ(login("ann", "correct horse").status, 200);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(login("ann", "wrong pass").status, 401) << i;
    auto blocked = login("ann", "correct horse");
    EXPECT_EQ(blocked.status, 429);
    EXPECT_EQ(blocked.body["code"], "too_many_attempts");
    // The throttle is keyed to the address, so another account is unaffected.
    EXPECT_EQ(login("bob", "correct horse").status, 200);

    // The window is 15 minutes from the failures.
    s.clock.advance(std::chrono::minutes(14));
    EXPECT_EQ(login("ann", "correct horse").status, 429);
    s.clock.advance(std::chrono::minutes(2));
    EXPECT_EQ(login("ann", "correct horse").status, 200);
}

// Forty wrong logins sent at once give exactly ten 401s and thirty 429s. Each attempt has to be
// counted against the throttle before any password check finishes, or more than ten would reach
// the check.
TEST(ServerAuth, AttemptsSentTogetherAreCountedBeforeAnyIsChecked) {
    TestService s([](Config& c) { c.hash_threads = 8; c.hash_queue = 64; });
    s.signup("ann");
    std::mutex mutex;
    std::map<int, int> statuses;
    std::vector<std::thread> clients;
    for (int i = 0; i < 40; ++i)
        clients.emplace_back([&] {
            const int status =
                s.call("POST", "/api/auth/login", json{{"email", "ann@example.com"}, {"password", "wrong pass"}}).status;
            // All forty threads share the map, so each update takes the mutex.
            std::lock_guard lock(mutex);
            ++statuses[status];
        });
    for (auto& c : clients) c.join();
    EXPECT_EQ(statuses[401], 10);
    EXPECT_EQ(statuses[429], 30);
}

// A first service on the same data folder makes the accounts. The second service starts with two
// addresses named as administrators: one differs from its account only in case, and one has no
// account yet.
TEST(ServerAuth, AdministratorsAreAccountsNamedAtStartOrGranted) {
    TempDir dir;
    {
        TestService before([&](Config& c) { c.data_dir = dir.path; });
        before.signup("root");
        before.signup("ann");
    }
    TestService s([&](Config& c) {
        c.data_dir = dir.path;
        c.admin_emails = {"Root@example.com", "late@example.com"};
    });
    auto login = [&](const std::string& name) {
        auto r = s.call("POST", "/api/auth/login", json{{"email", name + "@example.com"}, {"password", "correct horse"}});
        EXPECT_EQ(r.status, 200) << r.raw;
        return r.body["token"].get<std::string>();
    };
    const std::string root = login("root"), ann = login("ann");
    EXPECT_EQ(s.call("GET", "/api/me", std::nullopt, root).body["user"]["is_admin"], true);
    // Only root and ann exist at this point; late signs up afterwards.
    EXPECT_EQ(s.call("GET", "/api/admin/summary", std::nullopt, root).body["users"], 2);
    EXPECT_EQ(s.call("GET", "/api/admin/summary", std::nullopt, ann).status, 403);
    // An address named at start whose account comes later is nobody's right.
    auto late = s.signup("late");
    EXPECT_EQ(s.call("GET", "/api/me", std::nullopt, late.token).body["user"]["is_admin"], false);
    EXPECT_EQ(s.call("GET", "/api/admin/summary", std::nullopt, late.token).status, 403);

    // Granted while the service runs: the next request has the right.
    auto granted = grant_admin(dir.path, s.database_url(), "ANN@example.com");
    EXPECT_TRUE(granted.ok()) << granted.message();
    EXPECT_EQ(s.call("GET", "/api/admin/summary", std::nullopt, ann).status, 200);
    auto nobody = grant_admin(dir.path, s.database_url(), "nobody@example.com");
    ASSERT_FALSE(nobody.ok());
    EXPECT_NE(nobody.message().find("no account"), std::string::npos) << nobody.message();
}

// Each use renews the session, so three gaps of 89 days, 267 days in all, keep Ann's token alive.
// A further 90 days and one hour without use end it. Bob's token, never used since sign-up, has by
// then been idle for 357 days and an hour.
TEST(ServerAuth, SessionsEndAfterNinetyDaysWithoutUse) {
    TestService s;
    auto ann = s.signup("ann");
    auto bob = s.signup("bob");
    // Used every 89 days, a session lives on.
    for (int i = 0; i < 3; ++i) {
        s.clock.advance(std::chrono::hours(24 * 89));
        ASSERT_EQ(s.call("GET", "/api/me", std::nullopt, ann.token).status, 200) << i;
    }
    s.clock.advance(std::chrono::hours(24 * 90 + 1));
    auto ended = s.call("GET", "/api/me", std::nullopt, ann.token);
    EXPECT_EQ(ended.status, 401);
    EXPECT_EQ(ended.body["code"], "unauthorized");
    EXPECT_EQ(s.call("GET", "/api/boards", std::nullopt, bob.token).status, 401) << "unused since sign-up";
    // Signing in again gives a session that works.
    auto again = s.call("POST", "/api/auth/login", json{{"email", ann.email}, {"password", "correct horse"}});
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(s.call("GET", "/api/me", std::nullopt, again.body["token"].get<std::string>()).status, 200);
}

// Each bad string is a malformed byte sequence after the "Ann " prefix. The address check gets the
// same bytes once that four-character prefix is dropped.
TEST(ServerAuth, NamesAndAddressesAreWellFormedUtf8) {
    for (const std::string bad : {"Ann \xc0\xaf", "Ann \xe0\x80\xaf", "Ann \xed\xa0\x80", "Ann \xf4\x90\x80\x80", "Ann \xff"}) {
        EXPECT_FALSE(clean_name(bad)) << bad;
        EXPECT_FALSE(clean_email("a" + bad.substr(4) + "@example.com")) << bad;
    }
    // clean_name trims the outer spaces and keeps well-formed multibyte characters inside the name
    // unchanged. value_or turns a refusal into an empty string, which fails the comparison.
    EXPECT_EQ(clean_name(" Zo\xc3\xab \xf0\x9f\x98\x80 ").value_or(""), "Zo\xc3\xab \xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace tv::server::testing
