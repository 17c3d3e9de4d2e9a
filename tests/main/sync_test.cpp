// The upload task against a scripted cloud: order, back-off, sign-out, new
// ids, rebase on conflict, what leaves the queue; and the import of the
// boards made before sign-in.
#include <regex>
#include <set>

#include "support/builders.hpp"
#include "support/fakes.hpp"
#include "main/claim_member.hpp"
#include "model/board_json.hpp"
#include "main/sync_support.hpp"

namespace tv::testing {
namespace {

// The cloud's facts about a board as the App stores them, always a private board that the user
// owns at the given version.
BoardMeta facts(const std::string& id, std::int64_t version, std::string name = "Board") {
    BoardMeta m;
    m.id = id;
    m.name = std::move(name);
    m.scope = "private";
    m.role = "owner";
    m.version = version;
    return m;
}

// The reply's "board" object for the same facts; its fixed name "Board" is the one the refusal
// messages below quote.
json meta_json(const std::string& id, std::int64_t version) {
    return json{{"id", id}, {"name", "Board"}, {"scope", "private"}, {"role", "owner"}, {"version", version}};
}

// Signed in with the given boards in the cloud copy, each with facts at version 3.
std::function<void(Db&)> with_boards(std::vector<Board> boards) {
    // Each board gets facts at version 3 along with its state entry, so the first upload of any of
    // them carries base_version 3.
    return [boards = std::move(boards)](Db& db) {
        for (const Board& b : boards) {
            db.meta[b.id] = facts(b.id, 3);
            db.state.push_back(b);
        }
    };
}

// Card titles in stored order, to compare what a replay or an upload produced.
std::vector<std::string> titles(const Board& board) {
    std::vector<std::string> out;
    for (const Card& c : board.cards) out.push_back(c.title);
    return out;
}

TEST(UploadTask, UploadsOneBoardAtATimeInByteOrderThenEndsSynced) {
    ScriptedCloud cloud;
    SyncFixture f(cloud.origin(), {"tok", {7, "ann@example.com", "Ann", false}, false},
                  with_boards({make_board("ab"), make_board("0b"), make_board("z/1")}));
    // The route runs on the server thread while the upload task waits for its reply, so this edit
    // of "0b" lands in the middle of the "ab" request.
    cloud.route([&](const Seen& s) -> std::optional<Answer> {
        // An edit of "0b" while "ab" is on its way goes up before "z/1".
        if (s.target == "/api/boards/ab") f.edit("0b", add_card("todo", "late"));
        return Answer{200, json{{"board", meta_json("x", 4)}}};
    });
    // The edits are made in the order z/1, ab, 0b, but the uploads go in byte order of the ids:
    // '0' sorts before 'a', and 'a' before 'z'.
    f.edit("z/1", add_card("todo", "one"));
    f.edit("ab", add_card("todo", "two"));
    f.edit("0b", add_card("todo", "three"));
    EXPECT_EQ(f.app->db().lock()->sync.state, SyncState::Saving);
    // Three edits leave one pending task: scheduling while a run is already queued adds no second
    // one.
    EXPECT_EQ(f.runtime->pending(), 1u) << "one task, however many edits";

    f.runtime->run_all();

    std::vector<std::string> order;
    for (const Seen& s : cloud.board_requests()) order.push_back(s.method + " " + s.target);
    // After each request the task picks the lowest pending id again, so "0b", dirtied during "ab",
    // goes before "z/1"; the slash in "z/1" is percent-encoded in the path.
    EXPECT_EQ(order, (std::vector<std::string>{"PUT /api/boards/0b", "PUT /api/boards/ab", "PUT /api/boards/0b",
                                               "PUT /api/boards/z%2F1"}));
    const Seen first = cloud.board_requests().front();
    EXPECT_EQ(first.body["base_version"], 3);
    EXPECT_EQ(first.body["data"]["id"], "0b");
    EXPECT_EQ(first.body["data"]["cards"].size(), 1u);

    auto db = f.app->db().lock();
    EXPECT_TRUE(db->dirty.empty());
    EXPECT_FALSE(db->sync_running);
    EXPECT_EQ(db->sync, make_sync_status(SyncState::Synced));
    // The reply's facts carry id "x", yet they are stored under "ab", the board that was sent.
    EXPECT_EQ(db->meta.at("ab").version, 4) << "the reply's facts are kept under the board's id";
    // Four requests, each followed by a View, plus the final one: five in all.
    EXPECT_EQ(f.views.count(), 5u) << "one View per request and one at the end";
    EXPECT_EQ(f.views.last()["sync"]["state"], "synced");
    // No request failed, so no delayed spawn was recorded.
    EXPECT_TRUE(f.runtime->waits.empty());
}

TEST(UploadTask, BacksOffWhileTheCloudFailsAndStartsOverAfterAnAnswer) {
    ScriptedCloud cloud;
    SyncFixture f(cloud.origin(), {"tok", {7, "ann@example.com", "Ann", false}, false},
                  with_boards({make_board("b1")}));
    int failures = 6;
    cloud.route([&](const Seen&) -> std::optional<Answer> {
        // The first six requests get 503, the seventh a success at version 4.
        if (failures-- > 0) return Answer{503, json{{"error", "down"}}};
        return Answer{200, json{{"board", meta_json("b1", 4)}}};
    });
    f.edit("b1", add_card("todo", "a"));
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(f.runtime->run_one());
        EXPECT_EQ(f.views.last()["sync"]["state"], "offline");
        EXPECT_EQ(f.views.last()["sync"]["message"],
                  "Offline: your changes are kept on this PC and will sync when you're back online.");
    }
    // The wait doubles from 2 s and is capped at 30 s: 2, 4, 8, 16, then 32 is cut to 30, and the
    // next one stays at 30.
    EXPECT_EQ(f.runtime->waits, (std::vector<long>{2, 4, 8, 16, 30, 30}));
    ASSERT_TRUE(f.runtime->run_one());  // the answer that ends the waits
    // An answer ends the back-off; the task goes on and reports saving until it has nothing left.
    EXPECT_EQ(f.views.last()["sync"]["state"], "saving");
    f.runtime->run_all();
    EXPECT_EQ(f.views.last()["sync"]["state"], "synced");

    // A later failure waits 2 s again.
    failures = 1;
    f.edit("b1", add_card("todo", "b"));
    f.runtime->run_all();
    // One failure after a success waits 2 s again, not 30: the back-off starts over after any
    // answer.
    EXPECT_EQ(f.runtime->waits.back(), 2);
    EXPECT_TRUE(f.app->db().lock()->dirty.empty());
}

TEST(UploadTask, SignsOutOn401AndStops) {
    ScriptedCloud cloud;
    SyncFixture f(cloud.origin(), {"tok", {7, "ann@example.com", "Ann", false}, false},
                  with_boards({make_board("b1"), make_board("b2")}));
    cloud.route([](const Seen&) -> std::optional<Answer> { return Answer{401, json{{"code", "unauthorized"}}}; });
    f.edit("b1", add_card("todo", "a"));
    f.edit("b2", add_card("todo", "a"));
    // The cache file exists before the 401, so the check below shows that signing out leaves it in
    // place.
    ASSERT_TRUE(std::filesystem::exists(f.dir.path / "data" / "cloud-cache.json"));

    f.runtime->run_all();

    // Two boards were pending, yet only one request went out: the first 401 stops the task.
    EXPECT_EQ(cloud.board_requests().size(), 1u);
    auto db = f.app->db().lock();
    EXPECT_FALSE(db->session);
    // Signing out empties the cloud copy in memory and the pending queue, and removes the session
    // file, while the cache file stays.
    EXPECT_TRUE(db->state.empty());
    EXPECT_TRUE(db->dirty.empty());
    EXPECT_FALSE(db->sync_running);
    EXPECT_EQ(db->sync, make_sync_status(SyncState::Error, "You were signed out. Sign in again to keep syncing."));
    EXPECT_FALSE(std::filesystem::exists(f.dir.path / "data" / "session.json"));
    EXPECT_TRUE(std::filesystem::exists(f.dir.path / "data" / "cloud-cache.json")) << "kept for the next sign-in";
    EXPECT_TRUE(f.views.last()["user"].is_null());
}

TEST(UploadTask, AnswerForASessionThatEndedMeanwhileIsDropped) {
    ScriptedCloud cloud;
    SyncFixture f(cloud.origin(), {"old", {7, "ann@example.com", "Ann", false}, false},
                  with_boards({make_board("b1")}));
    cloud.route([&](const Seen&) -> std::optional<Answer> {
        // Ann signs out and Bo signs in while the request runs; Ann's token is revoked.
        auto db = f.app->db().lock();
        reset_cloud_state(*db);
        db->session = Session{"new", {8, "bo@example.com", "Bo", false}, false};
        return Answer{401, json{{"code", "unauthorized"}}};
    });
    f.edit("b1", add_card("todo", "a"));
    f.runtime->run_all();

    auto db = f.app->db().lock();
    ASSERT_TRUE(db->session);
    EXPECT_EQ(db->session->user.id, 8);
    // The 401 answers Ann's request, not Bo's session, so Bo stays signed in and no sign-out error
    // is shown.
    EXPECT_NE(db->sync.state, SyncState::Error);
    EXPECT_FALSE(db->sync_running);
}

TEST(UploadTask, CreateAnsweredExistsMovesTheBoardToANewId) {
    Deterministic fixed;
    ScriptedCloud cloud;
    SyncFixture f(cloud.origin());
    int posts = 0;
    // Only POSTs are scripted; the refresh's GETs fall through to the cloud's defaults.
    cloud.route([&](const Seen& s) -> std::optional<Answer> {
        if (s.method != "POST") return std::nullopt;
        // The first creation is refused with code "exists"; the second is accepted and echoes the
        // id it was sent.
        if (posts++ == 0) return Answer{409, json{{"error", "That id is taken."}, {"code", "exists"}}};
        return Answer{201, json{{"board", meta_json(s.body["id"], 1)}}};
    });
    auto created = f.app->dispatch(R"({"action":{"type":"create_board","name":"Plans","template":true,"org_id":null}})");
    ASSERT_TRUE(created.ok()) << created.message();
    const std::string old_id = f.app->db().lock()->state[0].id;

    f.runtime->run_all();

    auto requests = cloud.board_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body["id"], old_id);
    // A creation sends org_id as JSON null when the board belongs to no org.
    EXPECT_TRUE(requests[0].body["org_id"].is_null());
    const std::string fresh = requests[1].body["id"];
    // The new id is 32 lowercase hex characters and differs from the one the cloud refused.
    EXPECT_TRUE(std::regex_match(fresh, std::regex("[0-9a-f]{32}")));
    EXPECT_NE(fresh, old_id);
    EXPECT_EQ(requests[1].target, "/api/boards");
    auto db = f.app->db().lock();
    ASSERT_EQ(db->state.size(), 1u);
    EXPECT_EQ(db->state[0].id, fresh);
    // After the move, no facts remain under the old id; the board, its facts and its state entry
    // all use the new one.
    EXPECT_EQ(db->meta.count(old_id), 0u);
    EXPECT_EQ(db->meta.at(fresh).id, fresh);
    EXPECT_EQ(db->meta.at(fresh).version, 1);
    EXPECT_TRUE(db->dirty.empty());
    EXPECT_EQ(db->sync, make_sync_status(SyncState::Synced));
}

TEST(UploadTask, ConflictReplaysTheQueuedEditsOnTheCloudsCopy) {
    ScriptedCloud cloud;
    Board local = make_board("b1");
    local.lists.push_back(List{"mine", "Mine", false, {}, {}});
    Board theirs = make_board("b1");
    theirs.cards.push_back(make_card("t1", "todo"));
    theirs.cards.back().title = "theirs";
    theirs.next_number = 2;
    SyncFixture f(cloud.origin(), {"tok", {7, "ann@example.com", "Ann", false}, false}, with_boards({local}));
    int puts = 0;
    cloud.route([&](const Seen&) -> std::optional<Answer> {
        // The first PUT is a conflict that carries the cloud's copy at version 5; the next one is
        // accepted at version 6.
        if (puts++ == 0)
            return Answer{409, json{{"error", "Changed elsewhere."},
                                    {"code", "conflict"},
                                    {"board", meta_json("b1", 5)},
                                    {"data", serialize_board_to_value(theirs)}}};
        return Answer{200, json{{"board", meta_json("b1", 6)}}};
    });
    f.edit("b1", add_card("todo", "ours"));
    // This card goes into the list "mine", which the cloud's copy lacks, so the replay drops it.
    f.edit("b1", add_card("mine", "only here"));  // its list is not in the cloud's copy

    f.runtime->run_all();

    auto requests = cloud.board_requests();
    ASSERT_EQ(requests.size(), 2u);
    // The resend is based on the conflict's version 5, not the local version 3.
    EXPECT_EQ(requests[1].body["base_version"], 5);
    auto sent = deserialize_board_from_value(requests[1].body["data"]);
    ASSERT_TRUE(sent.ok()) << sent.message();
    // The queued edits are replayed on the cloud's copy: its card "theirs" stays first, "ours"
    // follows, and "only here" is gone.
    EXPECT_EQ(titles(*sent), (std::vector<std::string>{"theirs", "ours"}));
    auto db = f.app->db().lock();
    EXPECT_EQ(titles(db->state[0]), (std::vector<std::string>{"theirs", "ours"}));
    EXPECT_EQ(db->meta.at("b1").version, 6);
    EXPECT_TRUE(db->dirty.empty());
    EXPECT_EQ(db->sync, make_sync_status(SyncState::Synced));
}

TEST(UploadTask, ConflictWithoutTheCloudsCopyWaitsInsteadOfResending) {
    ScriptedCloud cloud;
    SyncFixture f(cloud.origin(), {"tok", {7, "ann@example.com", "Ann", false}, false},
                  with_boards({make_board("b1")}));
    cloud.route([](const Seen&) -> std::optional<Answer> {
        // A conflict with no "data" gives the task nothing to rebase on.
        return Answer{409, json{{"error", 5}, {"code", "conflict"}, {"board", meta_json("b1", 5)}}};
    });
    f.edit("b1", add_card("todo", "a"));
    ASSERT_TRUE(f.runtime->run_one());
    ASSERT_TRUE(f.runtime->run_one());
    EXPECT_EQ(cloud.board_requests().size(), 2u);
    // Without the cloud's copy the task backs off as if the cloud were out of reach (2 s, then 4
    // s) rather than resending at once.
    EXPECT_EQ(f.runtime->waits, (std::vector<long>{2, 4}));
    auto db = f.app->db().lock();
    EXPECT_EQ(db->sync.state, SyncState::Offline);
    EXPECT_EQ(db->dirty.at("b1").queued.size(), 1u);
    // The queued edit and the stored version 3 stay as they were, ready for the next try.
    EXPECT_EQ(db->meta.at("b1").version, 3);
}

TEST(UploadTask, RemovesOnlyTheChangesTheRequestCarried) {
    ScriptedCloud cloud;
    SyncFixture f(cloud.origin(), {"tok", {7, "ann@example.com", "Ann", false}, false},
                  with_boards({make_board("b1")}));
    int puts = 0;
    cloud.route([&](const Seen&) -> std::optional<Answer> {
        // During the first PUT two more edits are made, so they are not part of what that request
        // carried.
        if (puts++ == 0) {
            f.edit("b1", add_card("todo", "4"));
            f.edit("b1", add_card("todo", "5"));
        }
        // puts is already incremented here, so the first reply is version 4 and the second version
        // 5.
        return Answer{200, json{{"board", meta_json("b1", 3 + puts)}}};
    });
    for (const char* t : {"1", "2", "3"}) f.edit("b1", add_card("todo", t));

    ASSERT_TRUE(f.runtime->run_one());
    {
        auto db = f.app->db().lock();
        // The first success removes the three carried edits; the two made during the request stay
        // queued.
        EXPECT_EQ(db->dirty.at("b1").queued.size(), 2u);
        EXPECT_FALSE(db->dirty.at("b1").needs_upload);
    }
    f.runtime->run_all();
    auto requests = cloud.board_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body["data"]["cards"].size(), 3u);
    EXPECT_EQ(requests[1].body["data"]["cards"].size(), 5u);
    // The second upload carries all five cards and is based on version 4 from the first reply.
    EXPECT_EQ(requests[1].body["base_version"], 4);
    EXPECT_TRUE(f.app->db().lock()->dirty.empty());
}

// Refusals other than the cloud being out of reach, and what each leaves.
TEST(UploadTask, RefusalsDropOrForgetWhatWasPending) {
    struct Case {
        const char* name;
        bool delete_board;
        int answer_status;
        const char* answer_body;  // JSON text
        bool board_kept;
        // -1 is the version the kept facts read after the refusal; -2 stands for no facts left at
        // all.
        std::int64_t version_after;  // -2: no facts left
        SyncStatus status;
    };
    const Case cases[] = {
        {"delete of a board already gone", true, 404, R"({"error": "Not found."})", false, -2,
         make_sync_status(SyncState::Synced)},
        {"update of a board gone", false, 404, R"({"error": "Not found."})", false, -2,
         make_sync_status(SyncState::Error, "“Board” was deleted or is no longer shared with you.")},
        {"update refused", false, 422, R"({"error": "Bad board.", "code": "bad_board"})", true, -1,
         make_sync_status(SyncState::Error, "Couldn't save “Board”: Bad board.")},
        {"409 with another code", false, 409, R"({"error": "Taken.", "code": "last_owner"})", true, -1,
         make_sync_status(SyncState::Error, "Couldn't save “Board”: Taken.")},
    };
    // Each case gets its own cloud and fixture, so nothing carries over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCloud cloud;
        SyncFixture f(cloud.origin(), {"tok", {7, "ann@example.com", "Ann", false}, false},
                      with_boards({make_board("b1")}));
        cloud.route([&](const Seen&) -> std::optional<Answer> { return Answer{c.answer_status, json::parse(c.answer_body)}; });
        f.edit("b1", c.delete_board ? json{{"type", "delete_board"}} : add_card("todo", "a"));
        f.runtime->run_all();
        // A refusal is not retried: one request per case.
        EXPECT_EQ(cloud.board_requests().size(), 1u);
        auto db = f.app->db().lock();
        // In every case the refused change leaves the queue instead of waiting for another try.
        EXPECT_TRUE(db->dirty.empty());
        EXPECT_EQ(db->state.index_of("b1").has_value(), c.board_kept);
        auto m = db->meta.find("b1");
        // Folds the missing-facts case into -2 so one comparison covers every case.
        EXPECT_EQ(m == db->meta.end() ? -2 : m->second.version, c.version_after);
        EXPECT_EQ(db->sync, c.status);
    }
}

// A board deleted here while its creation or a conflicting update was on its
// way is deleted in the cloud too and never shows again.
TEST(UploadTask, BoardDeletedWhileItsRequestRanStaysDeleted) {
    for (bool creation : {true, false}) {
        SCOPED_TRACE(creation ? "creation" : "update in conflict");
        Deterministic fixed;
        ScriptedCloud cloud;
        SyncFixture f(cloud.origin(), {"tok", {7, "ann@example.com", "Ann", false}, false},
                      with_boards(creation ? std::vector<Board>{} : std::vector<Board>{make_board("b1")}));
        std::string id = "b1";
        if (creation) {
            ASSERT_TRUE(f.app->dispatch(R"({"action":{"type":"create_board","name":"P","template":false,"org_id":null}})").ok());
            id = f.app->db().lock()->state[0].id;
        } else {
            f.edit(id, add_card("todo", "a"));
        }
        // Both routes delete the board locally while its POST or PUT is still open, then answer;
        // the DELETE that follows is accepted.
        cloud.route([&](const Seen& s) -> std::optional<Answer> {
            if (s.method == "DELETE") return Answer{200, json::object()};
            f.edit(id, json{{"type", "delete_board"}});
            if (creation) return Answer{201, json{{"board", meta_json(id, 1)}}};
            return Answer{409, json{{"code", "conflict"},
                                    {"board", meta_json(id, 5)},
                                    {"data", serialize_board_to_value(make_board(id))}}};
        });
        f.runtime->run_all();

        std::vector<std::string> sent;
        for (const Seen& s : cloud.board_requests()) sent.push_back(s.method);
        // The board's request is followed by exactly one DELETE, and nothing else is sent.
        EXPECT_EQ(sent, (std::vector<std::string>{creation ? "POST" : "PUT", "DELETE"}));
        // Neither the creation reply's facts nor the conflict's copy bring the board back into any
        // View.
        for (const json& view : f.views.views) EXPECT_TRUE(view["state"]["boards"].empty());
        auto db = f.app->db().lock();
        EXPECT_TRUE(db->state.empty());
        EXPECT_TRUE(db->meta.empty());
        EXPECT_TRUE(db->dirty.empty());
    }
}

TEST(UploadTask, PendingEntryWithoutItsBoardIsDroppedUnsent) {
    ScriptedCloud cloud;
    SyncFixture f(cloud.origin(), {"tok", {7, "ann@example.com", "Ann", false}, false},
                  [](Db& db) { db.dirty["gone"].needs_upload = true; });
    // schedule_sync takes the Db that the temporary lock holds for this statement.
    f.app->schedule_sync(*f.app->db().lock());
    f.runtime->run_all();
    EXPECT_TRUE(cloud.board_requests().empty());
    EXPECT_TRUE(f.app->db().lock()->dirty.empty());
    // The only View pushed is the one at the end of the run, and nothing is sent.
    EXPECT_EQ(f.views.count(), 1u);
}

// ---- request keys: a request is applied at most once ----

bool is_key(const std::string& key) { return std::regex_match(key, std::regex("[0-9a-f]{32}")); }

TEST(UploadKeys, ARequestWithoutAnAnswerIsRepeatedWithItsKeyAndItsBytes) {
    ScriptedCloud cloud;
    SyncFixture f(cloud.origin(), {"tok", {7, "ann@example.com", "Ann", false}, false},
                  with_boards({make_board("b1")}));
    int puts = 0;
    cloud.route([&](const Seen& s) -> std::optional<Answer> {
        if (s.method == "DELETE") return Answer{200, json::object()};
        // The POST answers with the id it was sent, the DELETE with an empty object.
        if (s.method == "POST") return Answer{201, json{{"board", meta_json(s.body["id"], 1)}}};
        ++puts;
        if (puts == 1) {
            // The edit made during the first PUT is accepted locally while that request's answer
            // is lost to the 503.
            f.edit("b1", add_card("todo", "2"));  // acknowledged while the answer is lost
            return Answer{503, json{{"error", "busy"}}};
        }
        // puts counts the PUTs, so the repeat gets version 4 and the next PUT version 5.
        return Answer{200, json{{"board", meta_json("b1", 2 + puts)}}};
    });
    f.edit("b1", add_card("todo", "1"));
    f.runtime->run_all();
    ASSERT_TRUE(f.app->dispatch(R"({"action":{"type":"create_board","name":"New","template":false,"org_id":null}})").ok());
    f.runtime->run_all();
    f.edit("b1", json{{"type", "delete_board"}});
    f.runtime->run_all();

    const auto requests = cloud.board_requests();
    // Five requests: the PUT, its repeat, the PUT with both cards, the creation and the delete.
    ASSERT_EQ(requests.size(), 5u);
    for (const Seen& s : requests) EXPECT_TRUE(is_key(s.key)) << s.method << " " << s.target << ": " << s.key;
    EXPECT_EQ(requests[1].key, requests[0].key) << "the repeat of a request without an answer";
    // The repeat carries the board as first sent, without the edit made meanwhile.
    EXPECT_EQ(requests[1].body, requests[0].body) << "sends the very same board and base";
    EXPECT_EQ(requests[0].body["data"]["cards"].size(), 1u);
    EXPECT_EQ(requests[2].body["data"]["cards"].size(), 2u);
    // The next PUT takes the edit and builds on the repeat's version 4.
    EXPECT_EQ(requests[2].body["base_version"], 4);
    std::set<std::string> keys;
    // Starting at index 1 counts the repeated key once, so four distinct keys mean only the repeat
    // reused one.
    for (std::size_t i = 1; i < requests.size(); ++i) keys.insert(requests[i].key);
    EXPECT_EQ(keys.size(), 4u) << "every other request has a key of its own";
    EXPECT_EQ(requests[3].method, "POST");
    EXPECT_EQ(requests[4].method, "DELETE");
    EXPECT_TRUE(f.app->db().lock()->dirty.empty());
}

TEST(UploadKeys, ARequestThatNeverLeftKeepsNoKey) {
    // Nobody listens: the request never left, so its key is not kept, and a
    // board deleted before its creation went out leaves nothing to send.
    SyncFixture f("http://127.0.0.1:1");
    ASSERT_TRUE(f.app->dispatch(R"({"action":{"type":"create_board","name":"Tmp","template":false,"org_id":null}})").ok());
    // The connection fails, so the creation stays pending and the state turns Offline.
    ASSERT_TRUE(f.runtime->run_one());
    const std::string id = f.app->db().lock()->state[0].id;
    EXPECT_EQ(f.app->db().lock()->sync.state, SyncState::Offline);
    // The request never reached a server, so the entry is not marked as sent and keeps no key.
    EXPECT_FALSE(f.app->db().lock()->dirty.at(id).sent);
    f.edit(id, json{{"type", "delete_board"}});
    // Deleting a board whose creation never left removes its entry at once, leaving nothing to
    // send.
    EXPECT_TRUE(f.app->db().lock()->dirty.empty());
}

// The program ends (killed) after sending an update and before its answer.
// The next run repeats the request with its key: the cloud answers a request
// it applied with the outcome it stored, and one it never applied with what
// the request deserves; every change queued here is still there to replay.
TEST(UploadKeys, ARestartRepeatsTheKeyOfTheRequestThatHadNoAnswer) {
    struct Case {
        const char* name;
        bool edit_after_sending;
        bool cloud_applied_it;
        // What the next run sends first: base version and card titles.
        std::int64_t repeat_base;
        std::vector<std::string> repeat_cards;
        // The titles the local board and the cloud's last upload end with.
        std::vector<std::string> final_cards;
    };
    const std::vector<Case> cases = {
        {"nothing queued since, applied", false, true, 3, {"1"}, {"1"}},
        {"nothing queued since, never applied", false, false, 3, {"1"}, {"1"}},
        // With an edit since, the board is no longer what was sent: a base no
        // board has tells the two cases apart.
        {"an edit since, applied", true, true, -1, {"1", "2"}, {"1", "2"}},
        {"an edit since, never applied", true, false, -1, {"1", "2"}, {"theirs", "1", "2"}},
    };
    Board theirs = make_board("b1");
    theirs.cards.push_back(make_card("t1", "todo"));
    theirs.cards.back().title = "theirs";
    theirs.next_number = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCloud cloud;
        // The session must be saved to disk here, since restart reads it back from the data
        // directory.
        auto prepare = [](Db& db) {
            with_boards({make_board("b1")})(db);
            save_session(db);
        };
        SyncFixture f(cloud.origin(), {"tok", {7, "ann@example.com", "Ann", false}, false}, prepare);
        std::string first_key;
        cloud.route([&](const Seen& s) -> std::optional<Answer> {
            first_key = s.key;
            if (c.edit_after_sending) f.edit("b1", add_card("todo", "2"));
            // The 503 stands for the kill: restart follows before any further step, so this answer
            // leaves no trace.
            return Answer{503, json{{"error", "busy"}}};  // the kill: no answer is handled
        });
        f.edit("b1", add_card("todo", "1"));
        // Only this one step runs; the task it reschedules is dropped by the restart along with
        // the old runtime.
        ASSERT_TRUE(f.runtime->run_one());

        f.restart();
        int after = 0;
        // The first request after the restart is the repeat; every later one succeeds at version
        // 10.
        cloud.route([&](const Seen& s) -> std::optional<Answer> {
            if (after++ > 0) return Answer{200, json{{"board", meta_json("b1", 10)}}};
            if (c.cloud_applied_it) return Answer{200, json{{"board", meta_json("b1", 4)}}};
            // A repeat of the unchanged board on base 3 applies cleanly; the one on base -1 gets a
            // conflict with "theirs" at version 5.
            if (s.body["base_version"] == 3) return Answer{200, json{{"board", meta_json("b1", 4)}}};
            return Answer{409, json{{"code", "conflict"},
                                    {"board", meta_json("b1", 5)},
                                    {"data", serialize_board_to_value(theirs)}}};
        });
        // Starts the upload task on the restarted App, which then finds the entry loaded from
        // disk.
        f.app->schedule_sync(*f.app->db().lock());
        f.runtime->run_all();

        const auto requests = cloud.board_requests();
        ASSERT_GE(requests.size(), 2u);
        // requests[0] is the send before the restart, so requests[1] is the repeat.
        const Seen& repeat = requests[1];
        EXPECT_EQ(repeat.key, first_key);
        EXPECT_EQ(repeat.body["base_version"], c.repeat_base);
        auto sent = deserialize_board_from_value(repeat.body["data"]);
        ASSERT_TRUE(sent.ok()) << sent.message();
        EXPECT_EQ(titles(*sent), c.repeat_cards);
        // Only the repeat reuses the first key; anything sent after it has a fresh one.
        for (std::size_t i = 2; i < requests.size(); ++i) EXPECT_NE(requests[i].key, first_key);
        auto db = f.app->db().lock();
        EXPECT_EQ(titles(db->state[0]), c.final_cards);
        EXPECT_TRUE(db->dirty.empty());
        EXPECT_EQ(db->sync, make_sync_status(SyncState::Synced));
        // In the never-applied case with an edit, the conflict's replay gives "theirs", "1", "2",
        // and the last upload must carry exactly those titles.
        if (!requests.empty()) {
            auto last = deserialize_board_from_value(requests.back().body["data"]);
            ASSERT_TRUE(last.ok());
            EXPECT_EQ(titles(*last), c.final_cards) << "the cloud ends with every change once";
        }
    }
}

TEST(UploadKeys, APendingUploadOfAnOlderFileIsUploadedWholeWithANewKey) {
    ScriptedCloud cloud;
    SyncFixture f(cloud.origin(), {"tok", {7, "ann@example.com", "Ann", false}, false},
                  [](Db& db) { save_session(db); });
    const json board = serialize_board_to_value(make_board("b1"));
    ASSERT_TRUE(write_file(f.dir.path / "data" / "cloud-cache.json",
                           json{{"user_id", 7},
                                {"state", {{"boards", {board}}}},
                                {"meta", {{"b1", meta_json("b1", 3)}}},
                                {"dirty", {{{"id", "b1"}, {"create", nullptr}, {"delete", false}}}}}
                               .dump()));
    f.restart();
    {
        auto db = f.app->db().lock();
        const DirtyEntry& entry = db->dirty.at("b1");
        // Loaded as a whole-board upload: nothing to replay, not sent, needs_upload set.
        EXPECT_TRUE(entry.queued.empty());
        EXPECT_FALSE(entry.sent);
        EXPECT_TRUE(entry.needs_upload);
    }
    cloud.route([](const Seen&) -> std::optional<Answer> { return Answer{200, json{{"board", meta_json("b1", 4)}}}; });
    f.app->schedule_sync(*f.app->db().lock());
    f.runtime->run_all();
    const auto requests = cloud.board_requests();
    ASSERT_EQ(requests.size(), 1u);
    // The upload gets a newly made key, and its base comes from the cached version 3.
    EXPECT_TRUE(is_key(requests[0].key));
    EXPECT_EQ(requests[0].body["base_version"], 3);
    EXPECT_TRUE(f.app->db().lock()->dirty.empty());
}

// ---- the boards made before sign-in ----

TEST(ImportLocal, FailuresAreCollectedAndLeaveTheOfferOpen) {
    ScriptedCloud cloud;
    SyncFixture f(cloud.origin(), {"tok", {7, "ann@example.com", "Ann", false}, false}, [](Db& db) {
        // "known" already has facts in the cloud copy, so only l1 and l2 are candidates for
        // upload.
        db.local = {local_board("l1", "First"), local_board("l2", "Second"), local_board("known", "Known")};
        db.meta["known"] = facts("known", 2);
    });
    int posts = 0;
    cloud.route([&](const Seen& s) -> std::optional<Answer> {
        if (s.method != "POST") return std::nullopt;
        ++posts;
        // l1 is refused as taken and resent under a new id, which is accepted; l2 is then refused
        // as a bad board.
        if (posts == 1) return Answer{409, json{{"error", "Taken."}, {"code", "exists"}}};
        if (posts == 2) return Answer{201, json::object()};
        return Answer{422, json{{"error", "Bad board."}, {"code", "bad_board"}}};
    });

    auto answer = f.app->cloud_import_local();

    ASSERT_FALSE(answer.ok());
    // Only the board that finally failed is named, with the cloud's error text.
    EXPECT_EQ(answer.message(), "Some boards couldn't be uploaded: Second: Bad board.");
    auto requests = cloud.board_requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body["id"], "l1");
    // Unlike create_board, an imported board's creation carries no org_id at all.
    EXPECT_FALSE(requests[0].body.contains("org_id"));
    // Builds the expected retry: the first request's data with only the id replaced by the new
    // one.
    EXPECT_EQ(requests[1].body["data"], [&] {
        json again = requests[0].body["data"];
        again["id"] = requests[1].body["id"];
        return again;
    }()) << "the same board under a new id";
    EXPECT_NE(requests[1].body["id"], "l1");
    // The member "You" becomes the signed-in user: id 7 gives "u7", name "Ann", and the card's
    // assignment follows.
    EXPECT_EQ(requests[0].body["data"]["members"][0]["id"], "u7");
    EXPECT_EQ(requests[0].body["data"]["members"][0]["name"], "Ann");
    EXPECT_EQ(requests[0].body["data"]["cards"][0]["member_ids"], json::array({"u7"}));
    EXPECT_EQ(requests[2].body["id"], "l2");
    // With a failure, no flag file is written and the session stays unmarked, so the offer stays
    // open.
    EXPECT_FALSE(std::filesystem::exists(make_imported_flag_path(f.dir.path / "data", 7)));
    auto db = f.app->db().lock();
    EXPECT_FALSE(db->session->imported_local);
    EXPECT_EQ(db->local[0].id, "l1");
    EXPECT_EQ(db->local[0].members[0].name, "You") << "the boards made before sign-in stay as they were";
}

TEST(ImportLocal, NothingToSendStillClosesTheOffer) {
    ScriptedCloud cloud;
    SyncFixture f(cloud.origin(), {"tok", {7, "ann@example.com", "Ann", false}, false}, [](Db& db) {
        db.local = {local_board("known", "Known")};
        db.meta["known"] = facts("known", 2);
    });
    auto answer = f.app->cloud_import_local();
    ASSERT_TRUE(answer.ok()) << answer.message();
    // With nothing to send the call succeeds at once, and its answer reports imported_local as
    // true.
    EXPECT_TRUE(json::parse(*answer)["imported_local"].get<bool>());
    EXPECT_TRUE(cloud.board_requests().empty());
    // The flag file for user 7 is written with the content "1".
    EXPECT_EQ(read_file(make_imported_flag_path(f.dir.path / "data", 7)), "1");
    EXPECT_TRUE(f.app->db().lock()->session->imported_local);
}

TEST(ImportLocal, RefusedWhenSignedOutAndNeverMarksAnotherUser) {
    ScriptedCloud cloud;
    {
        SyncFixture f(cloud.origin(), {"tok", {7, "ann@example.com", "Ann", false}, false},
                      [](Db& db) { db.session.reset(); });
        auto answer = f.app->cloud_import_local();
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.message(), "Sign in first.");
        EXPECT_TRUE(cloud.board_requests().empty());
    }
    SyncFixture f(cloud.origin(), {"tok", {7, "ann@example.com", "Ann", false}, false},
                  [](Db& db) { db.local = {local_board("l1", "First")}; });
    cloud.route([&](const Seen& s) -> std::optional<Answer> {
        if (s.method != "POST") return std::nullopt;
        // Ann's session is replaced by Bo's while her import's POST is still open.
        auto db = f.app->db().lock();  // Ann signs out and Bo signs in meanwhile
        reset_cloud_state(*db);
        db->session = Session{"bo", {8, "bo@example.com", "Bo", false}, false};
        return Answer{201, json::object()};
    });
    (void)f.app->cloud_import_local();
    // The flag is written for user 7, whose import this was, while Bo's session stays unmarked.
    EXPECT_TRUE(std::filesystem::exists(make_imported_flag_path(f.dir.path / "data", 7)));
    EXPECT_FALSE(f.app->db().lock()->session->imported_local);
}

}  // namespace
}  // namespace tv::testing
