// The state, its files and the local commands end to end, through the real
// tavrello-headless program on a seeded data directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include <sys/wait.h>

#include "main/files.hpp"
#include "support/fake_cloud.hpp"

namespace tv {
namespace {

using nlohmann::json;

// Each test gets a fresh temporary root holding the data folder, the request and reply files and
// the config folder, and a run starts the real program once on a whole batch of requests.
class Headless : public ::testing::Test {
protected:
    fs::path root_;
    fs::path dir_;
    std::vector<std::string> raw_;  // each reply's line as written

    // mkdtemp fills in the XXXXXX in place and creates the folder, so the pattern must be a
    // writable string; the folder name is unique for each test.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavrello-headless-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        dir_ = root_ / "data";
        fs::create_directories(dir_);
    }
    // Removing the whole root also removes the config folder, so no sealing key carries over into
    // the next test.
    void TearDown() override { fs::remove_all(root_); }

    void seed(const std::string& name, const std::string& text) {
        ASSERT_TRUE(write_file(dir_ / name, text));
    }
    // An empty cache argument writes an empty cache owned by the same user id as the session, so
    // the program treats the cache file as this user's own.
    void sign_in(std::int64_t user_id = 7, const std::string& cache = "") {
        seed("session.json", R"({"token":"t","user":{"id":)" + std::to_string(user_id) +
                                 R"(,"email":"ann@example.org","name":"Ann"}})");
        seed("cloud-cache.json", cache.empty() ? R"({"user_id":)" + std::to_string(user_id) +
                                                     R"(,"state":{"boards":[]},"meta":{}})"
                                               : cache);
    }

    // Runs the program on the requests (one command a line: [cmd, args]) and
    // answers each request's reply, in order of the requests.
    std::string origin_ = "http://127.0.0.1:1";

    // Each request's id is its index in `commands`, and a command given without args gets an empty
    // object. Replies are placed by id, so the output order doesn't matter. A request that gets no
    // reply stays null, and output lines without an id are skipped.
    std::vector<json> run(const std::vector<json>& commands) {
        std::ofstream in(root_ / "in.jsonl");
        for (std::size_t i = 0; i < commands.size(); ++i)
            in << json{{"id", i}, {"cmd", commands[i][0]}, {"args", commands[i].size() > 1 ? commands[i][1] : json::object()}}.dump() << "\n";
        in.close();
        // The origin, the data folder and XDG_CONFIG_HOME all point into this test's root. The
        // program reads stdin to its end and then exits, so a batch always finishes.
        const std::string cmd = "TAVRELLO_CLOUD_ORIGIN='" + origin_ + "' TAVRELLO_DATA_DIR='" + dir_.string() + "' XDG_CONFIG_HOME='" +
                                (root_ / "config").string() + "' '" TAVRELLO_HEADLESS "' < '" +
                                (root_ / "in.jsonl").string() + "' > '" + (root_ / "out.jsonl").string() + "'";
        // Any nonzero exit status, such as a refused start, fails the test here, but the replies
        // that were written are still returned.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        std::vector<json> replies(commands.size());
        // raw_ is reset so that ok_text only ever sees lines from this run.
        raw_.assign(commands.size(), "");
        std::ifstream out(root_ / "out.jsonl");
        for (std::string line; std::getline(out, line);) {
            json reply = json::parse(line);
            if (!reply.contains("id")) continue;
            replies[reply["id"].get<std::size_t>()] = reply;
            raw_[reply["id"].get<std::size_t>()] = line;
        }
        return replies;
    }
    // A nullopt board is sent as JSON null, and the result is the [cmd, args] pair that run()
    // expects.
    static json dispatch(std::optional<std::string> board, json action) {
        json args = {{"action", action}};
        args["boardId"] = board ? json(*board) : json(nullptr);
        return json::array({"dispatch", args});
    }
    // The answer text of reply `i` exactly as written.
    std::string ok_text(std::size_t i) {
        // Takes everything after `"ok":` and drops the final character, which assumes "ok" is the
        // reply's last key. For example, `{"id":9,"ok":{"a":1}}` gives `{"a":1}`. A reply with no
        // "ok" key gives an empty string.
        const std::size_t at = raw_[i].find("\"ok\":");
        return at == std::string::npos ? "" : raw_[i].substr(at + 5, raw_[i].size() - at - 6);
    }
    // An absent file reads as "<missing>", so comparing it with real contents fails instead of
    // matching an empty file.
    std::string file(const std::string& name) { return read_file(dir_ / name).value_or("<missing>"); }
};

// There is no session file, so the board in tavrello.json is only counted in local_boards and
// never shown. The first reply is compared byte for byte, so the key order of the view is part of
// what is checked.
TEST_F(Headless, SignedOutStart) {
    seed("tavrello.json", R"({"boards":[{"id":"l1","name":"Local","key":"L","color":"indigo"}]})");
    auto r = run({{"get_view"}, dispatch("b", {{"type", "rename_board"}, {"name", "x"}}), {"tick"},
                  {"cloud_skip_import"}});
    EXPECT_EQ(raw_[0],
              R"({"id":0,"ok":{"user":null,"state":{"boards":[]},"meta":{},"orgs":[],"sync":{"state":"synced","message":null},)"
              R"("set_aside":[],"local_boards":1,"imported_local":false,"invite_count":0,"notification_count":0}})");
    EXPECT_EQ(r[1]["err"], "Sign in first.");
    EXPECT_TRUE(r[2]["ok"].is_null());
    EXPECT_EQ(r[3]["ok"]["imported_local"], false);
    EXPECT_FALSE(fs::exists(dir_ / "session.json"));
}

TEST_F(Headless, UnreadableFilesCountAsAbsentAndStayAsTheyAre) {
    // The leading byte-order mark makes tavrello.json unreadable, so it counts as zero local
    // boards.
    seed("tavrello.json", "\xef\xbb\xbf{\"boards\":[]}");
    seed("session.json", R"({"token":"t","user":{"id":7,"email":"e","name":"n"}})");
    const std::string other = R"({"user_id":8,"state":{"boards":[{"id":"b","name":"B","key":"B","color":"c"}]},"meta":{}})";
    // This cache belongs to user 8 while the session is user 7, so its board is not shown, and a
    // run that only reads leaves the file as it was.
    seed("cloud-cache.json", other);
    auto r = run({{"get_view"}});
    EXPECT_EQ(r[0]["ok"]["user"]["id"], 7);
    EXPECT_EQ(r[0]["ok"]["state"]["boards"].size(), 0u);
    EXPECT_EQ(r[0]["ok"]["local_boards"], 0);
    EXPECT_EQ(file("cloud-cache.json"), other);
}

// Org 12 is one the user is a member of and org 13 one the user administers; org 99 is not in the
// cached list at all. The board id given with the second create is ignored.
TEST_F(Headless, CreateBoardFacts) {
    sign_in(7, R"({"user_id":7,"state":{"boards":[]},"meta":{},"orgs":[{"id":12,"name":"Acme","role":"member"},{"id":13,"name":"Beta","role":"admin"}]})");
    auto r = run({dispatch(std::nullopt, {{"type", "create_board"}, {"name", "In org"}, {"template", false}, {"org_id", 12}}),
                  dispatch("ignored", {{"type", "create_board"}, {"name", "Admin"}, {"template", false}, {"org_id", 13}}),
                  dispatch(std::nullopt, {{"type", "create_board"}, {"name", "Elsewhere"}, {"template", false}, {"org_id", 99}}),
                  dispatch(std::nullopt, {{"type", "create_board"}, {"name", "Mine"}, {"template", true}})});
    // The state lists boards in the order they were created, so index i matches the i-th dispatch
    // above.
    const json& view = r[3]["ok"];
    ASSERT_EQ(view["state"]["boards"].size(), 4u) << r[3].dump();
    auto facts = [&](std::size_t i) { return view["meta"][view["state"]["boards"][i]["id"].get<std::string>()]; };
    EXPECT_EQ(facts(0)["scope"], "org");
    EXPECT_EQ(facts(0)["org_name"], "Acme");
    EXPECT_EQ(facts(0)["role"], "editor");
    EXPECT_EQ(facts(0)["owner_name"], nullptr);
    EXPECT_EQ(facts(0)["version"], 0);
    EXPECT_EQ(facts(0)["updated_at"], "");
    EXPECT_EQ(facts(1)["role"], "owner");
    EXPECT_EQ(facts(2)["org_name"], nullptr);
    EXPECT_EQ(facts(2)["role"], "owner");
    EXPECT_EQ(facts(3)["scope"], "private");
    EXPECT_EQ(facts(3)["org_id"], nullptr);
    EXPECT_EQ(facts(3)["owner_name"], "Ann");
    // The sample member "You" became the user.
    EXPECT_EQ(view["state"]["boards"][3]["members"][0]["id"], "u7");

    // Pending creations survive a restart as creations, with or without organisation.
    json cache = json::parse(file("cloud-cache.json"));
    // Each pending entry maps a board id to its `create` value: the organisation's id for a board
    // created in an org, and 0 for a private one.
    std::map<std::string, json> creates;
    for (auto& d : cache["dirty"]) creates[d["id"]] = d["create"];
    EXPECT_EQ(creates[view["state"]["boards"][0]["id"]], 12);
    EXPECT_EQ(creates[view["state"]["boards"][3]["id"]], 0);
}

TEST_F(Headless, DispatchRefusalsInOrder) {
    sign_in(7, R"({"user_id":7,"state":{"boards":[{"id":"v","name":"V","key":"V","color":"c"},{"id":"e","name":"E","key":"E","color":"c"}]},)"
               R"("meta":{"v":{"id":"v","name":"V","scope":"private","role":"viewer","version":3},)"
               R"("e":{"id":"e","name":"E","scope":"private","role":"editor","version":3}}})");
    // Snapshots the file before any refusal. A separate run captures the exact view text so it can
    // be compared with the view after the batch.
    const std::string before = file("cloud-cache.json");
    run({{"get_view"}});
    const std::string view_before = ok_text(0);
    // Each refusal tests one check: a missing board id, view-only access, deletion by a non-owner
    // (editor or viewer), an unknown board, an unknown list, an unknown action type, and a board
    // id of the wrong JSON type.
    auto r = run({
        dispatch(std::nullopt, {{"type", "rename_board"}, {"name", "x"}}),
        dispatch("v", {{"type", "rename_board"}, {"name", "x"}}),
        dispatch(std::nullopt, {{"type", "delete_board"}}),
        dispatch("e", {{"type", "delete_board"}}),
        dispatch("v", {{"type", "delete_board"}}),
        dispatch("nope", {{"type", "rename_board"}, {"name", "x"}}),
        dispatch("e", {{"type", "add_card"}, {"list_id", "missing"}, {"title", "t"}}),
        dispatch("e", {{"type", "bogus"}}),
        {"dispatch", {{"boardId", 5}, {"action", {{"type", "rename_board"}, {"name", "x"}}}}},
        {"get_view"},
    });
    EXPECT_EQ(r[0]["err"], "Board id required.");
    EXPECT_EQ(r[1]["err"], "You have view-only access to this board.");
    EXPECT_EQ(r[2]["err"], "Board id required.");
    EXPECT_EQ(r[3]["err"], "Only the board's owner can delete it. You can leave it from Share instead.");
    EXPECT_EQ(r[4]["err"], "Only the board's owner can delete it. You can leave it from Share instead.");
    EXPECT_EQ(r[5]["err"], "board not found");
    EXPECT_EQ(r[6]["err"], "list not found");
    EXPECT_TRUE(r[7]["err"].get<std::string>().starts_with(
        "invalid args `action` for command `dispatch`: unknown variant `bogus`, expected one of"));
    EXPECT_EQ(r[8]["err"], "invalid args `boardId` for command `dispatch`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(file("cloud-cache.json"), before) << "failed edits write nothing";
    EXPECT_EQ(ok_text(9), view_before) << "and change nothing";
    // No edit was accepted, so no backup folder is ever created.
    EXPECT_FALSE(fs::exists(dir_ / "backups"));
}

TEST_F(Headless, DeletingABoardNotYetCreatedLeavesNothingToSend) {
    sign_in();
    // Runs twice, so the delete works on the state the first run saved to disk.
    auto created = run({dispatch(std::nullopt, {{"type", "create_board"}, {"name", "Tmp"}, {"template", false}})});
    const std::string id = created[0]["ok"]["state"]["boards"][0]["id"];
    auto r = run({dispatch(id, {{"type", "delete_board"}})});
    EXPECT_EQ(r[0]["ok"]["state"]["boards"].size(), 0u);
    json cache = json::parse(file("cloud-cache.json"));
    // The board never reached the cloud, so deleting it removes its pending creation instead of
    // queuing a deletion.
    EXPECT_EQ(cache["dirty"], json::array());
    EXPECT_EQ(cache["meta"], json::object());
}

TEST_F(Headless, TickSweepsEditableBoardsOnly) {
    // A due date in 2000 is already past, so each card is overdue at the first tick.
    const std::string card = R"({"id":"c","number":1,"list_id":"l","title":"T","due_date":"2000-01-01T00:00:00.000Z","created_at":"2000-01-01T00:00:00.000Z"})";
    auto board = [&](const std::string& id) {
        return R"({"id":")" + id + R"(","name":"B","key":"B","color":"c","lists":[{"id":"l","name":"L"}],"cards":[)" + card + "]}";
    };
    // Board "o" has no meta entry, while "v" is read-only for this user.
    sign_in(7, R"({"user_id":7,"state":{"boards":[)" + board("v") + "," + board("o") +
                   R"(]},"meta":{"v":{"id":"v","name":"V","scope":"private","role":"viewer","version":1}}})");
    auto r = run({{"tick"}, {"tick"}});
    const json& boards = r[0]["ok"]["state"]["boards"];
    ASSERT_EQ(boards.size(), 2u) << r[0].dump();
    EXPECT_EQ(boards[0]["cards"][0]["overdue_fired"], false) << "a viewer's board is never swept";
    EXPECT_EQ(boards[1]["cards"][0]["overdue_fired"], true);
    // Once every overdue card is marked, a tick with nothing to change replies null.
    EXPECT_TRUE(r[1]["ok"].is_null()) << "nothing left to sweep";
    // Only the swept board becomes pending for upload; the viewer's board stays clean.
    json cache = json::parse(file("cloud-cache.json"));
    ASSERT_EQ(cache["dirty"].size(), 1u);
    EXPECT_EQ(cache["dirty"][0]["id"], "o");
}

TEST_F(Headless, SkipImportWritesTheFlagAndProtectsTheToken) {
    sign_in(42);
    auto r = run({{"cloud_skip_import"}});
    EXPECT_EQ(r[0]["ok"]["imported_local"], true);
    EXPECT_EQ(file("imported-42.flag"), "1");
    const json session = json::parse(file("session.json"));
    EXPECT_NE(session["token"], "t") << "the token is written sealed";
    EXPECT_EQ(session["imported_local"], true);
    auto again = run({{"get_view"}});
    EXPECT_EQ(again[0]["ok"]["user"]["id"], 42) << "the sealed token reads back";

    // Without the config folder the sealed token no longer reads, so the program starts signed
    // out.
    fs::remove_all(root_ / "config");  // the key is lost
    auto lost = run({{"get_view"}});
    EXPECT_EQ(lost[0]["ok"]["user"], nullptr);
}

// Two programs on one folder would overwrite each other's saves: the second
// is refused with its reason and touches nothing; the first goes on.
TEST_F(Headless, ASecondProgramOnAFolderInUseIsRefused) {
    sign_in();
    // The same environment prefix is used for both programs, so they share one data folder and one
    // config folder.
    const std::string env = "TAVRELLO_CLOUD_ORIGIN='" + origin_ + "' TAVRELLO_DATA_DIR='" + dir_.string() +
                            "' XDG_CONFIG_HOME='" + (root_ / "config").string() + "' ";
    const fs::path first_out = root_ / "first.jsonl";
    // popen with "w" keeps the first program's stdin open as a pipe, so it keeps running and
    // holding the folder until pclose.
    FILE* first = ::popen((env + "'" TAVRELLO_HEADLESS "' > '" + first_out.string() + "'").c_str(), "w");
    ASSERT_NE(first, nullptr);
    // Flushing after each line makes the request reach the program at once instead of waiting in
    // the stdio buffer.
    auto send = [&](const json& request) {
        const std::string line = request.dump() + "\n";
        ASSERT_EQ(std::fwrite(line.data(), 1, line.size(), first), line.size());
        ASSERT_EQ(std::fflush(first), 0);
    };
    auto first_lines = [&] {
        std::ifstream in(first_out);
        std::vector<json> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        return lines;
    };
    send(json{{"id", 1}, {"cmd", "get_view"}});
    // Polls for up to about ten seconds for the first reply. This makes sure the first program has
    // started and holds the folder before the second one starts.
    for (int i = 0; i < 1000 && first_lines().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(first_lines().empty()) << "the first program never answered";
    const std::string cache_before = file("cloud-cache.json");

    // `[1]` takes only the args object from the [cmd, args] pair.
    const json second_request = {
        {"id", 0}, {"cmd", "dispatch"}, {"args", dispatch(std::nullopt, {{"type", "create_board"}, {"name", "Second"}, {"template", false}})[1]}};
    std::ofstream(root_ / "in.jsonl") << second_request.dump() << "\n";
    const int status = std::system((env + "'" TAVRELLO_HEADLESS "' < '" + (root_ / "in.jsonl").string() + "' > '" +
                                    (root_ / "out.jsonl").string() + "' 2> '" + (root_ / "err.txt").string() + "'")
                                       .c_str());
    // The second program must exit with status 1 after writing this one line on stderr. It must
    // answer no request and leave the cache as it was.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string err = read_file(root_ / "err.txt").value_or("");
    EXPECT_EQ(err, "tavrello-headless: the data folder " + dir_.string() +
                       " is in use by another Tavrello program; close it first\n");
    EXPECT_EQ(read_file(root_ / "out.jsonl").value_or("?"), "") << "no request of the second is answered";
    EXPECT_EQ(file("cloud-cache.json"), cache_before);

    send(json{{"id", 2},
              {"cmd", "dispatch"},
              {"args", dispatch(std::nullopt, {{"type", "create_board"}, {"name", "First"}, {"template", false}})[1]}});
    // pclose closes the first program's stdin, so the program finishes and its exit status must be
    // 0.
    EXPECT_EQ(::pclose(first), 0);
    const auto lines = first_lines();
    ASSERT_FALSE(lines.empty());
    json last_answer;
    // The reply with id 2 is picked out by id, because the output file also holds the first reply
    // and may hold lines without an id.
    for (const json& line : lines)
        if (line.contains("id") && line["id"] == 2) last_answer = line;
    ASSERT_TRUE(last_answer.contains("ok")) << last_answer.dump();
    EXPECT_EQ(last_answer["ok"]["state"]["boards"][0]["name"], "First");
    EXPECT_NE(file("cloud-cache.json").find("\"First\""), std::string::npos);
}

// The first batch runs signed out. A path outside what is allowed, such as "me", is refused before
// the sign-in check, while an empty method only fails at sign-in.
TEST_F(Headless, PassThrough) {
    auto call = [](json method, json path, json body = nullptr) {
        return json::array({"api_call", {{"method", method}, {"path", path}, {"body", body}}});
    };
    auto out = run({call("GET", "me"), call("GET", "notifications"), call("", "orgs")});
    EXPECT_EQ(out[0]["err"], "Not allowed.");
    EXPECT_EQ(out[1]["err"], "Sign in first.");
    EXPECT_EQ(out[2]["err"], "Sign in first.");

    testing::FakeCloud cloud;
    // Later runs use the fake cloud's origin instead of the dead port.
    origin_ = cloud.origin();
    sign_in();
    cloud.answer(401, R"({"error":"Session expired.","code":"unauthorized"})");
    // A lowercase "get" is sent as GET. An empty method, a path with "..", and an integer method
    // are each refused before any request leaves the program.
    auto r = run({call("get", "notifications"), call("", "orgs"), call("GET", "orgs/../me"),
                  call(5, "orgs"), {"get_view"}});
    EXPECT_EQ(r[0]["err"], "Session expired.");
    EXPECT_EQ(cloud.last().method, "GET") << "the only call that reached the cloud";
    EXPECT_EQ(cloud.last().get_header_value("Authorization"), "Bearer t");
    EXPECT_EQ(r[1]["err"], "Bad method.");
    EXPECT_EQ(r[2]["err"], "Not allowed.");
    EXPECT_EQ(r[3]["err"], "invalid args `method` for command `api_call`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(r[4]["ok"]["user"]["id"], 7) << "a refused pass-through signs nobody out";

    // The fake answers the next call with this reply.
    cloud.answer(200, R"({"id":3,"name":"Acme"})");
    // Cloud commands run side by side: one call a run keeps the order known.
    auto created = run({call("post", "orgs", {{"name", "Acme"}})});
    EXPECT_EQ(created[0]["ok"], (json{{"id", 3}, {"name", "Acme"}}));
    EXPECT_EQ(cloud.last().body, R"({"name":"Acme"})");
    (void)run({call("DELETE", "orgs/3")});
    EXPECT_EQ(cloud.last().method, "DELETE");
    EXPECT_TRUE(cloud.last().body.empty()) << "a null body sends none";
}

}  // namespace
}  // namespace tv
