// Power cuts at every step of the durable writes: before each system call a
// write makes, and once it returned, the folder as the crash model says a
// power cut would leave it (unsynced bytes dropped or torn, unsynced names
// undone) must read as the state before the write or the state after it, and
// after it returned, as the state after it.
#include <gtest/gtest.h>

#include <cerrno>

#include "main/cache_store.hpp"
#include "support/crash_model.hpp"
#include "main/app.hpp"
#include "main/db.hpp"
#include "support/builders.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"

namespace tv::testing {
namespace {

using namespace std::chrono_literals;

// The names in a folder but the journal's lock, which stays with the folder.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "cloud-cache.lock") names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PowerCut, AWholeFileWriteLeavesTheOldFileOrTheNewOne) {
    TempDir dir;
    const fs::path file = dir.path / "session.json";
    ASSERT_TRUE(write_file(file, "old"));
    CrashModel model(dir.path);
    const auto crashes = crash_at_every_step(model, [&] { ASSERT_TRUE(write_file_atomic(file, "new content")); });
    for (const Crash& crash : crashes) {
        SCOPED_TRACE(crash.step);
        const auto bytes = read_file(crash.folder->path / "session.json");
        if (returned(crash))
            EXPECT_EQ(bytes, "new content");
        else
            EXPECT_TRUE(bytes == "old" || bytes == "new content") << bytes.value_or("(none)");
    }
}

Board named(std::string id, std::string name) {
    Board b = make_board(std::move(id));
    b.name = std::move(name);
    return b;
}

CacheContent with_board(const CacheContent& base, std::size_t i, Board board) {
    CacheContent next = base;
    next.boards.replace(i, std::move(board));
    return next;
}

std::string text_of(const std::optional<CacheContent>& c) {
    if (!c) return "(nothing)";
    std::string text;
    write_cache_text(*c, text);
    return text;
}

// The cache file through its whole life: the first whole write, journal
// lines, a compaction, a new journal file, a compaction while saves go on
// (its carried line, which removes a board and adds one), a line on the
// compacted file that edits a board the carried line gave, compactions whose
// file has the bytes the current one has (lines that undid their own change),
// alone and while a save goes on that edits a board those lines gave, and a
// whole write that replaces the journal.
TEST(PowerCut, EveryStepOfTheCacheFilesSavesAndCompactionsLosesNothingSaved) {
    TempDir dir;
    CacheStore store(dir.path);
    CacheContent first;
    first.user_id = 7;
    first.boards = BoardSet({named("a", "A"), named("b", "B")});
    const CacheContent second = with_board(first, 0, named("a", "A2"));
    const CacheContent third = with_board(second, 1, named("b", "B3"));
    const CacheContent fourth = with_board(third, 0, named("a", "A4"));
    CacheContent fifth = with_board(fourth, 1, named("b", "B5"));
    fifth.orgs = {Org{12, "Acme", "member", 2}};
    fifth.boards.erase_id("a");
    fifth.boards.push_back(named("c", "C"));
    const CacheContent sixth = with_board(fifth, 1, named("c", "C6"));
    const CacheContent undone = with_board(sixth, 1, named("c", "Undone"));
    const CacheContent meanwhile = with_board(sixth, 1, named("c", "C7"));
    CacheContent seventh = meanwhile;
    seventh.boards.push_back(named("c", "Twin"));  // ids not unique: written whole

    std::optional<CacheContent> before;  // what the disk holds before each step
    std::optional<CacheStore::Compaction> compaction;
    const auto begin_with_a_save = [&](const CacheContent& saved) {
        compaction = store.begin_compaction();
        ASSERT_TRUE(compaction);
        ASSERT_TRUE(store.save(saved));
    };
    const auto finish = [&] {
        std::string buffer;
        const Result<void> written = CacheStore::write_compaction(*compaction, buffer);
        ASSERT_TRUE(store.finish_compaction(*compaction, written));
    };
    struct Step {
        const char* name;
        std::function<void()> write;
        std::optional<CacheContent> after;
        bool leaves_one_file = false;
    };
    const std::vector<Step> steps = {
        {"first save", [&] { ASSERT_TRUE(store.save(first)); }, first, true},
        {"a line in a new journal", [&] { ASSERT_TRUE(store.save(second)); }, second},
        {"a second line", [&] { ASSERT_TRUE(store.save(third)); }, third},
        {"a compaction", [&] { ASSERT_TRUE(store.compact()); }, third, true},
        {"a line after it", [&] { ASSERT_TRUE(store.save(fourth)); }, fourth},
        {"a compaction begun, a save meanwhile", [&] { begin_with_a_save(fifth); }, fifth},
        {"the compaction written and finished", finish, fifth},
        {"a line on the compacted file", [&] { ASSERT_TRUE(store.save(sixth)); }, sixth},
        {"a compaction of that line", [&] { ASSERT_TRUE(store.compact()); }, sixth, true},
        {"a line that changes a board", [&] { ASSERT_TRUE(store.save(undone)); }, undone},
        {"a line that changes it back", [&] { ASSERT_TRUE(store.save(sixth)); }, sixth},
        {"a compaction whose file equals the current one", [&] { ASSERT_TRUE(store.compact()); }, sixth, true},
        {"a line on it, numbered afresh", [&] { ASSERT_TRUE(store.save(undone)); }, undone},
        {"a line that changes that back", [&] { ASSERT_TRUE(store.save(sixth)); }, sixth},
        {"a compaction whose file equals the current one begun, a save meanwhile",
         [&] { begin_with_a_save(meanwhile); }, meanwhile},
        {"that compaction written and finished", finish, meanwhile},
        {"a compaction after it", [&] { ASSERT_TRUE(store.compact()); }, meanwhile, true},
        {"a whole write over the journal", [&] { ASSERT_TRUE(store.save(seventh)); }, seventh, true},
        {"a line, then signed out",
         [&] {
             ASSERT_TRUE(store.save(with_board(seventh, 0, named("b", "B8"))));
             store.remove();
         },
         std::nullopt},
    };
    CrashModel model(dir.path);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const auto crashes = crash_at_every_step(model, step.write);
        for (const Crash& crash : crashes) {
            SCOPED_TRACE(crash.step);
            CacheStore restarted(crash.folder->path);
            auto read = restarted.load(7);
            const std::string loaded = text_of(read);
            if (returned(crash)) {
                EXPECT_EQ(loaded, text_of(step.after));
                if (step.leaves_one_file) {
                    EXPECT_EQ(names_in(crash.folder->path), std::vector<std::string>{"cloud-cache.json"});
                }
                if (!step.after) {
                    EXPECT_TRUE(names_in(crash.folder->path).empty());
                }
            } else if (step.after) {
                EXPECT_TRUE(loaded == text_of(before) || loaded == text_of(step.after)) << loaded;
            }
            // A crash leaves nothing to set aside: a torn line is the last of
            // its journal, and journals the file holds are removed. (A
            // temporary file may stay: the next write of it overwrites it.)
            ASSERT_TRUE(restarted.save(read.value_or(first)));
            for (const std::string& name : names_in(crash.folder->path))
                EXPECT_TRUE(name == "cloud-cache.json" || name == "cloud-cache.lock" ||
                            name == "cloud-cache.json.tmp" || name == "cloud-cache.json.compact" ||
                            (name.starts_with("cloud-cache.journal-") && name.find('.', 12) == std::string::npos))
                    << name;
        }
        before = step.after;
    }
    // The live folder itself, cut at the end, reads the same.
    model.crash(CrashModel::Tail::Torn);
    EXPECT_FALSE(CacheStore(dir.path).load(7));
}

// A cache file that does not read is moved aside by the next save, and stays
// moved once that returned, even when the new file's write then failed: at
// every step it is under one of its two names, and after, under the new one.
TEST(PowerCut, AFileMovedAsideStaysMovedWhenTheWriteAfterItFails) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path / "cloud-cache.json", "not json"));
    CacheStore store(dir.path);
    ASSERT_FALSE(store.load(7));
    CacheContent content;
    content.user_id = 7;
    content.boards = BoardSet({named("a", "A")});
    CrashModel model(dir.path);
    const auto disk_full = [](FileCall call, const fs::path& path) {
        return call == FileCall::Write && path.filename() == "cloud-cache.json.tmp" ? ENOSPC : 0;
    };
    for (const Crash& crash : crash_at_every_step(model, [&] { EXPECT_FALSE(store.save(content)); }, disk_full)) {
        SCOPED_TRACE(crash.step);
        std::vector<std::string> holding;
        for (const std::string& name : names_in(crash.folder->path))
            if (read_file(crash.folder->path / name) == "not json") holding.push_back(name);
        ASSERT_EQ(holding.size(), 1u);
        if (returned(crash)) {
            EXPECT_TRUE(holding[0].starts_with("cloud-cache.json.unreadable-")) << holding[0];
        }
    }
}

TEST(PowerCut, TheSessionFileHoldsTheLastSessionSavedAndSigningOutStays) {
    TempDir dir, keys;
    Db db(dir.path, TokenVault(keys.path));
    db.session = Session{"token-1", User{7, "ann@example.com", "Ann", false}, false};
    save_session(db);  // the key is made outside the model
    CrashModel model(dir.path);
    auto user_after = [&](const fs::path& folder) -> std::string {
        auto read = setup_db(folder, keys.path);
        if (!read || !read->session) return "(signed out)";
        return read->session->user.name + " " + read->session->token;
    };
    struct Step {
        const char* name;
        std::optional<Session> session;
        std::string before, after;
    };
    const Step steps[] = {
        {"renamed", Session{"token-2", User{7, "ann@example.com", "Annie", false}, true}, "Ann token-1",
         "Annie token-2"},
        {"signed out", std::nullopt, "Annie token-2", "(signed out)"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        db.session = step.session;
        for (const Crash& crash : crash_at_every_step(model, [&] { save_session(db); })) {
            SCOPED_TRACE(crash.step);
            const std::string found = user_after(crash.folder->path);
            if (returned(crash))
                EXPECT_EQ(found, step.after);
            else
                EXPECT_TRUE(found == step.before || found == step.after) << found;
        }
    }
}

// A backup is a whole copy or none: at every step every copy in the folder is
// one of the copies made, never fewer than before, and once the step is done
// the new copy is there with the oldest pruned.
TEST(PowerCut, BackupsAreWholeCopiesAndTheNewOneStaysOnceTaken) {
    Deterministic fixed{"2024-05-01T09:30:00.000Z"};
    ::setenv("TZ", "UTC", 1), ::tzset();
    struct Case {
        const char* name;
        std::size_t present;  // copies there before; none: no backups folder yet
    };
    for (const Case test : {Case{"the first backup", 0}, Case{"pruned to twenty", 20}}) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        for (std::size_t i = 0; i < test.present; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "cloud-20230101-0000%02zu.json", i);
            ASSERT_TRUE(make_directories(dir.path / "backups"));
            ASSERT_TRUE(write_file(dir.path / "backups" / name, "old"));
        }
        CrashModel model(dir.path);
        CacheBackups backups;
        const std::string copy = std::string(4096, 'n');
        for (const Crash& crash : crash_at_every_step(model, [&] { backups.take(dir.path, copy); })) {
            SCOPED_TRACE(crash.step);
            const fs::path folder = crash.folder->path / "backups";
            std::vector<std::string> names;
            if (fs::exists(folder)) names = names_in(folder);
            for (const std::string& name : names) {
                const auto bytes = read_file(folder / name);
                EXPECT_TRUE(bytes == "old" || bytes == copy) << name;
            }
            if (returned(crash)) {
                ASSERT_EQ(names.size(), std::min<std::size_t>(test.present + 1, CacheBackups::kKeep));
                EXPECT_EQ(names.back(), "cloud-20240501-093000.json");
            } else {
                EXPECT_GE(names.size(), test.present);
            }
        }
    }
}

}  // namespace
}  // namespace tv::testing
