// Data-directory files: durable writes, cache backups, the token vault.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "main/files.hpp"
#include "main/token_vault.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"

namespace tv {
namespace {

using namespace std::chrono_literals;

using testing::TempDir;

// Only the permission bits are kept (mask 0777), so a file written private reads back as 0600
// whatever its type bits. The stat result is not checked, and `st` starts zeroed, so a path stat
// cannot reach yields 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// The old file is made 0644 and is longer than the new text. The test therefore shows three
// things: the write replaces the file rather than overwriting it in place (no old tail is left),
// it sets 0600 instead of keeping the old mode, and it leaves no temporary behind.
TEST(WriteFileAtomic, ReplacesWholeWithPrivateMode) {
    TempDir dir;
    const fs::path file = dir.path / "cloud-cache.json";
    ASSERT_TRUE(write_file(file, "old content that is longer"));
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(write_file_atomic(file, "new"));
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_FALSE(fs::exists(dir.path / "cloud-cache.json.tmp"));
}

// The calls made when no test stands in for them are the system's: each
// fails as its system call does on what cannot be done, where a call that did
// nothing would succeed (the power-cut model sees the calls, not the disk).
TEST(FileCalls, TheDefaultCallsReachTheSystem) {
    TempDir dir;
    FileCalls system;
    // `missing` is never created, so open, rename and remove on it fail with ENOENT. The
    // descriptor -1 is never valid, which gives EBADF. `dir.path` itself exists, so mkdir and
    // symlink onto it give EEXIST.
    const fs::path missing = dir.path / "missing";
    const struct {
        const char* name;
        // Each call is widened to long so that calls with different integer results fit in one
        // table.
        std::function<long()> call;
        int error;
    } cases[] = {
        {"open", [&] { return long{system.open(missing, O_RDONLY, 0)}; }, ENOENT},
        {"write", [&] { return long{system.write(-1, "x")}; }, EBADF},
        {"fsync", [&] { return long{system.fsync(-1)}; }, EBADF},
        {"fdatasync", [&] { return long{system.fdatasync(-1)}; }, EBADF},
        {"fchmod", [&] { return long{system.fchmod(-1, 0600)}; }, EBADF},
        {"ftruncate", [&] { return long{system.ftruncate(-1, 0)}; }, EBADF},
        {"rename", [&] { return long{system.rename(missing, dir.path / "b", 0)}; }, ENOENT},
        {"mkdir", [&] { return long{system.mkdir(dir.path, 0700)}; }, EEXIST},
        {"remove", [&] { return long{system.remove(missing)}; }, ENOENT},
        {"symlink", [&] { return long{system.symlink("x", dir.path)}; }, EEXIST},
    };
    for (const auto& c : cases) {
        // errno is cleared before each call so that a value left by an earlier case cannot pass
        // the check. Each call must both return -1 and set its own errno.
        errno = 0;
        EXPECT_EQ(c.call(), -1) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
    }
}

// A mapped file reads as the file's bytes (none for an empty one), nothing
// for what is not a readable regular file, and keeps the bytes it was opened
// with when the file is replaced or appended to meanwhile, as saves do.
TEST(MappedFile, ReadsTheBytesOpenedWithThroughReplacesAndAppends) {
    TempDir dir;
    const fs::path file = dir.path / "cloud-cache.json";
    ASSERT_TRUE(write_file(file, "first"));
    ASSERT_TRUE(write_file(dir.path / "empty", ""));
    fs::create_directory(dir.path / "folder");

    // The mapping is opened before the replace. The durable write renames a new file over the
    // name, so the mapping still holds the old bytes. A fresh open afterwards sees the new ones.
    auto mapped = MappedFile::open(file);
    ASSERT_TRUE(mapped);
    ASSERT_TRUE(write_file_atomic(file, "second, longer"));
    EXPECT_EQ(mapped->text(), "first") << "a rename leaves the mapping whole";
    EXPECT_EQ(MappedFile::open(file)->text(), "second, longer");

    // The descriptor stays open across both appends, as a journal is written line by line.
    auto journal = create_new_file(dir.path / "journal");
    ASSERT_TRUE(journal);
    ASSERT_TRUE(write_all(journal->get(), "line 1\n", dir.path / "journal"));
    // The mapping is taken after the first line only, so it covers those 7 bytes. The second
    // append falls past its end.
    auto lines = MappedFile::open(dir.path / "journal");
    ASSERT_TRUE(write_all(journal->get(), "line 2\n", dir.path / "journal"));
    EXPECT_EQ(lines->text(), "line 1\n") << "an append leaves the mapping as it was";

    // Moving out of `*mapped` must carry the mapping with it: the moved-to object still reads the
    // original text.
    MappedFile moved = std::move(*mapped);
    EXPECT_EQ(moved.text(), "first");

    // An empty file must still open, with empty text. A missing path or a directory gives no value
    // at all.
    auto empty = MappedFile::open(dir.path / "empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), "");
    EXPECT_FALSE(MappedFile::open(dir.path / "missing"));
    EXPECT_FALSE(MappedFile::open(dir.path / "folder"));
}

TEST(WriteFileAtomic, FailureLeavesTheFileAlone) {
    TempDir dir;
    const fs::path file = dir.path / "session.json";
    ASSERT_TRUE(write_file(file, "kept"));
    // A directory at the temporary's name makes opening the temporary fail, so the write fails
    // before the target is touched.
    fs::create_directory(dir.path / "session.json.tmp");  // the temporary cannot be opened
    auto written = write_file_atomic(file, "lost");
    EXPECT_FALSE(written);
    EXPECT_EQ(read_file(file), "kept");
}

// Each system call of a durable write, failing: the write answers the
// reason and the file keeps its old content.
TEST(WriteFileAtomic, EachFailingCallFailsTheWrite) {
    // Each case faults one kind of call. The hook returns an errno to inject, or 0 to let the call
    // through.
    const struct {
        FileCall call;
        int error;
    } cases[] = {{FileCall::Open, EACCES}, {FileCall::Fchmod, EACCES}, {FileCall::Write, ENOSPC},
                 {FileCall::Fsync, EIO},   {FileCall::Rename, EACCES}};
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path file = dir.path / "session.json";
        ASSERT_TRUE(write_file(file, "kept"));
        set_file_fault([&](FileCall call, const fs::path&) { return call == c.call ? c.error : 0; });
        auto written = write_file_atomic(file, "lost");
        // The fault hook is shared state, so it is cleared before the assertions. An ASSERT that
        // ends the test early then cannot leave the fault in place for later tests.
        set_file_fault(nullptr);
        ASSERT_FALSE(written) << static_cast<int>(c.call);
        // The message must carry strerror's text for the injected errno, so that a full disk can
        // be told apart from an I/O error.
        EXPECT_NE(written.message().find(std::strerror(c.error)), std::string::npos) << written.message();
        EXPECT_EQ(read_file(file), "kept");
    }
}

TEST(MoveAside, NeverReplacesAndNarrowsTheMode) {
    // The clock is fixed and TZ is UTC, so the timestamp in the aside name does not depend on the
    // machine. Both moves happen at the same instant. The second finds the first name taken, gets
    // the suffix "-2" instead of replacing it, and its mode is narrowed from 0644 to 0600.
    testing::Deterministic fixed{"2024-05-01T09:30:00.000Z"};
    ::setenv("TZ", "UTC", 1), ::tzset();
    TempDir dir;
    const fs::path file = dir.path / "cloud-cache.json";
    for (const char* content : {"first", "second"}) {
        ASSERT_TRUE(write_file(file, content));
        ::chmod(file.c_str(), 0644);
        ASSERT_TRUE(move_aside(file, "unreadable"));
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_file(dir.path / "cloud-cache.json.unreadable-20240501-093000"), "first");
    EXPECT_EQ(read_file(dir.path / "cloud-cache.json.unreadable-20240501-093000-2"), "second");
    EXPECT_EQ(mode_of(dir.path / "cloud-cache.json.unreadable-20240501-093000-2"), 0600u);
}

class Backups : public ::testing::Test {
protected:
    testing::Deterministic fixed_{"2024-05-01T09:30:00.000Z"};
    TempDir dir_;
    fs::path cache_ = dir_.path / "cloud-cache.json";
    CacheBackups backups_;
    // Returns the sorted names in the backups folder, or none when the folder does not exist yet.
    // The names embed a zero-padded timestamp, so sorting puts the oldest first and the newest
    // last.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        if (!fs::exists(dir_.path / "backups")) return out;
        for (auto& e : fs::directory_iterator(dir_.path / "backups")) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    void save(std::string_view content) { backups_.take(dir_.path, content); }
    // TZ is set for each test because backup names are formatted from the fixed clock.
    void SetUp() override { ::setenv("TZ", "UTC", 1), ::tzset(); }
};

// The wait is strictly longer than 900 s. At 0 s one copy is made. At 900 s the save makes
// nothing. At 900 s + 1 ms a second copy is made, and the newest holds "three".
TEST_F(Backups, AtMostOneAttemptPerInterval) {
    save("one");
    EXPECT_EQ(names(), std::vector<std::string>{"cloud-20240501-093000.json"});
    fixed_.clock.advance(900s);
    save("two");
    EXPECT_EQ(names().size(), 1u) << "exactly 900 s is not enough";
    fixed_.clock.advance(1ms);
    save("three");
    EXPECT_EQ(names().size(), 2u);
    EXPECT_EQ(read_file(dir_.path / "backups" / names().back()), "three");
}

// Identical content at 901 s is past the wait but makes no copy, yet it restarts the wait.
// "changed" at 1800 s comes only 899 s after that and is refused.
TEST_F(Backups, IdenticalContentMakesNoCopyButRestartsTheWait) {
    save("same");
    fixed_.clock.advance(901s);
    save("same");
    EXPECT_EQ(names().size(), 1u);
    fixed_.clock.advance(899s);
    save("changed");
    EXPECT_EQ(names().size(), 1u) << "the identical save counted as an attempt";
}

// For 20 and for 25 existing copies, one new copy is taken and pruning leaves 20. The newest is
// the new copy, and the oldest kept has index present − 19. With 20 the 21 copies lose index 00
// and 01 is kept. With 25 the 26 copies lose 00–05 and 06 is kept.
TEST_F(Backups, PrunesToTwenty) {
    for (std::size_t present : {20u, 25u}) {
        fs::remove_all(dir_.path / "backups");
        fs::create_directories(dir_.path / "backups");
        for (std::size_t i = 0; i < present; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "cloud-20230101-0000%02zu.json", i);
            ASSERT_TRUE(write_file(dir_.path / "backups" / name, "old"));
        }
        CacheBackups fresh;
        fresh.take(dir_.path, "new");
        auto listed = names();
        ASSERT_EQ(listed.size(), 20u) << present;
        EXPECT_EQ(listed.back(), "cloud-20240501-093000.json");
        char oldest_kept[64];
        std::snprintf(oldest_kept, sizeof oldest_kept, "cloud-20230101-0000%02zu.json", present - 19);
        EXPECT_EQ(listed.front(), oldest_kept);
    }
}

// The sealed text must not contain the token, it must open back to the token, and the key file
// made in the given folder must be 0600. Sealing the same token twice must give different text.
TEST(TokenVault, SealsAndOpens) {
    TempDir dir;
    TokenVault vault(dir.path / "config");
    auto sealed = vault.protect("secret-token");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->find("secret"), std::string::npos);
    EXPECT_EQ(vault.unprotect(*sealed), "secret-token");
    EXPECT_EQ(mode_of(dir.path / "config" / "token.key"), 0600u);
    EXPECT_NE(*vault.protect("secret-token"), *sealed) << "a fresh nonce each time";
}

// Text that was never sealed opens as the token itself. A sealed value whose key file was deleted
// opens to nothing, and so does a key made afresh by the next protect.
TEST(TokenVault, ClearTextIsTheTokenButALostKeyIsNot) {
    TempDir dir;
    TokenVault vault(dir.path);
    EXPECT_EQ(vault.unprotect("written-in-the-clear"), "written-in-the-clear");
    auto sealed = vault.protect("secret-token");
    ASSERT_TRUE(sealed);
    fs::remove(dir.path / "token.key");
    EXPECT_EQ(vault.unprotect(*sealed), std::nullopt);
    (void)vault.protect("other");  // a new key
    EXPECT_EQ(vault.unprotect(*sealed), std::nullopt);
}

// TAVRELLO_DATA_DIR, once set, is used verbatim even when empty or relative. Without it, an
// absolute XDG_DATA_HOME gets the app folder appended. A relative XDG_DATA_HOME is ignored and
// HOME/.local/share is used. HOME is restored at the end; the other two variables are left unset.
TEST(DataDir, EnvironmentVariableWinsEvenWhenEmpty) {
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("TAVRELLO_DATA_DIR", "", 1);
    EXPECT_EQ(*resolve_data_dir(), fs::path(""));
    ::setenv("TAVRELLO_DATA_DIR", "rel/dir", 1);
    EXPECT_EQ(*resolve_data_dir(), fs::path("rel/dir"));
    ::unsetenv("TAVRELLO_DATA_DIR");
    ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
    EXPECT_EQ(*resolve_data_dir(), fs::path("/xdg/data/com.tavrello.app"));
    ::setenv("XDG_DATA_HOME", "relative", 1);  // ignored: not absolute
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(*resolve_data_dir(), fs::path("/home/u/.local/share/com.tavrello.app"));
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace tv
