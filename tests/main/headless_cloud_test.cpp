// The real tavrello-headless program against the real cloud service, with a
// failing proxy between them: what the service and each client end up holding.
#ifdef TAVRELLO_WITH_SERVER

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

const json* find_board(const json& view, const std::string& id) {
    for (const json& b : view["state"]["boards"])
        if (b["id"] == id) return &b;
    return nullptr;
}

std::multiset<std::string> titles(const json& board) {
    std::multiset<std::string> out;
    for (const json& c : board["cards"]) out.insert(c["title"].get<std::string>());
    return out;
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
        return ++n % 2 ? Fault::reset : Fault::status_503;
    });
    a.forget_last_event();
    b.forget_last_event();
    ASSERT_TRUE(a.dispatch("shared", add_card("todo", "from A")).contains("ok"));
    ASSERT_TRUE(b.dispatch("shared", add_card("doing", "from B")).contains("ok"));
    ASSERT_TRUE(b.dispatch("shared", json{{"type", "rename_board"}, {"name", "Renamed by B"}}).contains("ok"));
    json state;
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
        return method == "GET" ? Fault::reset : Fault::status_500;
    });
    app.forget_last_event();
    json made = app.call("dispatch", json{{"boardId", nullptr},
                                          {"action", {{"type", "create_board"}, {"name", "Trip"}, {"template", false}}}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    const std::string id = made["ok"]["state"]["boards"][0]["id"];
    ASSERT_TRUE(app.dispatch(id, json{{"type", "rename_board"}, {"name", "Trip 2027"}}).contains("ok"));
    json refreshed = app.call("cloud_refresh");
    EXPECT_TRUE(refreshed.contains("ok")) << refreshed.dump();
    EXPECT_EQ(app.call("get_view")["ok"]["sync"]["state"], "offline");

    proxy.always(Fault::pass);
    const json view = app.wait_synced();
    ASSERT_EQ(view["state"]["boards"].size(), 1u) << view.dump();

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
