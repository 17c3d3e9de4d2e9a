// The real tavrello-headless program and its data folder under kill -9, a full
// disk and a read-only folder: what each next start shows.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "main/files.hpp"
#include "main/headless_process.hpp"
#include "support/temp_dir.hpp"

namespace tv::testing {
namespace {

// No cloud answers here: every upload waits, offline.
constexpr const char* kNoCloud = "http://127.0.0.1:1";
// Journal lines stay unfolded until the program stops or is killed, however
// slowly the test runs.
const std::vector<std::string> kNoFold = {"TAVRELLO_COMPACT_QUIET_MS=3600000"};

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The journal files a start replays ("cloud-cache.journal-<n>", not kept aside).
std::vector<std::string> journals_in(const fs::path& dir) {
    std::vector<std::string> found;
    for (const std::string& name : names_in(dir))
        if (name.starts_with("cloud-cache.journal-") && name.find('.', 12) == std::string::npos) found.push_back(name);
    return found;
}

std::vector<std::string> board_names(const json& view) {
    std::vector<std::string> names;
    for (const json& board : view["state"]["boards"]) names.push_back(board["name"]);
    return names;
}

class HeadlessFiles : public ::testing::Test {
protected:
    TempDir root_;
    fs::path data_ = root_.path / "data";

    // Signed in as user 7 (token in the clear, as an older version wrote it)
    // with two boards synced at version 3.
    void seed() {
        fs::create_directories(data_);
        ASSERT_TRUE(write_file(data_ / "session.json",
                               R"({"token":"t","user":{"id":7,"email":"ann@example.org","name":"Ann"}})"));
        auto board = [](const char* id, const char* name) {
            return std::string(R"({"id":")") + id + R"(","name":")" + name +
                   R"(","key":"B","color":"c","lists":[{"id":"todo","name":"To do"}]})";
        };
        auto meta = [](const char* id, const char* name) {
            return std::string("\"") + id + R"(":{"id":")" + id + R"(","name":")" + name +
                   R"(","scope":"private","role":"owner","version":3})";
        };
        ASSERT_TRUE(write_file(data_ / "cloud-cache.json",
                               R"({"user_id":7,"state":{"boards":[)" + board("b", "Board") + "," +
                                   board("c", "Old") + R"(]},"meta":{)" + meta("b", "Board") + "," +
                                   meta("c", "Old") + "}}"));
    }
    // The run's first edit: its backup is made at once, with a compaction;
    // waits for the backup.
    void first_edit(HeadlessProcess& app) {
        ok(app.dispatch("b", json{{"type", "add_card"}, {"list_id", "todo"}, {"title", "first"}}));
        for (int i = 0; i < 1000; ++i) {
            if (fs::exists(data_ / "backups") && !names_in(data_ / "backups").empty()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no backup";
    }
    static json ok(const json& reply) {
        EXPECT_TRUE(reply.contains("ok")) << reply.dump();
        return reply.contains("ok") ? reply["ok"] : json();
    }
};

// Offline, an edit and a deletion are journaled and the program is killed.
// The cache file is then lost; the next run saves other state. The run after
// must show that state, not the old journal replayed over it.
TEST_F(HeadlessFiles, AnOldJournalIsNeverReplayedOverNewerState) {
    seed();
    {
        HeadlessProcess app(root_.path, kNoCloud, kNoFold);
        first_edit(app);
        ok(app.dispatch("b", json{{"type", "rename_board"}, {"name", "STALE"}}));
        ok(app.dispatch("c", json{{"type", "delete_board"}}));
        ASSERT_FALSE(journals_in(data_).empty());
        app.kill();
    }
    fs::remove(data_ / "cloud-cache.json");
    {
        HeadlessProcess app(root_.path, kNoCloud, kNoFold);
        EXPECT_EQ(board_names(ok(app.call("get_view"))), std::vector<std::string>{});
        ok(app.call("dispatch", json{{"boardId", nullptr},
                                     {"action", {{"type", "create_board"}, {"name", "Road"}, {"template", false}}}}));
        ASSERT_TRUE(app.stop());
    }
    HeadlessProcess app(root_.path, kNoCloud, kNoFold);
    const json view = ok(app.call("get_view"));
    EXPECT_EQ(board_names(view), std::vector<std::string>{"Road"});
    ASSERT_TRUE(app.stop());
    const json file = json::parse(*read_file(data_ / "cloud-cache.json"));
    EXPECT_EQ(file["dirty"].size(), 1u) << "only Road's creation is pending: " << file["dirty"];
    bool kept = false;
    for (const std::string& name : names_in(data_))
        kept = kept || (name.starts_with("cloud-cache.journal-") && name.find(".stale-") != std::string::npos);
    EXPECT_TRUE(kept) << "kept aside, not deleted: " << ::testing::PrintToString(names_in(data_));
}

// A run that only replays the journal left by a killed one still leaves the
// file as it showed it, in one piece.
TEST_F(HeadlessFiles, ACleanExitLeavesTheFileAsShown) {
    seed();
    {
        HeadlessProcess app(root_.path, kNoCloud, kNoFold);
        first_edit(app);
        ok(app.dispatch("b", json{{"type", "add_card"}, {"list_id", "todo"}, {"title", "kept"}}));
        ASSERT_FALSE(journals_in(data_).empty());
        app.kill();
    }
    HeadlessProcess app(root_.path, kNoCloud, kNoFold);
    const json view = ok(app.call("get_view"));
    ASSERT_EQ(view["state"]["boards"][0]["cards"].size(), 2u);
    ASSERT_TRUE(app.stop());
    const json file = json::parse(*read_file(data_ / "cloud-cache.json"));
    EXPECT_EQ(file["state"], view["state"]);
    // The View gives a board's name once, in the board: its facts are the file's but the name.
    json facts = file["meta"];
    for (auto& [id, meta] : facts.items()) {
        ASSERT_TRUE(meta.contains("name")) << id;
        meta.erase("name");
    }
    EXPECT_EQ(facts, view["meta"]);
    EXPECT_EQ(journals_in(data_), std::vector<std::string>{}) << "the next start reads one file";
}

// A cache file of the user's that does not read is moved aside as the
// program starts, and the View says where (as the sync status too) until the
// user dismisses it; another user's file is moved aside by the first
// accepted edit, with nothing to tell. Neither is ever overwritten, and the
// program says so on stderr.
TEST_F(HeadlessFiles, AFileThatIsNotTheUsersIsMovedAsideAndAnUnreadableOneIsTold) {
    const struct {
        const char* name;
        std::string text;
        const char* aside;
        bool told;
    } cases[] = {
        {"unreadable", "{\"user_id\":7,\"state\":", "cloud-cache.json.unreadable-", true},
        {"another user's", R"({"user_id":8,"state":{"boards":[]},"meta":{}})", "cloud-cache.json.other-user-", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const fs::path data = root.path / "data";
        fs::create_directories(data);
        ASSERT_TRUE(write_file(data / "session.json", R"({"token":"t","user":{"id":7,"email":"e","name":"Ann"}})"));
        ASSERT_TRUE(write_file(data / "cloud-cache.json", c.text));
        HeadlessProcess app(root.path, kNoCloud);
        const auto moved_file = [&]() -> std::optional<fs::path> {
            for (const std::string& name : names_in(data))
                if (name.starts_with(c.aside)) return data / name;
            return std::nullopt;
        };
        const json view = ok(app.call("get_view"));
        if (c.told) {
            ASSERT_TRUE(moved_file()) << "set aside as the program starts";
            EXPECT_EQ(view["set_aside"], (json{{{"path", moved_file()->string()}, {"kind", "cloud_cache"},
                                                {"unsent", "unknown"}}}));
            EXPECT_EQ(view["sync"]["state"], "synced") << "the notice is its own, not a sync status";
            const json dismissed = ok(app.call("dismiss_set_aside"));
            EXPECT_EQ(dismissed["set_aside"], json::array());
        } else {
            EXPECT_EQ(read_file(data / "cloud-cache.json"), c.text) << "starting changes no file";
            EXPECT_EQ(view["set_aside"], json::array());
        }
        ok(app.call("dispatch", json{{"boardId", nullptr},
                                     {"action", {{"type", "create_board"}, {"name", "Mine"}, {"template", false}}}}));
        EXPECT_EQ(ok(app.call("get_view"))["set_aside"], json::array());
        ASSERT_TRUE(app.stop());
        const auto moved = moved_file();
        ASSERT_TRUE(moved) << ::testing::PrintToString(names_in(data));
        EXPECT_EQ(read_file(*moved), c.text);
        EXPECT_NE(app.errors().find(moved->filename().string()), std::string::npos) << app.errors();
        EXPECT_EQ(json::parse(*read_file(data / "cloud-cache.json"))["user_id"], 7);
    }
}

// The notice of files set aside outlives the run that set them aside: each
// start names every one not dismissed, with what it held (a cache file whose
// pending uploads still read, a list of boards made before sign-in that does
// not read and stays as it is), and a dismissal holds at the next start. The
// files stay where they are.
TEST_F(HeadlessFiles, TheSetAsideNoticeLastsUntilDismissedAcrossStarts) {
    fs::create_directories(data_);
    ASSERT_TRUE(write_file(data_ / "session.json", R"({"token":"t","user":{"id":7,"email":"e","name":"Ann"}})"));
    const std::string cache = R"({"user_id":7,"state":{"boards":[{"id":}]},"meta":{},"orgs":[],)"
                              R"("dirty": [{"id":"b","create":0,"delete":false,"queued":[]}]})";
    const std::string local = "{\"boards\": [";
    ASSERT_TRUE(write_file(data_ / "cloud-cache.json", cache));
    ASSERT_TRUE(write_file(data_ / "tavrello.json", local));
    std::string aside;
    const auto expected = [&] {
        return json{{{"path", (data_ / "tavrello.json").string()}, {"kind", "local_boards"}, {"unsent", "unknown"}},
                    {{"path", (data_ / aside).string()}, {"kind", "cloud_cache"}, {"unsent", "some"}}};
    };
    {
        HeadlessProcess app(root_.path, kNoCloud);
        const json view = ok(app.call("get_view"));
        for (const std::string& name : names_in(data_))
            if (name.starts_with("cloud-cache.json.unreadable-")) aside = name;
        ASSERT_FALSE(aside.empty()) << ::testing::PrintToString(names_in(data_));
        EXPECT_EQ(view["set_aside"], expected());
        ASSERT_TRUE(app.stop());
    }
    {
        HeadlessProcess app(root_.path, kNoCloud);
        EXPECT_EQ(ok(app.call("get_view"))["set_aside"], expected()) << "told again: never dismissed";
        EXPECT_EQ(ok(app.call("dismiss_set_aside"))["set_aside"], json::array());
        ASSERT_TRUE(app.stop());
    }
    HeadlessProcess app(root_.path, kNoCloud);
    EXPECT_EQ(ok(app.call("get_view"))["set_aside"], json::array()) << "the dismissal is remembered";
    ASSERT_TRUE(app.stop());
    EXPECT_EQ(read_file(data_ / aside), cache) << "a dismissal leaves the files as they are";
    EXPECT_EQ(read_file(data_ / "tavrello.json"), local);
}

// The data folder on a small file system of its own that a test can fill up
// or make read-only; skipped where mounting is not allowed.
class SmallDisk : public HeadlessFiles {
protected:
    void SetUp() override {
        fs::create_directories(data_);
        if (::mount("tavrello-test", data_.c_str(), "tmpfs", 0, "size=512k,mode=0700") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) ::umount2(data_.c_str(), MNT_DETACH);
    }
    // Fills the file system up to its last byte.
    void fill() {
        UniqueFd fd(::open((data_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        ASSERT_TRUE(fd.valid());
        const std::string chunk(4096, 'x');
        while (::write(fd.get(), chunk.data(), chunk.size()) > 0) {
        }
        while (::write(fd.get(), chunk.data(), 1) > 0) {
        }
    }
    void set_read_only(bool read_only) {
        ASSERT_EQ(::mount("tavrello-test", data_.c_str(), "tmpfs", MS_REMOUNT | (read_only ? MS_RDONLY : 0),
                          "size=512k,mode=0700"),
                  0)
            << std::strerror(errno);
    }
    bool mounted_ = false;
};

// Each edit is answered as accepted and stays shown; while the disk refuses,
// the status says the changes are not saved, and the first save that goes
// through carries them all.
TEST_F(SmallDisk, EditsTheDiskRefusesAreReportedAndSavedByTheNextSave) {
    const struct {
        const char* name;
        std::function<void()> refuse, allow;
        const char* reason;
    } cases[] = {
        {"full", [this] { fill(); }, [this] { fs::remove(data_ / "filler"); }, "No space left on device"},
        {"read-only", [this] { set_read_only(true); }, [this] { set_read_only(false); }, "Read-only file system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : names_in(data_)) fs::remove_all(data_ / name);
        seed();
        c.refuse();  // before the start: a folder cannot turn read-only under open files
        HeadlessProcess app(root_.path, kNoCloud, kNoFold);
        json view;
        for (const char* title : {"one", "two"})
            view = ok(app.dispatch("b", json{{"type", "add_card"}, {"list_id", "todo"}, {"title", title}}));
        EXPECT_EQ(view["state"]["boards"][0]["cards"].size(), 2u);
        EXPECT_EQ(view["sync"]["state"], "error");
        const std::string message = view["sync"]["message"];
        EXPECT_EQ(message.rfind("Couldn't save your changes on this computer: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;

        c.allow();
        view = ok(app.dispatch("b", json{{"type", "add_card"}, {"list_id", "todo"}, {"title", "three"}}));
        EXPECT_NE(view["sync"]["state"], "error") << view["sync"];
        app.kill();

        HeadlessProcess restarted(root_.path, kNoCloud);
        const json after = ok(restarted.call("get_view"));
        std::vector<std::string> titles;
        for (const json& card : after["state"]["boards"][0]["cards"]) titles.push_back(card["title"]);
        EXPECT_EQ(titles, (std::vector<std::string>{"one", "two", "three"}));
    }
}

}  // namespace
}  // namespace tv::testing
