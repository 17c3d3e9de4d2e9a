// Several clients of one account against the real cloud service through a
// proxy that drops, fails and delays requests, each client killed and started
// again now and then: after the network heals every client holds the
// service's copy of every board, with every edit that was accepted locally,
// once. Seeded; TAVRELLO_SYNC_SEED replays a run.
#ifdef TAVRELLO_WITH_SERVER

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <set>

#include "main/sync_support.hpp"
#include "model/board_json.hpp"
#include "server/harness.hpp"
#include "support/fault_proxy.hpp"

namespace tv::testing {
namespace {

using server::testing::Account;
using server::testing::TestService;

// One desktop client: its data directory outlives the App, so it can restart.
struct Client {
    TempDir dir;
    ViewLog views;
    ManualRuntime* runtime = nullptr;
    std::unique_ptr<App> app;

    void start(const std::string& origin, const std::optional<Session>& session) {
        app.reset();
        auto db = setup_db(dir.path / "data", dir.path / "keys");
        ASSERT_TRUE(db.ok());
        if (session) {
            db->session = *session;
            save_session(*db);
        }
        auto owned = std::make_unique<ManualRuntime>();
        runtime = owned.get();
        app = std::make_unique<App>(std::move(db).value(), views, ActionContext{origin}, std::move(owned));
    }
    bool settled() {
        auto db = app->db().lock();
        for (const auto& [id, entry] : db->dirty)
            if (entry.has_work()) return false;
        return !db->sync_running && db->sync.state == SyncState::Synced;
    }
    std::optional<json> board(const std::string& id) {
        auto db = app->db().lock();
        for (const Board& b : db->state)
            if (b.id == id) return serialize_board_to_value(b);
        return std::nullopt;
    }
};

std::uint64_t pick_seed() {
    if (const char* text = std::getenv("TAVRELLO_SYNC_SEED")) return std::strtoull(text, nullptr, 10);
    std::random_device random;
    return (std::uint64_t{random()} << 32) | random();
}

json cards_titles(const json& data) {
    json titles = json::array();
    for (const json& c : data["cards"]) titles.push_back(c["title"]);
    return titles;
}

std::multiset<std::string> titles_of(const json& data) {
    std::multiset<std::string> out;
    for (const json& t : cards_titles(data)) out.insert(t.get<std::string>());
    return out;
}

// The service applies an update whose answer never arrives: the program goes
// on (and repeats it) or is killed and starts again, perhaps with an edit
// acknowledged while the request was out. Each edit ends up in the cloud once.
TEST(SyncUnderFaults, ALostAnswerOrAKillAfterTheServiceAppliedAnUploadKeepsEachEditOnce) {
    struct Case {
        const char* name;
        bool edit_while_sent;
        bool kill;
    };
    const Case cases[] = {
        {"lost answer", false, false},
        {"lost answer, an edit meanwhile", true, false},
        {"killed before the answer", false, true},
        {"killed before the answer, an edit meanwhile", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestService cloud;
        FaultProxy proxy(cloud.port());
        const Account ann = cloud.signup("ann");
        ASSERT_EQ(cloud.call("POST", "/api/boards", json{{"id", "b"}, {"data", serialize_board_to_value(make_board("b"))}},
                             ann.token)
                      .status,
                  201);
        Client client;
        client.start(proxy.origin(), Session{ann.token, {ann.id, ann.email, ann.name, false}, true});
        ASSERT_TRUE(client.app->cloud_refresh().ok());

        std::atomic<int> puts = 0;
        proxy.policy([&](const std::string& method, const std::string&) {
            if (method != "PUT" || puts++ > 0) return Fault::pass;
            if (c.edit_while_sent) {
                auto r = client.app->dispatch(json{{"boardId", "b"}, {"action", add_card("todo", "two")}}.dump());
                EXPECT_TRUE(r.ok()) << r.message();
            }
            return Fault::lose_answer;
        });
        ASSERT_TRUE(client.app->dispatch(json{{"boardId", "b"}, {"action", add_card("todo", "one")}}.dump()).ok());
        ASSERT_TRUE(client.runtime->run_one());  // the update the service applies, without its answer
        ASSERT_EQ(puts.load(), 1);
        if (c.kill) client.start(proxy.origin(), std::nullopt);

        for (int round = 0; round < 5 && !client.settled(); ++round) {
            ASSERT_TRUE(client.app->cloud_refresh().ok());
            client.runtime->run_all();
        }
        ASSERT_TRUE(client.settled());
        ASSERT_TRUE(client.app->cloud_refresh().ok());
        client.runtime->run_all();

        auto server_copy = cloud.call("GET", "/api/boards/b", std::nullopt, ann.token);
        ASSERT_EQ(server_copy.status, 200);
        const std::multiset<std::string> want =
            c.edit_while_sent ? std::multiset<std::string>{"one", "two"} : std::multiset<std::string>{"one"};
        EXPECT_EQ(titles_of(server_copy.body["data"]), want);
        auto mine = client.board("b");
        ASSERT_TRUE(mine);
        EXPECT_EQ(*mine, server_copy.body["data"]);
    }
}

TEST(SyncUnderFaults, RandomEditsConvergeOnTheServicesCopy) {
    const std::uint64_t seed = pick_seed();
    std::cout << "sync fault seed: " << seed << " (replay with TAVRELLO_SYNC_SEED=" << seed << ")" << std::endl;
    SCOPED_TRACE("TAVRELLO_SYNC_SEED=" + std::to_string(seed));
    std::mt19937_64 rng(seed);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };

    TestService cloud;
    FaultProxy proxy(cloud.port(), std::chrono::milliseconds(3));
    const Account ann = cloud.signup("ann");
    const std::vector<std::string> boards = {"shared0", "shared1"};
    for (const std::string& id : boards) {
        auto r = cloud.call("POST", "/api/boards", json{{"id", id}, {"data", serialize_board_to_value(make_board(id))}},
                            ann.token);
        ASSERT_EQ(r.status, 201) << r.raw;
    }
    const Session session{ann.token, {ann.id, ann.email, ann.name, false}, true};

    constexpr std::size_t kClients = 3;
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Client>());
        clients.back()->start(proxy.origin(), session);
        ASSERT_TRUE(clients.back()->app->cloud_refresh().ok());
    }

    // The fault of each request comes from the same seeded stream; the test
    // thread sends every request itself, so a seed replays the same run.
    std::mutex rng_mutex;
    proxy.policy([&](const std::string&, const std::string&) {
        std::lock_guard lock(rng_mutex);
        if (!chance(0.3)) return Fault::pass;
        static constexpr Fault faults[] = {Fault::reset, Fault::lose_answer, Fault::status_500, Fault::status_503,
                                           Fault::delay};
        return faults[below(std::size(faults))];
    });

    std::map<std::string, std::set<std::string>> accepted;  // titles of accepted add_card, per board
    constexpr int kSteps = 300;
    std::size_t refused = 0, kills = 0;
    for (int step = 0; step < kSteps; ++step) {
        std::unique_lock lock(rng_mutex);
        const std::size_t who = below(kClients);
        Client& c = *clients[who];
        const std::string board = boards[below(boards.size())];
        const double roll = std::uniform_real_distribution<double>(0, 1)(rng);
        if (chance(0.05)) {
            // Killed between two steps, perhaps with a request whose answer
            // was lost: only what it saved survives; it starts again.
            lock.unlock();
            ++kills;
            c.start(proxy.origin(), std::nullopt);
            ASSERT_TRUE(c.app->db().lock()->session) << "the session survives the restart";
            continue;
        }
        if (roll < 0.45) {
            const std::string title = "card " + std::to_string(step) + " by " + std::to_string(who);
            // Only into the lists every copy has: a card for a list added
            // here may be passed over when replayed on the cloud's copy,
            // where that list got another id.
            static const std::string base_lists[] = {"todo", "doing", "done"};
            const std::string list = base_lists[below(std::size(base_lists))];
            lock.unlock();
            auto r = c.app->dispatch(json{{"boardId", board}, {"action", add_card(list, title)}}.dump());
            if (r.ok()) accepted[board].insert(title);
            else ++refused;
        } else if (roll < 0.55) {
            const std::string name = "name " + std::to_string(step);
            lock.unlock();
            auto r = c.app->dispatch(
                json{{"boardId", board}, {"action", {{"type", "rename_board"}, {"name", name}}}}.dump());
            if (!r.ok()) ++refused;
        } else if (roll < 0.6) {
            lock.unlock();
            auto r = c.app->dispatch(
                json{{"boardId", board}, {"action", {{"type", "add_list"}, {"name", "list " + std::to_string(step)}}}}
                    .dump());
            if (!r.ok()) ++refused;
        } else if (roll < 0.7) {
            auto copy = c.board(board);
            if (!copy || (*copy)["cards"].empty()) continue;
            const std::string card = (*copy)["cards"][below((*copy)["cards"].size())]["id"];
            lock.unlock();
            auto r = c.app->dispatch(json{{"boardId", board},
                                          {"action", {{"type", "set_description"},
                                                      {"card_id", card},
                                                      {"description", "d" + std::to_string(step)}}}}
                                         .dump());
            if (!r.ok()) ++refused;
        } else if (roll < 0.78) {
            lock.unlock();
            (void)c.app->cloud_refresh();  // may fail while the network is bad
        } else {
            lock.unlock();
            // One pass of the upload task (one request at most); the waits
            // between passes are the runtime's and take no time here.
            c.runtime->run_one();
        }
    }
    EXPECT_EQ(refused, 0u) << "only valid edits are made";

    // The network heals; refreshes and upload passes until everyone is done.
    proxy.always(Fault::pass);
    bool settled = false;
    for (int round = 0; round < 20 && !settled; ++round) {
        settled = true;
        for (auto& c : clients) {
            auto r = c->app->cloud_refresh();
            ASSERT_TRUE(r.ok()) << r.message();
            c->runtime->run_all(500);
            settled = settled && c->settled();
        }
        // A final refresh round brings everyone the last uploads.
        if (settled)
            for (auto& c : clients) {
                ASSERT_TRUE(c->app->cloud_refresh().ok());
                c->runtime->run_all(500);
                settled = settled && c->settled();
            }
    }
    ASSERT_TRUE(settled) << "the clients never finished uploading";

    for (const std::string& id : boards) {
        auto server_copy = cloud.call("GET", "/api/boards/" + id, std::nullopt, ann.token);
        ASSERT_EQ(server_copy.status, 200) << server_copy.raw;
        const json& data = server_copy.body["data"];
        for (std::size_t i = 0; i < kClients; ++i) {
            auto mine = clients[i]->board(id);
            ASSERT_TRUE(mine) << "client " << i << " lost " << id;
            EXPECT_EQ(*mine, data) << "client " << i << " differs from the service on " << id;
        }
        std::multiset<std::string> there;
        for (const json& t : cards_titles(data)) there.insert(t.get<std::string>());
        for (const std::string& title : accepted[id]) {
            EXPECT_NE(there.count(title), 0u) << title << " was lost on " << id;
            EXPECT_LE(there.count(title), 1u) << title << " is there " << there.count(title) << " times on " << id;
        }
        EXPECT_EQ(there.size(), accepted[id].size()) << "every card on " << id << " is one accepted here";
    }
    for (std::size_t i = 0; i < kClients; ++i)
        for (const json& v : clients[i]->views.views)
            if (v["sync"]["state"] == "error") ADD_FAILURE() << "client " << i << ": " << v["sync"]["message"];
    std::cout << "sync fault run: " << proxy.forwarded() << " forwarded, " << proxy.failed() << " failed, " << kills
              << " kills" << std::endl;
}

}  // namespace
}  // namespace tv::testing

#endif
