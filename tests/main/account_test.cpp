// Signing up, in and out, and the refresh: against the real cloud service
// in-process, and against a scripted cloud for the answers it never gives.
#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "main/sync_support.hpp"

#ifdef TAVRELLO_WITH_SERVER
#include "server/harness.hpp"
#endif

namespace tv::testing {
namespace {

// An App with no session over a fresh data directory.
struct SignedOut {
    // Builds the database over fresh data and key folders. The App owns the runtime, and `runtime`
    // keeps a plain pointer so tests can run its queued tasks.
    explicit SignedOut(const std::string& origin) {
        auto db = setup_db(dir.path / "data", dir.path / "keys");
        // EXPECT rather than ASSERT, because a constructor cannot return early the way ASSERT
        // does.
        EXPECT_TRUE(db.ok());
        auto owned = std::make_unique<ManualRuntime>();
        runtime = owned.get();
        app = std::make_unique<App>(std::move(db).value(), views, ActionContext{origin}, std::move(owned));
    }
    // Returns the parsed reply on success, or the error message as a JSON string, so one EXPECT_EQ
    // compares either outcome.
    json login(const std::string& email, const std::string& password) {
        auto r = app->auth_login(json{{"email", email}, {"password", password}}.dump());
        return r ? json::parse(*r) : json(r.message());
    }
    // `app` is declared last, so it is destroyed first, before the view log and the temporary
    // folder.
    TempDir dir;
    ViewLog views;
    ManualRuntime* runtime = nullptr;
    std::unique_ptr<App> app;
};

// The origin is never reached, because the arguments are refused before any command runs.
TEST(Commands, ArgumentsNestedPastTheLimitAreRefusedAtOnce) {
    SignedOut f("http://127.0.0.1:9");
    // The outer brace is level 1, so bracket k sits at column 10+k at level k+1. The 128th
    // bracket, at column 138, opens level 129.
    const std::string deep = "{\"action\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    for (const std::string command : {"dispatch", "api_call", "auth_login"}) {
        std::optional<Result<std::string>> answer;
        // The ASSERT right after `invoke` checks that the callback already ran, meaning the
        // refusal came before any work was queued.
        f.app->invoke(command, deep, [&](Result<std::string> r) { answer = std::move(r); });
        ASSERT_TRUE(answer) << command << " was not refused before it ran";
        EXPECT_EQ(answer->message(), "invalid args `args` for command `" + command +
                                         "`: nested deeper than 128 levels at line 1 column 138");
    }
}

// Four replies that fail to read: no token, a numeric token, a user without an e-mail, and no
// user. Each must leave no session in memory and no session.json on disk.
TEST(SignIn, RepliesThatDoNotReadChangeNothing) {
    ScriptedCloud cloud;
    SignedOut f(cloud.origin());
    struct Case {
        json reply;
        std::string message;
    } cases[] = {
        {json{{"user", {{"id", 7}, {"email", "e"}, {"name", "n"}}}}, "Unexpected server response."},
        {json{{"token", 5}, {"user", {{"id", 7}, {"email", "e"}, {"name", "n"}}}}, "Unexpected server response."},
        {json{{"token", "t"}, {"user", {{"id", 7}, {"name", "n"}}}},
         "Unexpected server response: missing field `email`"},
        {json{{"token", "t"}}, "Unexpected server response: invalid type: null, expected struct User"},
    };
    for (const Case& c : cases) {
        // Each case installs its own route, replacing the last.
        cloud.route([&](const Seen& s) -> std::optional<Answer> {
            if (s.target == "/api/auth/login") return Answer{200, c.reply};
            return std::nullopt;
        });
        EXPECT_EQ(f.login("e", "p"), json(c.message)) << c.reply.dump();
        EXPECT_FALSE(f.app->db().lock()->session.has_value());
        EXPECT_FALSE(std::filesystem::exists(f.dir.path / "data" / "session.json"));
    }
    // A 401 reply passes its error text through unchanged.
    cloud.route([](const Seen& s) -> std::optional<Answer> {
        if (s.target == "/api/auth/login") return Answer{401, {{"error", "Wrong e-mail address or password."}}};
        return std::nullopt;
    });
    EXPECT_EQ(f.login("e", "p"), json("Wrong e-mail address or password."));
    // The last request seen is the login, and its body's device name must start with "Tavrello on
    // "; `rfind` at position 0 checks the prefix.
    EXPECT_EQ(cloud.board_requests().back().body["device"].get<std::string>().rfind("Tavrello on ", 0), 0u);
}

// An empty token is accepted and stored. The board list that follows fails with 503, and login
// reports "Busy.", but the session stays.
TEST(SignIn, EmptyTokenIsStoredAndAFailedRefreshKeepsTheSession) {
    ScriptedCloud cloud;
    SignedOut f(cloud.origin());
    cloud.route([](const Seen& s) -> std::optional<Answer> {
        if (s.target == "/api/auth/login")
            return Answer{200, {{"token", ""}, {"user", {{"id", 7}, {"email", "e"}, {"name", "Ann"}}}}};
        if (s.target == "/api/boards") return Answer{503, {{"error", "Busy."}}};
        return std::nullopt;
    });
    EXPECT_EQ(f.login("e", "p"), json("Busy."));
    auto db = f.app->db().lock();
    ASSERT_TRUE(db->session.has_value()) << "signed in all the same";
    EXPECT_EQ(db->session->token, "");
}

// Refresh returns an error, an empty optional when nothing changed, or a new view.
TEST(Refresh, StatusAndCounts) {
    ScriptedCloud cloud;
    SyncFixture f(cloud.origin());
    json me = {{"user", {{"id", 7}, {"email", "new@example.com"}, {"name", "Ann"}}},
               {"orgs", json::array()}, {"invite_count", 3}, {"notification_count", 2.5}};
    cloud.route([&](const Seen& s) -> std::optional<Answer> {
        if (s.target == "/api/me") return Answer{200, me};
        return std::nullopt;
    });
    auto first = f.app->refresh();
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->invite_count, 3);
    // 2.5 is not a whole number, so the notification count is taken as 0.
    EXPECT_EQ((*first)->notification_count, 0) << "a count with a fraction counts as 0";
    EXPECT_EQ((*first)->user->email, "ann@example.com") << "a new e-mail alone is not taken";
    auto second = f.app->refresh();
    ASSERT_TRUE(second.ok());
    // The second answer matches the first, so no new view is produced.
    EXPECT_FALSE(second->has_value()) << "nothing changed";

    cloud.route([](const Seen& s) -> std::optional<Answer> {
        if (s.target == "/api/boards") return Answer{500, {{"error", "Broken."}}};
        if (s.target == "/api/me") return Answer{401, {{"error", "Sign in."}}};
        return std::nullopt;
    });
    auto failed = f.app->refresh();
    ASSERT_FALSE(failed.ok());
    // The board list's 500 is reported even though /api/me said 401, and the session is kept.
    EXPECT_EQ(failed.message(), "Broken.") << "the board list's failure counts first";
    EXPECT_TRUE(f.app->db().lock()->session.has_value());

    cloud.route([](const Seen& s) -> std::optional<Answer> {
        if (s.target == "/api/me") return Answer{401, {{"error", "Sign in."}}};
        return std::nullopt;
    });
    // With only /api/me refusing, the refresh signs the user out and shows the error status.
    auto out = f.app->refresh();
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(out->has_value());
    EXPECT_FALSE((*out)->user.has_value());
    EXPECT_EQ((*out)->sync, make_sync_status(SyncState::Error, "You were signed out. Sign in again."));
}

// The scripted cloud is destroyed at the end of the block, leaving its origin without a listener.
TEST(Refresh, OfflineOnceThenQuiet) {
    std::string origin;
    { ScriptedCloud gone; origin = gone.origin(); }  // nobody listens there any more
    SyncFixture f(origin);
    auto first = f.app->refresh();
    ASSERT_TRUE(first.ok() && first->has_value());
    EXPECT_EQ((*first)->sync, make_sync_status(SyncState::Offline, "Offline: showing your boards from this PC."));
    auto second = f.app->refresh();
    ASSERT_TRUE(second.ok());
    // The second offline result matches the first, so no view is sent again.
    EXPECT_FALSE(second->has_value());
}

// Two refreshes at once (the page's timer and a panel's change): the one that
// started first and answers last must not put back what the later one brought.
TEST(Refresh, AnOlderAnswerThatArrivesLastIsDropped) {
    ScriptedCloud cloud;
    SyncFixture f(cloud.origin());
    auto me = [](int members) {
        return json{{"user", {{"id", 7}, {"email", "ann@example.com"}, {"name", "Ann"}}},
                    {"orgs", json::array({{{"id", 5}, {"name", "Acme"}, {"role", "owner"}, {"member_count", members}}})}};
    };
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> asked = 0;
    cloud.route([&](const Seen& s) -> std::optional<Answer> {
        if (s.target != "/api/me") return std::nullopt;
        // Post-increment makes only the first /api/me call see 0 and block. Every later call
        // answers at once with two members.
        if (asked++ > 0) return Answer{200, me(2)};
        // The first refresh's account, as it stood before a member joined, held back.
        entered.set_value();
        // The 20-second bound keeps the held request from hanging the test if it is never
        // released.
        released.wait_for(std::chrono::seconds(20));
        return Answer{200, me(1)};
    });
    std::optional<Result<std::optional<View>>> older;
    std::thread first([&] { older = f.app->refresh(); });
    bool let_go = false;
    // Releases at most once, because a second `set_value` on the same promise throws. It then
    // joins the thread.
    auto finish = [&] {
        if (!let_go) release.set_value();
        let_go = true;
        if (first.joinable()) first.join();
    };
    // Runs `finish` on every exit, including an ASSERT's early return, so the thread is never left
    // joinable when it is destroyed.
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } at_end{finish};
    // Waiting here makes sure the older refresh is in flight before the newer one starts.
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

    auto newer = f.app->refresh();
    ASSERT_TRUE(newer.ok() && newer->has_value()) << newer.message();
    EXPECT_EQ((*newer)->orgs.at(0).member_count, 2);
    finish();
    ASSERT_TRUE(older.has_value() && older->ok());
    // The older answer, carrying one member, is dropped, and the stored count stays 2.
    EXPECT_FALSE(older->value().has_value()) << "the older answer is dropped";
    EXPECT_EQ(f.app->db().lock()->orgs.at(0).member_count, 2);
}

#ifdef TAVRELLO_WITH_SERVER

using server::testing::TestService;

TEST(AccountWithService, SignUpSignInAsAnotherUserAndSignOut) {
    TestService service;
    const std::string origin = "http://127.0.0.1:" + std::to_string(service.port());
    SignedOut f(origin);

    auto up = f.app->auth_signup(R"({"name":"Ann","email":"ann@example.org","password":"long enough"})");
    ASSERT_TRUE(up.ok()) << up.message();
    EXPECT_EQ(json::parse(*up)["user"]["name"], "Ann");
    ASSERT_TRUE(f.app->dispatch(R"({"action":{"type":"create_board","name":"Ann's","template":false}})").ok());
    // The board reaches the service only when the runtime's queued upload task runs; after that
    // its version is 1.
    f.runtime->run_all();  // the upload task sends the new board
    auto board_id = f.app->db().lock()->state[0].id;
    EXPECT_EQ(f.app->db().lock()->meta.at(board_id).version, 1);

    // Another program, same account: the board comes down with the refresh.
    SignedOut other(origin);
    auto in = other.login("ann@example.org", "long enough");
    ASSERT_TRUE(in.is_object()) << in.dump();
    ASSERT_EQ(in["state"]["boards"].size(), 1u);
    EXPECT_EQ(in["state"]["boards"][0]["id"], board_id);

    // Signing in as somebody else clears Ann's cloud state first.
    const auto bob_account = service.signup("bob");
    json bob = other.login(bob_account.email, "correct horse");
    ASSERT_TRUE(bob.is_object()) << bob.dump();
    EXPECT_EQ(bob["user"]["name"], "bob");
    EXPECT_EQ(bob["state"]["boards"].size(), 0u);

    // Signing out clears the user and removes both session.json and cloud-cache.json.
    auto out = f.app->auth_logout();
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(json::parse(*out)["user"].is_null());
    EXPECT_FALSE(std::filesystem::exists(f.dir.path / "data" / "session.json"));
    EXPECT_FALSE(std::filesystem::exists(f.dir.path / "data" / "cloud-cache.json"));
}

#endif

}  // namespace
}  // namespace tv::testing
