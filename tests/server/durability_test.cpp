// What the service acknowledges is on disk first: each flush it makes is
// recorded through the sync seam (private_files.hpp), and the tests hold the
// order of flushes and commits to what a power cut needs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "harness.hpp"
#include "server/storage/private_files.hpp"
#include "server/storage/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace tv::server::testing {
namespace {

// Records every flush while it lives; `also` runs at each, on its thread.
class SyncLog {
public:
    explicit SyncLog(std::function<void(const SyncEvent&)> also = {}) {
        set_sync_observer([this, also = std::move(also)](const SyncEvent& e) {
            if (also) also(e);
            std::lock_guard lock(mutex_);
            events_.push_back(e);
        });
    }
    ~SyncLog() { set_sync_observer(nullptr); }
    SyncLog(const SyncLog&) = delete;
    SyncLog& operator=(const SyncLog&) = delete;

    std::vector<SyncEvent> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

private:
    std::mutex mutex_;
    std::vector<SyncEvent> events_;
};

std::string describe(const std::vector<SyncEvent>& events) {
    std::string out;
    for (const auto& e : events)
        out += std::string(e.kind == SyncKind::File ? "file " : "folder ") + e.path.filename().string() + "; ";
    return out;
}

TEST(ServerDurability, AnAcknowledgedWriteHasItsLogFlushed) {
    TV_SQLITE_ONLY();
    TestService s;
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    SyncLog log;
    const struct {
        const char* what;
        std::function<int()> write;
    } writes[] = {
        {"an update", [&] {
             return s.call("PUT", "/api/boards/b1", json{{"base_version", 1}, {"data", board_data("b1", "Two")}},
                           ann.token).status;
         }},
        {"an organisation", [&] { return s.call("POST", "/api/orgs", json{{"name", "Org"}}, ann.token).status; }},
        {"a sign-out", [&] { return s.call("POST", "/api/auth/logout", std::nullopt, ann.token).status; }},
    };
    for (const auto& w : writes) {
        ASSERT_EQ(w.write() / 100, 2) << w.what;
        const auto events = log.take();
        const bool flushed = std::any_of(events.begin(), events.end(), [&](const SyncEvent& e) {
            return e.kind == SyncKind::File && e.path == s.dir() / "tavrello-cloud.sqlite3-wal";
        });
        EXPECT_TRUE(flushed) << w.what << ": " << describe(events);
    }
}

TEST(ServerDurability, AnImageIsOnDiskUnderItsNameBeforeTheRowNamingItCommits) {
    TV_SQLITE_ONLY();
    TestService s;
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    // At the flush of the image's folder, the board must not name it yet.
    std::vector<std::int64_t> named_at_folder_flush;
    SyncLog log([&](const SyncEvent& e) {
        if (e.kind == SyncKind::Folder && e.path.filename() == "bg")
            named_at_folder_flush.push_back(
                s.query_integer("SELECT COUNT(*) FROM boards WHERE background IS NOT NULL"));
    });
    auto r = s.call("POST", "/api/boards/b1/background", json{{"image", small_png_base64()}}, ann.token);
    ASSERT_EQ(r.status, 200) << r.raw;
    const std::string name = r.body["url"].get<std::string>().substr(r.body["url"].get<std::string>().rfind('/') + 1);
    const auto events = log.take();
    // The image's bytes, then its name, then the commit naming it.
    ASSERT_EQ(events.size(), 3u) << describe(events);
    EXPECT_EQ(events[0].kind, SyncKind::File);
    EXPECT_EQ(events[0].path, s.dir() / "media" / "bg" / (name + ".part"));
    EXPECT_EQ(events[1].kind, SyncKind::Folder);
    EXPECT_EQ(events[1].path, s.dir() / "media" / "bg");
    EXPECT_EQ(events[2].path, s.dir() / "tavrello-cloud.sqlite3-wal");
    EXPECT_EQ(named_at_folder_flush, std::vector<std::int64_t>{0});
}

// Commits that end together share a flush, but only one that began after
// they were written: a commit that ends while another's flush runs waits for
// a flush of its own, whoever makes it.
TEST(ServerDurability, ACommitEndingDuringAFlushWaitsForAFlushOfItsOwn) {
    TV_SQLITE_ONLY();
    tv::testing::TempDir dir;
    const auto file = dir.path / "db.sqlite3";
    auto opened = sql::SqlitePool::open(file, std::uintmax_t{64} << 20);
    ASSERT_TRUE(opened.ok()) << opened.message();
    auto& pool = **opened;
    run_sql(file, "CREATE TABLE scratch (x INTEGER)");
    // The first flush of the log is held (after its fsync, before the pool
    // counts what it covered) until the test lets it go.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> flushed;  // whose commit each flush of the log was for
    std::string writing;
    bool release = false;
    SyncLog log([&](const SyncEvent& e) {
        if (e.path.filename() != "db.sqlite3-wal") return;
        std::unique_lock lock(mutex);
        flushed.push_back(writing);
        changed.notify_all();
        if (flushed.size() == 1) changed.wait(lock, [&] { return release; });
    });
    auto write = [&](const std::string& who) {
        auto lease = pool.acquire();
        if (!lease.ok()) return false;
        auto tx = sql::WriteTransaction::begin(*lease);
        if (!tx.ok() || !(*lease)->exec("INSERT INTO scratch VALUES (1)").ok()) return false;
        {
            std::lock_guard lock(mutex);
            writing = who;
        }
        return tx->commit().ok();
    };
    const std::uint64_t before = pool.commits();
    auto first = std::async(std::launch::async, write, "first");
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return flushed.size() == 1; });
    }
    auto second = std::async(std::launch::async, write, "second");
    // The second commit is written and counted while the first flush is held.
    while (pool.commits() < before + 2 &&
           second.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout) {
    }
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "done before any flush after its commit";
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    std::lock_guard lock(mutex);
    EXPECT_EQ(flushed, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace tv::server::testing
