// The upload task and the import against the real cloud service, run
// in-process on a loopback port: what the service ends up holding.
#ifdef TAVRELLO_WITH_SERVER

#include "main/sync_support.hpp"
#include "server/harness.hpp"

namespace tv::testing {
namespace {

using server::testing::TestService;

// The first service only signs Ann up and is gone before the App starts, so the creation and the
// rename both wait offline; the second one reuses the data directory and the port, so Ann's token
// still works and the App's origin reaches it unchanged.
TEST(UploadWithService, BoardMadeOfflineIsCreatedOnceWhenTheCloudComesBack) {
    TempDir cloud_data;
    auto keep_data = [&](server::Config& c) { c.data_dir = cloud_data.path; };
    int port = 0;
    server::testing::Account ann;
    {
        TestService first(keep_data);
        port = first.port();
        ann = first.signup("ann");
    }
    // Nobody listens on the port now: the cloud is out of reach.
    SyncFixture f("http://127.0.0.1:" + std::to_string(port),
                  Session{ann.token, {ann.id, ann.email, ann.name, false}, false});
    auto created = f.app->dispatch(R"({"action":{"type":"create_board","name":"Trip","template":false,"org_id":null}})");
    ASSERT_TRUE(created.ok()) << created.message();
    const std::string id = f.app->db().lock()->state[0].id;
    // One step of the upload task: the connection fails, the state turns Offline and the task is
    // put back after 2 s, which ManualRuntime records in waits instead of sleeping.
    ASSERT_TRUE(f.runtime->run_one());
    EXPECT_EQ(f.app->db().lock()->sync.state, SyncState::Offline);
    EXPECT_EQ(f.runtime->waits, (std::vector<long>{2}));
    f.edit(id, json{{"type", "rename_board"}, {"name", "Trip 2027"}});
    EXPECT_EQ(f.app->db().lock()->sync.state, SyncState::Offline);

    TestService again([&](server::Config& c) {
        keep_data(c);
        c.port = port;
    });
    // Draining the rescheduled task sends the board; version 1 with the new name shows the rename
    // went up inside the creation, not as a second update.
    f.runtime->run_all();

    auto list = again.call("GET", "/api/boards", std::nullopt, ann.token);
    ASSERT_EQ(list.status, 200) << list.raw;
    ASSERT_EQ(list.body["boards"].size(), 1u);
    EXPECT_EQ(list.body["boards"][0]["id"], id);
    EXPECT_EQ(list.body["boards"][0]["version"], 1);
    EXPECT_EQ(list.body["boards"][0]["name"], "Trip 2027");
    {
        auto db = f.app->db().lock();
        EXPECT_TRUE(db->dirty.empty());
        EXPECT_EQ(db->meta.at(id).version, 1);
        EXPECT_EQ(db->sync, make_sync_status(SyncState::Synced));
    }

    // The next edit is an update on top of the cloud's version.
    f.edit(id, json{{"type", "rename_board"}, {"name", "Trip 2028"}});
    f.runtime->run_all();
    auto got = again.call("GET", "/api/boards/" + id, std::nullopt, ann.token);
    // The rename goes up as an update on base version 1, so the cloud moves the board to version
    // 2.
    EXPECT_EQ(got.body["board"]["version"], 2);
    EXPECT_EQ(got.body["data"]["name"], "Trip 2028");
}

TEST(ImportWithService, BoardsMadeBeforeSignInArriveWithTheUserAsTheirMember) {
    TestService cloud;
    auto ann = cloud.signup("ann");
    SyncFixture f("http://127.0.0.1:" + std::to_string(cloud.port()),
                  Session{ann.token, {ann.id, ann.email, ann.name, false}, false},
                  [](Db& db) { db.local = {local_board("trip", "Trip")}; });

    auto answer = f.app->cloud_import_local();

    ASSERT_TRUE(answer.ok()) << answer.message();
    auto got = cloud.call("GET", "/api/boards/trip", std::nullopt, ann.token);
    ASSERT_EQ(got.status, 200) << got.raw;
    // The import swaps the local member "you" for one made from the account: id 7 gives "u7", and
    // the card's assignment follows it.
    const std::string member = "u" + std::to_string(ann.id);
    EXPECT_EQ(got.body["data"]["members"][0]["id"], member);
    EXPECT_EQ(got.body["data"]["members"][0]["name"], "ann");
    EXPECT_EQ(got.body["data"]["cards"][0]["member_ids"][0], member);
    EXPECT_EQ(got.body["board"]["scope"], "private");
    // The import finishes inside the call, with no runtime stepping; the per-user flag file and
    // the session's imported_local both record it.
    EXPECT_TRUE(std::filesystem::exists(make_imported_flag_path(f.dir.path / "data", ann.id)));
    EXPECT_TRUE(f.app->db().lock()->session->imported_local);
}

}  // namespace
}  // namespace tv::testing

#endif
