// A backup taken while boards are being written.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "harness.hpp"
#include "server/storage/backup.hpp"
#include "support/temp_dir.hpp"

namespace tv::server::testing {
namespace {

// The rows of a one-column query.
std::set<std::string> column(const std::filesystem::path& db_file, const char* query) {
    std::set<std::string> rows;
    sqlite3* db = nullptr;
    // The database is opened read-only because the copy is only inspected. If opening or preparing
    // fails, the set comes back empty, and every expectation that uses it then fails.
    if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, query, -1, &stmt, nullptr) == SQLITE_OK)
            while (sqlite3_step(stmt) == SQLITE_ROW) rows.emplace(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        // sqlite3_finalize and sqlite3_close are harmless no-ops on a null handle, so both run
        // whatever failed above.
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

// Three writers keep creating boards while the backup runs. The copy must pass SQLite's integrity
// check, hold every board acknowledged before it started, carry the one background image together
// with its file, have no write-ahead log beside it, and start a service.
TEST(ServerBackup, ACopyTakenDuringWritesIsWholeAndHoldsEveryAcknowledgedWrite) {
    TV_SQLITE_ONLY();
    TestService s;
    auto ann = s.signup("ann");
    s.create_board(ann, "pictured");
    ASSERT_EQ(s.call("POST", "/api/boards/pictured/background", json{{"image", small_png_base64()}}, ann.token).status,
              200);

    std::mutex mutex;
    std::set<std::string> acknowledged;
    // stop ends the writers, and written counts acknowledged creations so the main thread can wait
    // on progress without taking the mutex.
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; !stop; ++i) {
                const std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
                auto r = s.call("POST", "/api/boards", json{{"id", id}, {"data", board_data(id, "Board " + id)}}, ann.token);
                // A refused creation is not recorded, and the loop moves on to the next id.
                if (r.status != 201) continue;
                std::lock_guard lock(mutex);
                acknowledged.insert(id);
                ++written;
            }
        });
    while (written < 20) std::this_thread::yield();
    std::set<std::string> before;
    {
        std::lock_guard lock(mutex);
        before = acknowledged;
    }
    tv::testing::TempDir dir;
    // The copy goes into a folder that does not exist yet inside the temporary directory.
    const auto copied = backup_data(s.dir(), dir.path / "copy");
    const int at_end = written;
    while (written < at_end + 20) std::this_thread::yield();  // writers kept going
    stop = true;
    for (auto& t : writers) t.join();
    ASSERT_TRUE(copied.ok()) << copied.message();

    const auto copy = dir.path / "copy" / "tavrello-cloud.sqlite3";
    EXPECT_EQ(column(copy, "PRAGMA integrity_check"), std::set<std::string>{"ok"});
    const auto boards = column(copy, "SELECT id FROM boards");
    for (const auto& id : before) EXPECT_TRUE(boards.contains(id)) << id;
    EXPECT_LT(boards.size(), acknowledged.size() + 1) << "a state of the database, not more";
    const auto images = column(copy, "SELECT background FROM boards WHERE background IS NOT NULL");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir.path / "copy" / "media" / "bg" / *images.begin()));
    // With no -wal file beside it, the copied database stands on its own.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "copy" / "tavrello-cloud.sqlite3-wal"));

    // The copy is a data folder a service starts on.
    TestService restored([&](Config& c) { c.data_dir = dir.path / "copy"; });
    auto in = restored.call("POST", "/api/auth/login", json{{"email", ann.email}, {"password", "correct horse"}});
    ASSERT_EQ(in.status, 200);
    EXPECT_EQ(restored.call("GET", "/api/boards/pictured", std::nullopt, in.body["token"].get<std::string>()).status, 200);

    EXPECT_FALSE(backup_data(s.dir(), dir.path / "copy").ok()) << "never into a folder that holds something";
}

// backup_data's third argument runs between copying the database and copying the images; there it
// replaces the background, and the first image file must survive until the backup ends. Once the
// backup is over, the next replacement removes both the second image and the first, which was kept
// waiting.
TEST(ServerBackup, AnImageReplacedWhileABackupRunsIsKeptForItUntilItEnds) {
    TV_SQLITE_ONLY();
    TestService s;
    auto ann = s.signup("ann");
    s.create_board(ann, "pictured");
    auto set_image = [&] {
        auto r = s.call("POST", "/api/boards/pictured/background", json{{"image", small_png_base64()}}, ann.token);
        EXPECT_EQ(r.status, 200) << r.raw;
        const std::string url = r.body["url"];
        // The stored file's name is the last segment of the answer's URL.
        return url.substr(url.rfind('/') + 1);
    };
    const std::string first = set_image();
    const auto media = s.dir() / "media" / "bg";
    std::string second;
    tv::testing::TempDir dir;
    // Between the copy of the database (which names the first image) and
    // the copy of the images, the board takes another.
    const auto copied = backup_data(s.dir(), dir.path / "copy", [&] {
        second = set_image();
        EXPECT_TRUE(std::filesystem::exists(media / first)) << "removed while the backup runs";
    });
    ASSERT_TRUE(copied.ok()) << copied.message();
    EXPECT_TRUE(std::filesystem::exists(dir.path / "copy" / "media" / "bg" / first));
    // The copied database still names only the first image.
    EXPECT_EQ(column(dir.path / "copy" / "tavrello-cloud.sqlite3", "SELECT background FROM boards"),
              std::set<std::string>{first});
    // Once it ended, the next removal takes the waiting one along.
    const std::string third = set_image();
    EXPECT_FALSE(std::filesystem::exists(media / first));
    EXPECT_FALSE(std::filesystem::exists(media / second));
    EXPECT_TRUE(std::filesystem::exists(media / third));
}

}  // namespace
}  // namespace tv::server::testing
