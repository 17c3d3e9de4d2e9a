// The App and the files of the data folder: a save that fails is shown and
// tried again, a sign-in takes up the user's cache or keeps another user's
// aside, and the backups come from the background thread.
#include <sys/stat.h>

#include <cerrno>

#include "main/sync_support.hpp"
#include "model/json/write.hpp"
#include "support/fakes.hpp"

namespace tv::testing {
namespace {

// The cloud's answer to a board upload: that board's metadata, at the given version.
json meta_json(const std::string& id, std::int64_t version) {
    return json{{"id", id}, {"name", "Board"}, {"scope", "private"}, {"role", "owner"}, {"version", version}};
}

// Setup step for SyncFixture: one board with this id in the state, with metadata owned by "Ann".
std::function<void(Db&)> with_board(const std::string& id) {
    return [id](Db& db) {
        db.state.push_back(make_board(id));
        db.meta[id] = BoardMeta{id, "Board", "private", {}, {}, "Ann", "owner", 3, "", {}};
    };
}

// Titles of a serialized board's cards, in card order.
std::vector<std::string> titles(const json& board) {
    std::vector<std::string> out;
    for (const json& card : board["cards"]) out.push_back(card["title"]);
    return out;
}

std::vector<std::string> board_names(const json& view) {
    std::vector<std::string> out;
    for (const json& board : view["state"]["boards"]) out.push_back(board["name"]);
    return out;
}

// Direct entries of `dir` whose file names begin with `prefix`; used for files whose names end in
// a varying suffix, such as set-aside caches and journals.
std::vector<fs::path> named_like(const fs::path& dir, std::string_view prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    return found;
}

TEST(LocalSave, AFailedSaveShowsAnErrorUntilASaveSucceeds) {
    ScriptedCloud cloud;
    cloud.route([](const Seen& s) -> std::optional<Answer> {
        if (s.method == "PUT") return Answer{200, json{{"board", meta_json("b", 4)}}};
        return std::nullopt;
    });
    SyncFixture f(cloud.origin(), {"tok", {7, "ann@example.com", "Ann", false}, false}, with_board("b"));

    // Every write fails with ENOSPC while other file calls pass, so the message must carry the
    // system's text for that error.
    set_file_fault([](FileCall call, const fs::path&) { return call == FileCall::Write ? ENOSPC : 0; });
    f.edit("b", add_card("todo", "one"));
    json view = json::parse(*f.app->get_view());
    EXPECT_EQ(view["sync"]["state"], "error");
    EXPECT_EQ(view["sync"]["message"].get<std::string>().rfind("Couldn't save your changes on this computer: ", 0), 0u)
        << view["sync"];
    EXPECT_NE(view["sync"]["message"].get<std::string>().find("No space left on device"), std::string::npos);
    EXPECT_EQ(titles(view["state"]["boards"][0]), std::vector<std::string>{"one"}) << "the edit stays in memory";
    // The upload succeeds, and its save fails again: the error stays.
    f.runtime->run_all();
    EXPECT_EQ(f.views.last()["sync"]["state"], "error");

    // Removing the fault does not clear the error by itself; only the next successful save does.
    set_file_fault(nullptr);
    f.edit("b", add_card("todo", "two"));
    f.runtime->run_all();
    EXPECT_EQ(f.views.last()["sync"]["state"], "synced");
    EXPECT_EQ(json::parse(*f.app->get_view())["sync"], (json{{"state", "synced"}, {"message", nullptr}}));

    // Loading the data folder afresh shows the second save wrote both cards, not only the second
    // edit.
    auto restarted = setup_db(f.dir.path / "data", f.dir.path / "keys");
    ASSERT_TRUE(restarted.ok());
    restarted->session = Session{"tok", {7, "ann@example.com", "Ann", false}, false};
    // User 7 is the signed-in user, so the cache is taken up rather than set aside.
    restore_cloud_cache(*restarted, 7);
    ASSERT_EQ(restarted->state.size(), 1u);
    std::vector<std::string> saved;
    for (const Card& card : restarted->state[0].cards) saved.push_back(card.title);
    EXPECT_EQ(saved, (std::vector<std::string>{"one", "two"})) << "the retry carried the failed save's edit";
}

// The session is lost (its file damaged, or the key that sealed its token),
// so the program starts signed out over a cache with an edit not yet uploaded.
struct SignedOutOverACache {
    // A cache owned by user 7 with a renamed board and a dirty entry for it, but no session, so
    // setup_db starts signed out.
    SignedOutOverACache() {
        Cache cache;
        cache.user_id = 7;
        Board board = make_board("b");
        board.name = "Offline edit";
        cache.state.boards.push_back(board);
        cache.meta["b"] = BoardMeta{"b", "Board", "private", {}, {}, "Ann", "owner", 3, "", {}};
        cache.dirty.push_back(DirtyBoard{"b", std::nullopt, false, {}, std::nullopt});
        // The exact text is kept so the test can later compare the file byte for byte.
        tv::json::write_pretty(text, cache);
        fs::create_directories(dir.path / "data");
        EXPECT_TRUE(write_file(dir.path / "data" / "cloud-cache.json", text));
    }
    TempDir dir;
    std::string text;
};

// User 7 owns the cache and must get its offline edit uploaded. User 8 must have the cache moved
// aside unchanged and start a cache of its own.
TEST(SignIn, TheCachesOwnerKeepsItsPendingUploadsAndAnotherUserSetsItAside) {
    for (const std::int64_t user : {7, 8}) {
        SCOPED_TRACE(user);
        SignedOutOverACache files;
        ScriptedCloud cloud(user);
        cloud.route([&](const Seen& s) -> std::optional<Answer> {
            if (s.target == "/api/auth/login")
                return Answer{200, {{"token", "t"}, {"user", {{"id", user}, {"email", "e"}, {"name", "Ann"}}}}};
            if (s.method == "PUT") return Answer{200, json{{"board", meta_json("b", 4)}}};
            return std::nullopt;
        });
        auto db = setup_db(files.dir.path / "data", files.dir.path / "keys");
        ASSERT_TRUE(db.ok());
        ASSERT_FALSE(db->session);
        ViewLog views;
        auto owned = std::make_unique<ManualRuntime>();
        ManualRuntime* runtime = owned.get();
        App app(std::move(db).value(), views, ActionContext{cloud.origin()}, std::move(owned));
        auto r = app.auth_login(json{{"email", "e"}, {"password", "p"}}.dump());
        ASSERT_TRUE(r.ok()) << r.message();
        // Runs the queued tasks, so any upload started by the sign-in is sent before the requests
        // are counted.
        runtime->run_all();
        json view = json::parse(*r);
        if (user == 8) {
            // For another user, the sign-in alone leaves the cache file as it was; the file is set
            // aside once the new user's first save happens, here caused by create_board.
            EXPECT_EQ(*read_file(files.dir.path / "data" / "cloud-cache.json"), files.text) << "not yet";
            auto made = app.dispatch(json{{"boardId", nullptr},
                                          {"action", {{"type", "create_board"}, {"name", "Bo's"}, {"template", false}}}}
                                         .dump());
            ASSERT_TRUE(made.ok()) << made.message();
            view = json::parse(*made);
        }
        const auto uploads = cloud.board_requests();
        const auto aside = named_like(files.dir.path / "data", "cloud-cache.json.other-user-");
        if (user == 7) {
            ASSERT_EQ(view["state"]["boards"].size(), 1u);
            EXPECT_EQ(view["state"]["boards"][0]["name"], "Offline edit");
            ASSERT_EQ(uploads.size(), 2u) << "the sign-in, then the pending upload";
            EXPECT_EQ(uploads[1].method + " " + uploads[1].target, "PUT /api/boards/b");
            EXPECT_EQ(uploads[1].body["data"]["name"], "Offline edit");
            EXPECT_TRUE(aside.empty());
        } else {
            EXPECT_EQ(board_names(view), std::vector<std::string>{"Bo's"});
            ASSERT_EQ(aside.size(), 1u);
            // The set-aside copy is byte for byte the cache as it was before the sign-in.
            EXPECT_EQ(read_file(aside[0]), files.text);
            EXPECT_EQ(json::parse(*read_file(files.dir.path / "data" / "cloud-cache.json"))["user_id"], 8);
        }
    }
}

// User 7 is signed in with two edits saved, one as a whole file and one as a journal line; then
// user 8 signs in while the board list answers 503.
TEST(SignIn, AnotherUserSetsTheSignedInUsersStateAside) {
    ScriptedCloud cloud(8);
    cloud.route([](const Seen& s) -> std::optional<Answer> {
        if (s.target == "/api/auth/login")
            return Answer{200, {{"token", "t8"}, {"user", {{"id", 8}, {"email", "b"}, {"name", "Bo"}}}}};
        if (s.method == "GET" && s.target == "/api/boards") return Answer{503, {{"error", "Busy."}}};
        return std::nullopt;
    });
    SyncFixture f(cloud.origin(), {"tok", {7, "ann@example.com", "Ann", false}, false}, with_board("b"));
    f.edit("b", add_card("todo", "one"));  // the whole file
    f.edit("b", add_card("todo", "two"));  // a journal line over it
    (void)f.app->auth_login(json{{"email", "b"}, {"password", "p"}}.dump());
    const fs::path data = f.dir.path / "data";
    const auto aside = named_like(data, "cloud-cache.json.other-user-");
    ASSERT_EQ(aside.size(), 1u);
    auto kept = json::parse(*read_file(aside[0]));
    EXPECT_EQ(kept["user_id"], 7);
    EXPECT_EQ(titles(kept["state"]["boards"][0]), (std::vector<std::string>{"one", "two"})) << "its journal folded in";
    // The journal is folded into the set-aside copy and then removed, and no cloud-cache.json
    // remains for the new user.
    EXPECT_TRUE(named_like(data, "cloud-cache.journal-").empty());
    EXPECT_FALSE(fs::exists(data / "cloud-cache.json"));
}

// The run's first save is a journal line over the file of an earlier run: the
// backup does not wait for the edits to pause, and is the compacted file.
TEST(Compactor, TheFirstSaveOfARunIsBackedUpAtOnce) {
    TempDir dir;
    const fs::path data = dir.path / "data";
    fs::create_directories(data);
    {
        CacheStore earlier(data);
        CacheContent content;
        content.user_id = 7;
        content.boards.push_back(make_board("a"));
        // The earlier run leaves a whole cache file behind, so this run's first save can be a
        // journal line over it.
        ASSERT_TRUE(earlier.save(content));
    }
    SharedDb shared(Db(data, TokenVault(dir.path / "keys")));
    {
        auto db = shared.lock();
        db->session = Session{"tok", {7, "ann@example.com", "Ann", false}, false};
        restore_cloud_cache(*db, 7);
        ASSERT_EQ(db->state.size(), 1u);
    }
    // With a one-hour interval, a backup seen within the test's wait can only come from the
    // first-save rule, not from a pause in edits.
    CacheCompactor compactor(shared, std::chrono::hours(1));
    {
        auto db = shared.lock();
        // The hook is set before the save, so the compactor hears of this save's size.
        db->cache.on_save([&](std::size_t bytes) { compactor.poke(bytes); });
        db->state.push_back(make_board("b"));
        save_cloud_cache(*db);
        ASSERT_FALSE(db->save_error) << *db->save_error;
        ASSERT_FALSE(named_like(data, "cloud-cache.journal-").empty()) << "the save was a line";
    }
    std::vector<fs::path> backups;
    // Waits at most 1000 × 10 ms, about 10 s, for the backups folder and a "cloud-" file in it.
    for (int i = 0; i < 1000 && backups.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fs::exists(data / "backups")) backups = named_like(data / "backups", "cloud-");
    }
    ASSERT_EQ(backups.size(), 1u);
    // The lock keeps the file from being read while it is still being written.
    const std::optional<std::string> file = [&] {
        auto db = shared.lock();  // the compaction is finished once its backup exists
        return read_file(data / "cloud-cache.json");
    }();
    EXPECT_EQ(read_file(backups[0]), file);
    // Two boards, "a" from the earlier file and "b" from this run's journal line, show that the
    // backup is the compacted file.
    EXPECT_EQ(json::parse(*file)["state"]["boards"].size(), 2u);
}

}  // namespace
}  // namespace tv::testing
