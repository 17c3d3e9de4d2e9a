// The real tavrello-headless program against the real cloud service, with a
// failing proxy between them: what the service and each client end up holding.
#ifdef TAVRELLO_WITH_SERVER

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>

#include "main/headless_process.hpp"
#include "main/sync_support.hpp"
#include "model/board_json.hpp"
#include "server/harness.hpp"
#include "support/fault_proxy.hpp"

namespace tv::testing {
namespace {

using server::testing::Account;
using server::testing::TestService;
using Clock = std::chrono::steady_clock;

// Scans state.boards by id. It returns a pointer into `view`, valid only while that json lives, or
// null when no board matches.
const json* find_board(const json& view, const std::string& id) {
    for (const json& b : view["state"]["boards"])
        if (b["id"] == id) return &b;
    return nullptr;
}

// A multiset, so a card uploaded twice shows as two entries instead of collapsing into one.
std::multiset<std::string> titles(const json& board) {
    std::multiset<std::string> out;
    for (const json& c : board["cards"]) out.insert(c["title"].get<std::string>());
    return out;
}

// Waits (bounded) until `done` holds.
template <typename F>
bool wait_until(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    // Polls every 5 ms. It returns true as soon as `done` holds, or false once the limit has
    // passed with `done` still false.
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Members are built in declaration order: the service, the proxy on its port, the account, then
// the folder. Every program started uses the same root, so each run after a kill finds the data
// the previous run left.
struct KillRig {
    TestService cloud;
    FaultProxy proxy{cloud.port()};
    Account ann = cloud.signup("ann");
    TempDir root;

    KillRig() {
        EXPECT_EQ(cloud.call("POST", "/api/boards",
                             json{{"id", "shared"}, {"data", serialize_board_to_value(make_board("shared"))}}, ann.token)
                      .status,
                  201);
    }
    std::unique_ptr<HeadlessProcess> start() {
        // Programs reach the service only through the proxy's origin, so the current policy
        // governs all of their traffic.
        auto p = std::make_unique<HeadlessProcess>(root.path, proxy.origin());
        EXPECT_TRUE(p->running());
        return p;
    }
    // Reads the service directly, not through the proxy, so faults never affect the check.
    json service_copy() { return cloud.call("GET", "/api/boards/shared", std::nullopt, ann.token).body; }
};

// kill -9 after the service applied an upload and before its answer reached
// the program, with one more edit acknowledged in between: the next run
// uploads each edit once and loses none.
TEST(HeadlessWithCloud, KilledBeforeTheAnswerOfAnAppliedUploadLosesAndRepeatsNothing) {
    KillRig rig;
    auto app = rig.start();
    json login = app->call("auth_login", json{{"email", rig.ann.email}, {"password", "correct horse"}});
    ASSERT_TRUE(login.contains("ok")) << login.dump();
    ASSERT_TRUE(app->dispatch("shared", add_card("todo", "one")).contains("ok"));
    app->wait_synced();

    // `puts++` counts PUTs, so only the first PUT's answer is held; later PUTs pass.
    std::atomic<int> puts = 0;
    rig.proxy.policy([&](const std::string& method, const std::string&) {
        return method == "PUT" && puts++ == 0 ? Fault::hold_answer : Fault::pass;
    });
    // The forwarded count is taken before the edit, so the wait below sees the held upload reach
    // the service.
    const std::size_t before = rig.proxy.forwarded();
    ASSERT_TRUE(app->dispatch("shared", add_card("todo", "two")).contains("ok"));
    ASSERT_TRUE(wait_until([&] { return rig.proxy.forwarded() > before; })) << "the upload never reached the service";
    // The service has applied "two" even though the program never received the answer.
    ASSERT_EQ(titles(rig.service_copy()["data"]), (std::multiset<std::string>{"one", "two"}));
    ASSERT_TRUE(app->dispatch("shared", add_card("todo", "three")).contains("ok"));
    // The kill lands while that answer is still held and "three" is acknowledged but unsent.
    // Everything passes after this, so the restart syncs freely.
    app->kill();
    rig.proxy.always(Fault::pass);

    app = rig.start();
    ASSERT_TRUE(app->call("cloud_refresh").contains("ok"));
    app->wait_synced();
    const json data = rig.service_copy()["data"];
    // The multiset catches both a lost "three" and a "two" uploaded again.
    EXPECT_EQ(titles(data), (std::multiset<std::string>{"one", "two", "three"}));
    const json view = app->call("get_view")["ok"];
    ASSERT_TRUE(find_board(view, "shared"));
    EXPECT_EQ(*find_board(view, "shared"), data);
}

// The same many times over, at moments picked by a seed: every acknowledged
// card is in the cloud exactly once. Seeded; TAVRELLO_SYNC_SEED replays a run.
TEST(HeadlessWithCloud, RandomKillsLoseNoAcknowledgedEditAndRepeatNone) {
    // The seed comes from random_device unless the variable gives one in base 10. It is printed so
    // that a failing run can be replayed.
    std::uint64_t seed = std::random_device{}();
    if (const char* text = std::getenv("TAVRELLO_SYNC_SEED")) seed = std::strtoull(text, nullptr, 10);
    std::cout << "kill seed: " << seed << " (replay with TAVRELLO_SYNC_SEED=" << seed << ")" << std::endl;
    SCOPED_TRACE("TAVRELLO_SYNC_SEED=" + std::to_string(seed));
    std::mt19937_64 rng(seed);
    // Returns a value uniform in [0, n − 1]; n must be at least 1.
    auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };

    KillRig rig;
    std::multiset<std::string> acknowledged;
    constexpr int kKills = 16;
    for (int run = 0; run < kKills; ++run) {
        // A third of the runs are killed while the service holds back the
        // answer of an upload it applied.
        const bool hold = below(3) == 0;
        // The proxy's count of forwarded requests when it held an answer back.
        auto held_at = std::make_shared<std::atomic<long>>(-1);
        // `held_at` is shared, so the counter stays alive however long the proxy keeps this
        // policy. The value -1 means nothing has been held yet.
        rig.proxy.policy([held_at, hold, proxy = &rig.proxy](const std::string& method, const std::string&) {
            long none = -1;
            // The exchange from -1 succeeds once per run. Only the first PUT of a holding run is
            // held, and the forwarded count at that moment is recorded.
            if (hold && method == "PUT" && held_at->compare_exchange_strong(none, static_cast<long>(proxy->forwarded())))
                return Fault::hold_answer;
            return Fault::pass;
        });
        auto app = rig.start();
        if (run == 0) {
            json login = app->call("auth_login", json{{"email", rig.ann.email}, {"password", "correct horse"}});
            ASSERT_TRUE(login.contains("ok")) << login.dump();
        } else {
            ASSERT_TRUE(app->call("cloud_refresh").contains("ok"));
        }
        const std::size_t adds = 1 + below(8);
        for (std::size_t i = 0; i < adds; ++i) {
            // Titles encode the run and the index, so each is unique across runs. Only cards the
            // program answered ok count as acknowledged.
            const std::string title = "run " + std::to_string(run) + " card " + std::to_string(i);
            if (app->dispatch("shared", add_card("todo", title)).contains("ok")) acknowledged.insert(title);
        }
        // Killed at once after the last acknowledgement (uploads under way),
        // or once the service has answered the upload whose answer is held.
        if (hold) {
            // The wait ends once the forwarded count passes the recorded one, meaning the held
            // upload reached the service. The kill then falls after the service applied it but
            // before the program got the answer. Runs that do not hold are killed at once.
            EXPECT_TRUE(wait_until([&] {
                const long at = held_at->load();
                return at >= 0 && static_cast<long>(rig.proxy.forwarded()) > at;
            }));
        }
        app->kill();
    }

    rig.proxy.always(Fault::pass);
    auto app = rig.start();
    ASSERT_TRUE(app->call("cloud_refresh").contains("ok"));
    app->wait_synced();
    const json data = rig.service_copy()["data"];
    const std::multiset<std::string> there = titles(data);
    // The checks are no acknowledged title missing, none twice, and equal sizes. Together they
    // also rule out cards in the cloud that were never acknowledged.
    std::size_t lost = 0, doubled = 0;
    for (const std::string& title : acknowledged) {
        if (there.count(title) == 0) ++lost;
        if (there.count(title) > 1) ++doubled;
    }
    std::cout << "kills: " << kKills << ", acknowledged: " << acknowledged.size() << ", lost: " << lost
              << ", duplicated: " << doubled << std::endl;
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(doubled, 0u);
    EXPECT_EQ(there.size(), acknowledged.size());
    const json view = app->call("get_view")["ok"];
    ASSERT_TRUE(find_board(view, "shared"));
    EXPECT_EQ(*find_board(view, "shared"), data);
}

TEST(HeadlessWithCloud, TwoClientsEditingOneBoardOfflineKeepBothEdits) {
    TestService cloud;
    FaultProxy proxy(cloud.port());
    const Account ann = cloud.signup("ann");
    ASSERT_EQ(cloud.call("POST", "/api/boards", json{{"id", "shared"}, {"data", serialize_board_to_value(make_board("shared"))}},
                         ann.token)
                  .status,
              201);
    TempDir root;
    // Two programs with separate folders share one account and one proxy.
    HeadlessProcess a(root.path / "a", proxy.origin());
    HeadlessProcess b(root.path / "b", proxy.origin());
    ASSERT_TRUE(a.running() && b.running());
    const json login = {{"email", ann.email}, {"password", "correct horse"}};
    for (HeadlessProcess* p : {&a, &b}) {
        json r = p->call("auth_login", login);
        ASSERT_TRUE(r.contains("ok")) << r.dump();
        ASSERT_TRUE(find_board(r["ok"], "shared")) << r.dump();
    }

    // Both edit while the network fails in different ways.
    proxy.policy([n = 0](const std::string&, const std::string&) mutable {
        // The counter lives in the lambda. Odd-numbered requests are reset and even ones get 503,
        // whichever program sends them.
        return ++n % 2 ? Fault::reset : Fault::status_503;
    });
    a.forget_last_event();
    b.forget_last_event();
    ASSERT_TRUE(a.dispatch("shared", add_card("todo", "from A")).contains("ok"));
    ASSERT_TRUE(b.dispatch("shared", add_card("doing", "from B")).contains("ok"));
    ASSERT_TRUE(b.dispatch("shared", json{{"type", "rename_board"}, {"name", "Renamed by B"}}).contains("ok"));
    json state;
    // Polls a's view up to 100 times at 50 ms intervals (5 s in all) until its sync state reads
    // offline.
    for (int i = 0; i < 100 && state != "offline"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        state = a.call("get_view")["ok"]["sync"]["state"];
    }
    EXPECT_EQ(state, "offline");

    proxy.always(Fault::pass);
    // Whichever sent second met the other's version and was rebased; a
    // refresh then brings the first one the final copy.
    a.wait_synced();
    b.wait_synced();
    for (HeadlessProcess* p : {&a, &b}) {
        json refreshed = p->call("cloud_refresh");
        ASSERT_TRUE(refreshed.contains("ok")) << refreshed.dump();
    }
    const json a_view = a.call("get_view")["ok"];
    const json b_view = b.call("get_view")["ok"];

    auto server_copy = cloud.call("GET", "/api/boards/shared", std::nullopt, ann.token);
    ASSERT_EQ(server_copy.status, 200);
    const json& data = server_copy.body["data"];
    EXPECT_EQ(titles(data), (std::multiset<std::string>{"from A", "from B"}));
    EXPECT_EQ(data["name"], "Renamed by B");
    ASSERT_TRUE(find_board(a_view, "shared") && find_board(b_view, "shared"));
    EXPECT_EQ(*find_board(a_view, "shared"), data);
    EXPECT_EQ(*find_board(b_view, "shared"), data);
    // Both programs must end on the service's version of the board, not only on its content.
    EXPECT_EQ(a_view["meta"]["shared"]["version"], server_copy.body["board"]["version"]);
    EXPECT_EQ(b_view["meta"]["shared"]["version"], server_copy.body["board"]["version"]);
}

TEST(HeadlessWithCloud, BoardMadeOfflineAfterSignUpIsCreatedOnce) {
    TestService cloud;
    FaultProxy proxy(cloud.port());
    TempDir root;
    HeadlessProcess app(root.path, proxy.origin());
    ASSERT_TRUE(app.running());
    json up = app.call("auth_signup", json{{"name", "Bo"}, {"email", "bo@example.com"}, {"password", "pw-pw-pw-pw"}});
    ASSERT_TRUE(up.contains("ok")) << up.dump();

    // Uploads meet a failing service; the refresh finds it out of reach.
    proxy.policy([](const std::string& method, const std::string&) {
        // GETs are reset and every other method gets 500. Uploads meet server errors while the
        // refresh's GET never reaches the service.
        return method == "GET" ? Fault::reset : Fault::status_500;
    });
    app.forget_last_event();
    // A null boardId creates a board. The new board is taken as the first one in state.boards.
    json made = app.call("dispatch", json{{"boardId", nullptr},
                                          {"action", {{"type", "create_board"}, {"name", "Trip"}, {"template", false}}}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    const std::string id = made["ok"]["state"]["boards"][0]["id"];
    ASSERT_TRUE(app.dispatch(id, json{{"type", "rename_board"}, {"name", "Trip 2027"}}).contains("ok"));
    json refreshed = app.call("cloud_refresh");
    // The refresh itself still answers ok; being out of reach shows only as the offline state.
    EXPECT_TRUE(refreshed.contains("ok")) << refreshed.dump();
    EXPECT_EQ(app.call("get_view")["ok"]["sync"]["state"], "offline");

    proxy.always(Fault::pass);
    // With all requests passing, the view returned after syncing must hold one board.
    const json view = app.wait_synced();
    ASSERT_EQ(view["state"]["boards"].size(), 1u) << view.dump();

    // A separate sign-in straight at the service lists exactly one board, carrying the program's
    // id and the offline rename. The retries after server errors therefore created no second copy.
    const json login = cloud.call("POST", "/api/auth/login",
                                  json{{"email", "bo@example.com"}, {"password", "pw-pw-pw-pw"}, {"device", "t"}})
                           .body;
    auto list = cloud.call("GET", "/api/boards", std::nullopt, login["token"]);
    ASSERT_EQ(list.body["boards"].size(), 1u) << list.raw;
    EXPECT_EQ(list.body["boards"][0]["id"], id);
    EXPECT_EQ(list.body["boards"][0]["name"], "Trip 2027");
    auto got = cloud.call("GET", "/api/boards/" + id, std::nullopt, login["token"]);
    EXPECT_EQ(*find_board(view, id), got.body["data"]);
    EXPECT_EQ(view["meta"][id]["version"], got.body["board"]["version"]);
}

}  // namespace
}  // namespace tv::testing

#endif
