// The cache file and its journal: what a save leaves on disk, what a later
// start reads back, and what crashes at each step leave behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include "main/cache_store.hpp"
#include "support/builders.hpp"
#include "support/temp_dir.hpp"

namespace tv {
namespace {

using testing::make_board;
using testing::TempDir;

Board named(std::string id, std::string name) {
    Board b = make_board(std::move(id));
    b.name = std::move(name);
    return b;
}

CacheContent content(std::vector<Board> boards, std::int64_t user_id = 7) {
    CacheContent c;
    c.user_id = user_id;
    c.boards = BoardSet(std::move(boards));
    return c;
}

// `base` with board `i` replaced, the other boards shared with it.
CacheContent with_board(const CacheContent& base, std::size_t i, Board board) {
    CacheContent next = base;
    next.boards.replace(i, std::move(board));
    return next;
}

void expect_same(const CacheContent& got, const CacheContent& want) {
    EXPECT_EQ(got.user_id, want.user_id);
    EXPECT_TRUE(got.boards == want.boards);
    EXPECT_EQ(got.meta, want.meta);
    EXPECT_EQ(got.orgs, want.orgs);
    EXPECT_EQ(got.dirty, want.dirty);
}

class CacheStoreTest : public ::testing::Test {
protected:
    TempDir dir_;
    fs::path file_ = dir_.path / "cloud-cache.json";

    std::vector<std::string> journals() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path))
            if (entry.path().filename().string().starts_with("cloud-cache.journal-"))
                names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::optional<CacheContent> load(std::int64_t user_id = 7) { return CacheStore(dir_.path).load(user_id); }
    static std::string whole_text(const CacheContent& c) {
        std::string text;
        write_cache_text(c, text);
        return text;
    }
};

TEST_F(CacheStoreTest, SavesAfterTheFirstAppendLinesThatAStartReplays) {
    CacheStore store(dir_.path);
    const CacheContent first = content({named("a", "A"), named("b", "B")});
    store.save(first);
    EXPECT_EQ(read_file(file_), whole_text(first));
    EXPECT_TRUE(journals().empty());

    // One board changed, one added, one removed, the order changed, and the
    // rest of the state changed.
    CacheContent second = with_board(first, 1, named("b", "B2"));
    second.boards.push_back(named("c", "C"));
    second.boards.erase_id("a");
    second.boards.stable_sort([](const Board& x, const Board& y) { return x.id > y.id; });
    second.meta["b"] = BoardMeta{"b", "B2", "private", {}, {}, "Ann", "owner", 3, "", {}};
    second.orgs = {Org{12, "Acme", "member", 2}};
    second.dirty = {DirtyBoard{"c", kCreateWithoutOrg, false, {}, std::nullopt}};
    store.save(second);
    const CacheContent third = with_board(second, 0, named("c", "C3"));
    store.save(third);

    EXPECT_EQ(read_file(file_), whole_text(first)) << "the file is not rewritten";
    EXPECT_EQ(journals(), std::vector<std::string>{"cloud-cache.journal-1"});
    auto loaded = load();
    ASSERT_TRUE(loaded);
    expect_same(*loaded, third);

    store.compact();
    EXPECT_EQ(read_file(file_), whole_text(third));
    EXPECT_TRUE(journals().empty());
    EXPECT_EQ(store.journal_bytes(), 0u);
}

TEST_F(CacheStoreTest, ACrashBetweenTheRenameAndTheJournalsRemovalRepeatsNothing) {
    CacheStore store(dir_.path);
    const CacheContent first = content({named("a", "A"), named("b", "B")});
    store.save(first);
    const CacheContent second = with_board(first, 0, named("a", "A2"));
    store.save(second);
    auto compaction = store.begin_compaction();
    ASSERT_TRUE(compaction);
    // Saves go on while the whole file is written: "a" leaves, "c" comes.
    CacheContent third = second;
    third.boards.erase_id("a");
    third.boards.push_back(named("c", "C"));
    store.save(third);
    std::string buffer;
    ASSERT_TRUE(CacheStore::write_compaction(*compaction, buffer));
    ASSERT_TRUE(replace_file(dir_.path / "cloud-cache.json.compact", file_));
    // ... and the process dies before the covered journal goes.
    EXPECT_EQ(journals(), (std::vector<std::string>{"cloud-cache.journal-1", "cloud-cache.journal-2"}));

    auto loaded = load();
    ASSERT_TRUE(loaded);
    expect_same(*loaded, third);
}

TEST_F(CacheStoreTest, ATornLastLineIsSkippedAndLaterJournalsStillCount) {
    const CacheContent first = content({named("a", "A")});
    const CacheContent second = with_board(first, 0, named("a", "A2"));
    {
        CacheStore store(dir_.path);
        store.save(first);
        store.save(second);
        store.save(with_board(second, 0, named("a", "A3")));
    }
    // Power fails while the last line is written.
    const fs::path journal = dir_.path / "cloud-cache.journal-1";
    fs::resize_file(journal, fs::file_size(journal) - 5);

    CacheStore restarted(dir_.path);
    auto loaded = restarted.load(7);
    ASSERT_TRUE(loaded);
    expect_same(*loaded, second);

    const CacheContent fourth = with_board(*loaded, 0, named("a", "A4"));
    restarted.save(fourth);
    EXPECT_EQ(journals(), (std::vector<std::string>{"cloud-cache.journal-1", "cloud-cache.journal-2"}));
    auto again = load();
    ASSERT_TRUE(again);
    expect_same(*again, fourth);
}

TEST_F(CacheStoreTest, WritesTheWholeFileWhenALineCannotStandAlone) {
    struct Case {
        const char* name;
        std::function<CacheContent(const CacheContent&)> next;
        bool other_process_journals = false;
    };
    const std::vector<Case> cases = {
        {"two boards share an id",
         [](const CacheContent& c) {
             CacheContent n = c;
             n.boards.push_back(named("a", "Again"));
             return n;
         }},
        {"another user", [](const CacheContent&) { return content({named("z", "Z")}, 8); }},
        {"another process journals", [](const CacheContent& c) { return with_board(c, 0, named("a", "A2")); }, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        UniqueFd other;
        if (test.other_process_journals) {
            other = UniqueFd(::open((dir.path / "cloud-cache.lock").c_str(), O_RDWR | O_CREAT, 0600));
            ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
        }
        CacheStore store(dir.path);
        const CacheContent first = content({named("a", "A"), named("b", "B")});
        store.save(first);
        const CacheContent next = test.next(first);
        store.save(next);
        EXPECT_EQ(read_file(dir.path / "cloud-cache.json"), whole_text(next));
        EXPECT_FALSE(fs::exists(dir.path / "cloud-cache.journal-1"));
    }
}

TEST_F(CacheStoreTest, AWholeWriteDropsTheJournal) {
    CacheStore store(dir_.path);
    const CacheContent first = content({named("a", "A")});
    store.save(first);
    store.save(with_board(first, 0, named("a", "A2")));
    ASSERT_EQ(journals().size(), 1u);
    CacheContent duplicated = first;
    duplicated.boards.push_back(named("a", "A again"));
    store.save(duplicated);
    EXPECT_TRUE(journals().empty());
    auto loaded = load();
    ASSERT_TRUE(loaded);
    expect_same(*loaded, duplicated);
}

TEST_F(CacheStoreTest, ASignOutDuringACompactionLeavesNoFileBehind) {
    CacheStore store(dir_.path);
    const CacheContent first = content({named("a", "A")});
    store.save(first);
    store.save(with_board(first, 0, named("a", "A2")));
    auto compaction = store.begin_compaction();
    ASSERT_TRUE(compaction);
    store.remove();
    std::string buffer;
    const Result<void> written = CacheStore::write_compaction(*compaction, buffer);
    store.finish_compaction(*compaction, written);
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_FALSE(fs::exists(dir_.path / "cloud-cache.json.compact"));
    EXPECT_TRUE(journals().empty());
}

TEST_F(CacheStoreTest, AnotherUsersFileAndJournalAreLeftAsTheyAre) {
    {
        CacheStore store(dir_.path);
        const CacheContent first = content({named("a", "A")}, 8);
        store.save(first);
        store.save(with_board(first, 0, named("a", "A2")));
    }
    const auto file_before = read_file(file_);
    const auto journal_before = read_file(dir_.path / "cloud-cache.journal-1");
    EXPECT_FALSE(load(7));
    EXPECT_EQ(read_file(file_), file_before);
    EXPECT_EQ(read_file(dir_.path / "cloud-cache.journal-1"), journal_before);
}

}  // namespace
}  // namespace tv
