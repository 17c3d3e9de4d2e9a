// The cache file and its journal: what a save leaves on disk, what a later
// start reads back, and what crashes at each step leave behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "main/cache_store.hpp"
#include "main/set_aside.hpp"
#include "support/builders.hpp"
#include "support/fakes.hpp"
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
        for (const auto& entry : fs::directory_iterator(dir_.path)) {
            const std::string name = entry.path().filename();
            // Journals kept aside have a dot after the number.
            if (name.starts_with("cloud-cache.journal-") && name.find('.', 12) == std::string::npos)
                names.push_back(name);
        }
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
    ASSERT_TRUE(store.save(first));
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
    ASSERT_TRUE(store.save(second));
    const CacheContent third = with_board(second, 0, named("c", "C3"));
    ASSERT_TRUE(store.save(third));

    EXPECT_EQ(read_file(file_), whole_text(first)) << "the file is not rewritten";
    EXPECT_EQ(journals(), std::vector<std::string>{"cloud-cache.journal-1"});
    auto loaded = load();
    ASSERT_TRUE(loaded);
    expect_same(*loaded, third);

    ASSERT_TRUE(store.compact());
    EXPECT_EQ(read_file(file_), whole_text(third));
    EXPECT_TRUE(journals().empty());
    EXPECT_EQ(store.journal_bytes(), 0u);
}

// Signed in, an edit is journaled and the process dies. What happens to the
// cache file before the next start must never bring that line back.
TEST_F(CacheStoreTest, AJournalAppliesOnlyToTheFileItExtends) {
    const CacheContent road = content({named("r", "Road")});
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> meanwhile;
        std::vector<std::string> kept_aside;
    };
    const std::vector<Case> cases = {
        {"the file is lost", [](const fs::path& file) { fs::remove(file); }, {"cloud-cache.journal-1.stale-"}},
        {"the file is replaced by the user's copy from elsewhere",
         [&](const fs::path& file) { ASSERT_TRUE(write_file(file, whole_text(content({named("a", "Copy")})))); },
         {"cloud-cache.journal-1.stale-"}},
        {"another user's file comes",
         [&](const fs::path& file) { ASSERT_TRUE(write_file(file, whole_text(content({named("z", "Z")}, 8)))); },
         {"cloud-cache.journal-1.stale-", "cloud-cache.json.other-user-"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        const fs::path file = dir.path / "cloud-cache.json";
        {
            CacheStore store(dir.path);
            const CacheContent first = content({named("a", "A"), named("b", "B")});
            ASSERT_TRUE(store.save(first));
            CacheContent stale = with_board(first, 0, named("a", "STALE"));
            stale.boards.erase_id("b");  // an old deletion
            ASSERT_TRUE(store.save(stale));
        }
        ASSERT_TRUE(fs::exists(dir.path / "cloud-cache.journal-1"));
        test.meanwhile(file);
        {
            CacheStore store(dir.path);
            auto loaded = store.load(7);
            if (loaded) {
                EXPECT_EQ(loaded->boards[0].name, "Copy") << "the line is not applied";
            }
            ASSERT_TRUE(store.save(road));  // the cloud's copy
        }
        auto loaded = CacheStore(dir.path).load(7);
        ASSERT_TRUE(loaded);
        expect_same(*loaded, road);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        std::vector<std::string> prefixes;
        for (const std::string& name : names)
            if (name != "cloud-cache.json" && name != "cloud-cache.lock") prefixes.push_back(name.substr(0, name.rfind('-', name.rfind('-') - 1) + 1));
        EXPECT_EQ(prefixes, test.kept_aside) << "kept aside, never deleted";
    }
}

TEST_F(CacheStoreTest, ADamagedLineIsSkippedAloneAndItsJournalKeptAside) {
    const CacheContent first = content({named("a", "A"), named("b", "B")});
    const CacheContent second = with_board(first, 0, named("a", "A2"));
    const CacheContent third = with_board(second, 1, named("b", "B3"));
    CacheContent fourth = with_board(third, 0, named("a", "A4"));
    fourth.orgs = {Org{12, "Acme", "member", 2}};
    {
        CacheStore store(dir_.path);
        for (const CacheContent* c : std::initializer_list<const CacheContent*>{&first, &second, &third, &fourth})
            ASSERT_TRUE(store.save(*c));
    }
    // A bad sector in the middle line.
    const fs::path journal = dir_.path / "cloud-cache.journal-1";
    std::string lines = *read_file(journal);
    const std::size_t second_line = lines.find('\n') + 1;
    lines.replace(second_line + 10, 20, std::string(20, '\0'));
    ASSERT_TRUE(write_file(journal, lines));

    CacheStore restarted(dir_.path);
    auto loaded = restarted.load(7);
    ASSERT_TRUE(loaded);
    // Only the damaged line's own change is gone; the later one applies.
    expect_same(*loaded, with_board(fourth, 1, named("b", "B")));
    EXPECT_EQ(read_file(journal), lines) << "reading changes no file";
    EXPECT_TRUE(restarted.holds_unread());

    const CacheContent fifth = with_board(*loaded, 1, named("b", "B5"));
    ASSERT_TRUE(restarted.save(fifth));
    EXPECT_EQ(read_file(file_), whole_text(fifth));
    EXPECT_TRUE(journals().empty());
    std::optional<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(dir_.path))
        if (entry.path().filename().string().starts_with("cloud-cache.journal-1.damaged-")) kept = entry.path();
    ASSERT_TRUE(kept);
    EXPECT_EQ(read_file(*kept), lines) << "the damaged journal is kept aside as it was";
    EXPECT_EQ(restarted.take_set_aside(), std::vector<fs::path>{*kept}) << "and named for the user, once";
    EXPECT_TRUE(restarted.take_set_aside().empty());
    EXPECT_FALSE(restarted.holds_unread());
}

// A changed board is journaled as an edit of its earlier value: the line
// costs about the cards that changed, and replays only on the value it was
// made on, so a damaged line costs the later edits of its board and no more.
TEST_F(CacheStoreTest, ACardEditIsJournaledAsAnEditOfTheBoardsEarlierValue) {
    Board big = named("a", "A");
    for (int i = 0; i < 40; ++i) {
        big.cards.push_back(testing::make_card("c" + std::to_string(i), "l1"));
        big.cards.back().description = std::string(2000, 'x');
    }
    const CacheContent first = content({big, named("b", "B")});
    Board moved = big;
    moved.cards[10].title = "Moved";
    std::rotate(moved.cards.begin() + 2, moved.cards.begin() + 10, moved.cards.begin() + 11);
    const CacheContent second = with_board(first, 0, moved);
    Board trimmed = moved;
    trimmed.cards.erase(trimmed.cards.begin() + 3);
    trimmed.cards.insert(trimmed.cards.begin(), testing::make_card("new", "l1"));
    trimmed.next_number = 99;
    const CacheContent third = with_board(second, 0, trimmed);
    const CacheContent fourth = with_board(third, 1, named("b", "B4"));
    {
        CacheStore store(dir_.path);
        ASSERT_TRUE(store.save(first));
        for (const CacheContent* c : {&second, &third, &fourth}) ASSERT_TRUE(store.save(*c));
    }
    const fs::path journal = dir_.path / "cloud-cache.journal-1";
    const std::string lines = *read_file(journal);
    EXPECT_LT(lines.size(), 10'000u) << "three lines, none holding the 80 kB board";
    auto loaded = load();
    ASSERT_TRUE(loaded);
    expect_same(*loaded, fourth);

    // The first line damaged: the second edits a value of "a" that never
    // came, so "a" stays as the file has it; "b"'s edit still applies.
    std::string damaged = lines;
    damaged.replace(10, 20, std::string(20, '\0'));
    ASSERT_TRUE(write_file(journal, damaged));
    loaded = load();
    ASSERT_TRUE(loaded);
    expect_same(*loaded, with_board(fourth, 0, big));
}

// Lines written by an earlier version carry no hash of their file: they apply
// to their user's file as that version replayed them, so an upgrade after a
// crash keeps the edits the journal holds.
TEST_F(CacheStoreTest, LinesOfAnEarlierVersionStillApply) {
    const CacheContent first = content({named("a", "A"), named("b", "B")});
    const CacheContent second = with_board(first, 0, named("a", "A2"));
    {
        CacheStore store(dir_.path);
        ASSERT_TRUE(store.save(first));
        ASSERT_TRUE(store.save(second));
    }
    const fs::path journal = dir_.path / "cloud-cache.journal-1";
    std::string lines = *read_file(journal);
    const std::size_t base = lines.find("\"base\":");
    ASSERT_NE(base, std::string::npos);
    lines.erase(base, lines.find(',', base) + 1 - base);
    ASSERT_TRUE(write_file(journal, lines));

    auto loaded = load();
    ASSERT_TRUE(loaded);
    expect_same(*loaded, second);
    auto other = load(8);
    EXPECT_FALSE(other && other->boards.size() > 0) << "another user's start applies none of it";
}

// A durable save meets a failing system call: the save says why, the disk
// keeps the last saved state, and the next save carries the failed one's
// changes. A journal line that cannot be flushed is not trusted: the whole
// file is written instead.
TEST_F(CacheStoreTest, AFailedSaveKeepsTheLastStateAndTheNextSaveCarriesIt) {
    struct Case {
        FileCall call;
        int error;
        std::size_t failing;  // which save meets the fault: 0 writes the whole file, 1 a line
        bool fails;
    };
    const Case cases[] = {
        {FileCall::Open, EACCES, 0, true},    {FileCall::Fchmod, EACCES, 0, true}, {FileCall::Write, ENOSPC, 0, true},
        {FileCall::Fsync, EIO, 0, true},      {FileCall::Rename, EACCES, 0, true}, {FileCall::Open, EACCES, 1, true},
        {FileCall::Write, ENOSPC, 1, true},   {FileCall::Fdatasync, EIO, 1, false},
    };
    const CacheContent first = content({named("a", "A"), named("b", "B")});
    const CacheContent second = with_board(first, 0, named("a", "A2"));
    const CacheContent third = with_board(second, 1, named("b", "B3"));
    const CacheContent* saves[] = {&first, &second, &third};
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::Message() << "call " << static_cast<int>(test.call) << ", save " << test.failing);
        TempDir dir;
        CacheStore store(dir.path);
        for (std::size_t i = 0; i < test.failing; ++i) ASSERT_TRUE(store.save(*saves[i]));
        set_file_fault([&](FileCall call, const fs::path&) { return call == test.call ? test.error : 0; });
        const Result<void> saved = store.save(*saves[test.failing]);
        set_file_fault(nullptr);
        if (test.fails) {
            ASSERT_FALSE(saved);
            EXPECT_NE(saved.message().find(std::strerror(test.error)), std::string::npos) << saved.message();
            auto on_disk = CacheStore(dir.path).load(7);
            ASSERT_EQ(on_disk.has_value(), test.failing > 0);
            if (on_disk) expect_same(*on_disk, *saves[test.failing - 1]);
        } else {
            ASSERT_TRUE(saved) << saved.message();
            EXPECT_EQ(read_file(dir.path / "cloud-cache.json"), whole_text(*saves[test.failing]));
        }
        ASSERT_TRUE(store.save(third));
        auto loaded = CacheStore(dir.path).load(7);
        ASSERT_TRUE(loaded);
        expect_same(*loaded, third);
    }
}

TEST_F(CacheStoreTest, ATornLastLineIsSkippedAndLaterJournalsStillCount) {
    const CacheContent first = content({named("a", "A")});
    const CacheContent second = with_board(first, 0, named("a", "A2"));
    {
        CacheStore store(dir_.path);
        ASSERT_TRUE(store.save(first));
        ASSERT_TRUE(store.save(second));
        ASSERT_TRUE(store.save(with_board(second, 0, named("a", "A3"))));
    }
    // Power fails while the last line is written.
    const fs::path journal = dir_.path / "cloud-cache.journal-1";
    fs::resize_file(journal, fs::file_size(journal) - 5);

    CacheStore restarted(dir_.path);
    auto loaded = restarted.load(7);
    ASSERT_TRUE(loaded);
    expect_same(*loaded, second);

    const CacheContent fourth = with_board(*loaded, 0, named("a", "A4"));
    ASSERT_TRUE(restarted.save(fourth));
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
        ASSERT_TRUE(store.save(first));
        const CacheContent next = test.next(first);
        ASSERT_TRUE(store.save(next));
        EXPECT_EQ(read_file(dir.path / "cloud-cache.json"), whole_text(next));
        EXPECT_FALSE(fs::exists(dir.path / "cloud-cache.journal-1"));
    }
}

TEST_F(CacheStoreTest, AWholeWriteDropsTheJournal) {
    CacheStore store(dir_.path);
    const CacheContent first = content({named("a", "A")});
    ASSERT_TRUE(store.save(first));
    ASSERT_TRUE(store.save(with_board(first, 0, named("a", "A2"))));
    ASSERT_EQ(journals().size(), 1u);
    CacheContent duplicated = first;
    duplicated.boards.push_back(named("a", "A again"));
    ASSERT_TRUE(store.save(duplicated));
    EXPECT_TRUE(journals().empty());
    auto loaded = load();
    ASSERT_TRUE(loaded);
    expect_same(*loaded, duplicated);
}

TEST_F(CacheStoreTest, ASignOutDuringACompactionLeavesNoFileBehind) {
    CacheStore store(dir_.path);
    const CacheContent first = content({named("a", "A")});
    ASSERT_TRUE(store.save(first));
    ASSERT_TRUE(store.save(with_board(first, 0, named("a", "A2"))));
    auto compaction = store.begin_compaction();
    ASSERT_TRUE(compaction);
    store.remove();
    std::string buffer;
    const Result<void> written = CacheStore::write_compaction(*compaction, buffer);
    EXPECT_TRUE(store.finish_compaction(*compaction, written));
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_FALSE(fs::exists(dir_.path / "cloud-cache.json.compact"));
    EXPECT_TRUE(journals().empty());
}

// Killed after a whole write or a compaction replaced the file and before it
// removed the journals it folded in: the next start finds journals on an
// older base whose lines the file holds. They are removed, not set aside.
TEST_F(CacheStoreTest, JournalsTheFileAlreadyHoldsAreRemovedNotSetAside) {
    const CacheContent first = content({named("a", "A"), named("b", "B")});
    const CacheContent second = with_board(first, 0, named("a", "A2"));
    const CacheContent third = with_board(second, 1, named("b", "B3"));
    CacheContent twins = third;
    twins.boards.push_back(named("a", "Twin"));  // written whole
    struct Case {
        const char* name;
        std::function<void(CacheStore&)> replace;
        const CacheContent* shown;
    };
    const std::vector<Case> cases = {
        {"a compaction", [](CacheStore& store) { ASSERT_TRUE(store.compact()); }, &second},
        {"a compaction with a save meanwhile",
         [&](CacheStore& store) {
             auto compaction = store.begin_compaction();
             ASSERT_TRUE(compaction);
             ASSERT_TRUE(store.save(third));
             std::string buffer;
             const Result<void> written = CacheStore::write_compaction(*compaction, buffer);
             ASSERT_TRUE(store.finish_compaction(*compaction, written));
         },
         &third},
        {"a whole write", [&](CacheStore& store) { ASSERT_TRUE(store.save(twins)); }, &twins},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir, killed;
        {
            CacheStore store(dir.path);
            ASSERT_TRUE(store.save(first));
            ASSERT_TRUE(store.save(second));
            // The kill: the folder as the first removal after the new file finds it.
            bool copied = false;
            set_file_fault([&](FileCall call, const fs::path& path) {
                if (call == FileCall::Remove && !copied && path.filename().string().starts_with("cloud-cache.journal-")) {
                    fs::copy(dir.path, killed.path, fs::copy_options::recursive);
                    copied = true;
                }
                return 0;
            });
            test.replace(store);
            set_file_fault(nullptr);
            ASSERT_TRUE(copied);
        }
        CacheStore restarted(killed.path);
        auto loaded = restarted.load(7);
        ASSERT_TRUE(loaded);
        expect_same(*loaded, *test.shown);
        ASSERT_TRUE(restarted.save(with_board(*loaded, 1, named("b", "B9"))));
        for (const auto& entry : fs::directory_iterator(killed.path))
            EXPECT_EQ(entry.path().filename().string().find("stale"), std::string::npos) << entry.path();
        auto again = CacheStore(killed.path).load(7);
        ASSERT_TRUE(again);
        expect_same(*again, with_board(*loaded, 1, named("b", "B9")));
    }
}

// Journals moved aside pile up no further than the newest 10, none older
// than 30 days; each one removed is named on stderr. Cache files moved aside
// (perhaps the last copy of edits the cloud never got) are never removed,
// however old or many.
TEST_F(CacheStoreTest, JournalsSetAsideAreKeptTenAtMostAndThirtyDaysCacheFilesForGood) {
    testing::Deterministic fixed{"2024-05-31T12:00:00.000Z"};
    ::setenv("TZ", "UTC", 1), ::tzset();
    std::vector<std::string> present = {
        "cloud-cache.json.unreadable-20240401-120000",         // 60 days old
        "cloud-cache.journal-3.stale-20240501-115959",         // just over 30 days
        "cloud-cache.journal-4.stale-20240501-120001",         // just under 30 days
        "cloud-cache.journal-5.damaged-20240510-120000",
        "cloud-cache.json.other-user-20240510-120000-2",
        "cloud-cache.json.other-user-20240510-120000",
        "cloud-cache.json.notes",                              // not set aside by us
    };
    for (int n = 6; n <= 14; ++n) present.push_back("cloud-cache.journal-" + std::to_string(n) + ".stale-202405" + std::to_string(n + 6) + "-120000");
    for (int n = 0; n < 12; ++n) present.push_back("cloud-cache.json.unreadable-202405" + std::to_string(10 + n) + "-130000");
    for (const std::string& name : present) ASSERT_TRUE(write_file(dir_.path / name, name));
    // Another user's file: the first save sets it aside too.
    ASSERT_TRUE(write_file(file_, whole_text(content({named("z", "Z")}, 8))));
    CacheStore store(dir_.path);
    EXPECT_FALSE(store.load(7));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(store.save(content({named("a", "A")})));
    const std::string said = ::testing::internal::GetCapturedStderr();

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_.path)) left.push_back(entry.path().filename());
    std::vector<std::string> want = present;
    std::erase(want, "cloud-cache.journal-3.stale-20240501-115959");
    std::erase(want, "cloud-cache.journal-4.stale-20240501-120001");
    for (const char* name : {"cloud-cache.json", "cloud-cache.lock", "cloud-cache.json.other-user-20240531-120000"})
        want.push_back(name);
    std::sort(left.begin(), left.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
    EXPECT_EQ(said.find("removed cloud-cache.journal-3.stale-20240501-115959, set aside more than 30 days ago"),
              said.find("removed "))
        << "oldest first: " << said;
    EXPECT_NE(said.find("removed cloud-cache.journal-4.stale-20240501-120001, beyond the newest 10"), std::string::npos)
        << said;
}

// Every record may be stored in its positional form; such a file is the
// user's and reads, so nothing goes aside.
TEST_F(CacheStoreTest, AFileInThePositionalFormLoadsAndIsNotMovedAside) {
    ASSERT_TRUE(write_file(file_, R"([42, {"boards": [["b1", "Road", "RD", "#123456"]]},)"
                                  R"( {"b1": ["b1", "Road", "private", null, null, "Ann", "owner", 3, "", null]},)"
                                  R"( [[12, "Acme", "member"]], [["b1", null, false]]])"));
    CacheStore store(dir_.path);
    auto loaded = store.load(42);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->boards[0].name, "Road");
    EXPECT_EQ(loaded->dirty.size(), 1u);
    ASSERT_TRUE(store.save(*loaded));
    for (const auto& entry : fs::directory_iterator(dir_.path))
        EXPECT_EQ(entry.path().filename().string().find("unreadable"), std::string::npos) << entry.path();
    auto again = load(42);
    ASSERT_TRUE(again);
    expect_same(*again, *loaded);
}

// Set-up reads without changing a file; the first save moves aside what is
// not this user's to overwrite, and says so.
TEST_F(CacheStoreTest, AnUnreadableOrForeignFileIsMovedAsideByTheFirstSave) {
    struct Case {
        const char* name;
        std::string file;
        const char* reason;
    };
    const Case cases[] = {
        {"unreadable", "{\"user_id\":7,\"state\":{\"boards\":[{\"id\":", "cloud-cache.json.unreadable-"},
        {"another user's", whole_text(content({named("z", "Z")}, 8)), "cloud-cache.json.other-user-"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        const fs::path file = dir.path / "cloud-cache.json";
        ASSERT_TRUE(write_file(file, test.file));
        ::chmod(file.c_str(), 0644);
        CacheStore store(dir.path);
        EXPECT_FALSE(store.load(7));
        EXPECT_EQ(read_file(file), test.file);

        ::testing::internal::CaptureStderr();
        const CacheContent mine = content({named("a", "A")});
        const Result<void> saved = store.save(mine);
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(saved);
        EXPECT_EQ(read_file(file), whole_text(mine));
        std::optional<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(dir.path))
            if (entry.path().filename().string().starts_with(test.reason)) aside = entry.path();
        ASSERT_TRUE(aside);
        EXPECT_EQ(read_file(*aside), test.file);
        struct stat st {};
        ::stat(aside->c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_NE(said.find(aside->filename().string()), std::string::npos) << said;
    }
}

}  // namespace
}  // namespace tv

namespace tv {
namespace {

// What a file set aside held is read from what of it still reads: the cache
// file's pending uploads (its last member), or the pending uploads that every
// journal line carries, as of the last line that reads.
TEST_F(CacheStoreTest, AFileSetAsideTellsWhetherEditsThatNeverReachedTheCloudWereInIt) {
    CacheContent pending = content({named("a", "A")});
    pending.dirty = {DirtyBoard{"a", kCreateWithoutOrg, false, {}, std::nullopt}};
    const std::string whole = whole_text(pending);
    std::string lines;
    {
        TempDir dir;
        CacheStore store(dir.path);
        ASSERT_TRUE(store.save(content({named("a", "A")})));
        ASSERT_TRUE(store.save(pending));
        ASSERT_TRUE(store.save(content({named("a", "A2")})));
        lines = *read_file(dir.path / "cloud-cache.journal-1");
    }
    const std::size_t last = lines.rfind('\n', lines.size() - 2) + 1;
    const struct {
        const char* name;
        std::string file;
        std::string text;
        UnsentEdits unsent;
    } cases[] = {
        {"a cache file cut in its boards", "cloud-cache.json.unreadable-20261216-070000", whole.substr(0, 40),
         UnsentEdits::Unknown},
        {"a cache file damaged before its pending uploads", "cloud-cache.json.unreadable-20261216-070000",
         "{\"user_id\":7,\"state\":{\"boards\":[{\"id\":}]}," + whole.substr(whole.find("\"meta\"")), UnsentEdits::Some},
        {"a damaged cache file with nothing pending", "cloud-cache.json.unreadable-20261216-070000",
         "{\"user_id\":7,\"state\":{\"boards\":[{\"id\":}]},\"meta\":{},\"orgs\":[],\"dirty\": [ ]}", UnsentEdits::None},
        {"a journal whose last line has nothing pending", "cloud-cache.journal-1.stale-20261216-070000", lines,
         UnsentEdits::None},
        {"a journal whose last line has uploads pending", "cloud-cache.journal-1.stale-20261216-070000",
         lines.substr(0, last), UnsentEdits::Some},
        {"a journal whose last line does not read", "cloud-cache.journal-1.damaged-20261216-070000",
         lines.substr(0, last) + "{\"base\"\n", UnsentEdits::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_.path / c.file;
        ASSERT_TRUE(write_file(path, c.text));
        EXPECT_EQ(describe_cache_aside(path), (SetAsideFile{path.string(), SetAsideKind::CloudCache, c.unsent}));
    }
}

}  // namespace
}  // namespace tv

namespace tv {
namespace {

// A name the store gives a file it moves aside is read back as what it names;
// a name that only looks like one is refused, and a start tells of none of
// those (nor of another user's file).
TEST_F(CacheStoreTest, ANameGivenAFileMovedAsideIsReadBackAndNoOtherIs) {
    testing::Deterministic fixed{"2026-12-16T07:00:00.000Z"};
    ::setenv("TZ", "UTC", 1), ::tzset();
    const AsideStamp at{2026, 12, 16, 7, 0, 0};
    const struct {
        const char* file;
        AsideReason reason;
        AsideName read;
    } made[] = {
        {"cloud-cache.json", AsideReason::Unreadable, {std::nullopt, AsideReason::Unreadable, at}},
        {"cloud-cache.json", AsideReason::Unreadable, {std::nullopt, AsideReason::Unreadable, {2026, 12, 16, 7, 0, 0, 2}}},
        {"cloud-cache.journal-12", AsideReason::Damaged, {12, AsideReason::Damaged, at}},
        {"cloud-cache.journal-3", AsideReason::Stale, {3, AsideReason::Stale, at}},
        {"cloud-cache.json", AsideReason::OtherUser, {std::nullopt, AsideReason::OtherUser, at}},
    };
    std::vector<std::string> told;
    for (const auto& m : made) {
        SCOPED_TRACE(m.file);
        ASSERT_TRUE(write_file(dir_.path / m.file, m.file));
        const auto moved = move_aside(dir_.path / m.file, value_name(m.reason));
        ASSERT_TRUE(moved);
        EXPECT_EQ(AsideName::read(moved->filename().string()), m.read) << moved->filename();
        if (m.reason != AsideReason::OtherUser) told.push_back(moved->string());
    }
    const char* refused[] = {
        "cloud-cache.json.broken-20261216-070000",            // another reason
        "cloud-cache.json.Stale-20261216-070000",
        "cloud-cache.json.stale-20261316-070000",             // no 13th month
        "cloud-cache.json.stale-20260229-070000",             // 2026 is no leap year
        "cloud-cache.json.stale-20261216-240000",             // no hour 24
        "cloud-cache.json.stale-2026121-60700000",
        "cloud-cache.json.stale-20261216-070000-",            // the number's digits missing
        "cloud-cache.json.stale-20261216-070000-02",          // numbers as the mover never writes them
        "cloud-cache.json.stale-20261216-070000-1",
        "cloud-cache.json.stale-20261216-070000-99999999999",
        "cloud-cache.json.stale-20261216-070000.old",
        "cloud-cache.json.stale",
        "cloud-cache.journal-.stale-20261216-070000",         // a journal without its number
        "cloud-cache.journal-+4.stale-20261216-070000",
        "cloud-cache.journal-4",                              // other files' names
        "cloud-cache.json.compact.stale-20261216-070000",
        "tavrello.json.unreadable-20261216-070000",
        "cloud-cache.json",
    };
    for (const char* name : refused) {
        EXPECT_EQ(AsideName::read(name), std::nullopt) << name;
        ASSERT_TRUE(write_file(dir_.path / name, name));
    }
    std::vector<std::string> listed;
    for (const SetAsideFile& file : find_set_aside(dir_.path, {})) listed.push_back(file.path);
    std::sort(told.begin(), told.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, told);
}

}  // namespace
}  // namespace tv
