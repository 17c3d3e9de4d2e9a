// The updater's parts: version order, minisign verification against
// signatures made by the minisign tool itself, the download's rules, and the
// install step, whose every refusal must leave the installed tree as it was.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "shell/install.hpp"
#include "shell/minisign.hpp"
#include "shell/updater.hpp"
#include "support/crash_model.hpp"
#include "support/temp_dir.hpp"

namespace tv::shell {
namespace {

namespace fs = std::filesystem;
using tv::testing::TempDir;

// Reads a whole file as raw bytes into one string; a path that can't be opened gives an empty
// string, because nothing is copied from a stream that never opened.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates any missing parent folders first, so callers can write deep paths in one call. The
// unnamed stream is flushed and closed at the end of its own statement, before the permissions are
// set, so a read-only mode can't block the write. The default mode is owner read and write only.
void write(const fs::path& path, std::string_view data, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
    fs::permissions(path, perms);
}

std::string base64(std::string_view data) {
    // The encoded length libsodium reports counts a terminating NUL; for 3 input bytes it is 4
    // characters plus 1, so 5 bytes are allocated.
    std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // Drops that trailing NUL, so 3 input bytes leave 4 characters. The tests pass whole `.pub`
    // files through this, comment line included, to form the key text the parser accepts.
    out.resize(out.size() - 1);
    return out;
}

// An ASSERT inside a void helper returns only from this helper, so a failing command marks the
// test failed but the caller goes on with its next step.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A throwaway key pair and signatures made by the minisign tool.
class Minisign : public ::testing::Test {
protected:
    // Makes two password-less key pairs, `a` and `b`, so that one can sign and the other can stand
    // as the wrong key, and writes a package of about 100 KB.
    void SetUp() override {
        for (const char* name : {"a", "b"})
            run("minisign -G -W -p " + (dir.path / (std::string(name) + ".pub")).string() + " -s " +
                (dir.path / (std::string(name) + ".key")).string() + " > /dev/null");
        write(package, "the package's bytes\n" + std::string(100000, 'x'));
    }
    // The key as the updater is given it: the whole public key file, comment line included, in
    // base64.
    std::string key_text(const char* name) { return base64(read(dir.path / (std::string(name) + ".pub"))); }
    MinisignKey key(const char* name) {
        auto parsed = parse_minisign_key(key_text(name));
        // EXPECT rather than ASSERT because this function returns a value; if parsing fails, a
        // default key is returned and the verification that uses it is expected to refuse.
        EXPECT_TRUE(parsed.ok()) << parsed.message();
        return parsed.ok() ? *parsed : MinisignKey{};
    }
    std::string sign(const char* key_name, const std::string& options = "") {
        // Every call writes to the same signature path, so each signature replaces the one before
        // it.
        const auto sig = dir.path / "package.minisig";
        run("minisign -S -q " + options + " -s " + (dir.path / (std::string(key_name) + ".key")).string() + " -m " +
            package.string() + " -x " + sig.string() + " -t 'tavrello 0.2.2'");
        return read(sig);
    }
    TempDir dir;
    fs::path package = dir.path / "package.tar.gz";
};

TEST_F(Minisign, PlainAndPrehashedSignaturesVerify) {
    const auto prehashed = sign("a");
    // A minisign signature file starts with an untrusted-comment line, and the signature line
    // follows it; the first two base64 characters of that line come from its algorithm bytes,
    // which differ between the default prehashed form and the `-l` form.
    EXPECT_EQ(prehashed.substr(prehashed.find('\n') + 1, 2), "RU") << "minisign's default is \"ED\"";
    auto ok = verify_minisign(key("a"), prehashed, package);
    EXPECT_TRUE(ok.ok()) << ok.message();
    const auto plain = sign("a", "-l");
    EXPECT_EQ(plain.substr(plain.find('\n') + 1, 2), "RW") << "the legacy form is \"Ed\"";
    ok = verify_minisign(key("a"), plain, package);
    EXPECT_TRUE(ok.ok()) << ok.message();
    // The key line alone works as well as the whole key file.
    const auto pub = read(dir.path / "a.pub");
    // The base64 key line comes right after the public key file's comment line. It is 56
    // characters: 42 bytes (2 algorithm, 8 key id, 32 key) times 4/3.
    const auto line = pub.substr(pub.find('\n') + 1, 56);
    EXPECT_TRUE(parse_minisign_key(line).ok());
}

TEST_F(Minisign, EveryMismatchRefuses) {
    // Each refusal is checked against both the prehashed and the legacy signature form.
    for (const std::string options : {"", "-l"}) {
        const auto signature = sign("a", options);
        // One flipped byte of the package.
        auto bytes = read(package);
        // Offset 5000 falls in the run of `x` bytes. Flipping its lowest bit changes one byte and
        // keeps the size, so only the signature check can tell the files apart.
        bytes[5000] ^= 1;
        write(dir.path / "flipped", bytes);
        auto result = verify_minisign(key("a"), signature, dir.path / "flipped");
        ASSERT_FALSE(result.ok());
        // The exact messages matter: each mismatch has to be reported as its own kind of failure.
        EXPECT_EQ(result.message(), "the signature doesn't verify.");
        // Another key.
        result = verify_minisign(key("b"), signature, package);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.message(), "the package is signed with a key this program doesn't trust.");
        // A trusted comment other than the signed one.
        auto forged = signature;
        // 14 is the length of `tavrello 0.2.2` (8 + 1 + 5). The forged comment has the same
        // length, so the file's layout is kept and only the signed text changes.
        forged.replace(forged.find("tavrello 0.2.2"), 14, "tavrello 9.9.9");
        result = verify_minisign(key("a"), forged, package);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.message(), "the signature's trusted comment doesn't verify.");
        // A cut signature file.
        result = verify_minisign(key("a"), signature.substr(0, signature.size() / 2), package);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.message(), "the signature is malformed.");
    }
    // A base64 string that doesn't parse as a key must be refused.
    EXPECT_FALSE(parse_minisign_key("bm90IGEga2V5").ok());
}

// A tarball written entry by entry, so that hostile entries can be made.
struct Entry {
    std::string name;
    // Plain file by default; folders and links set their type explicitly.
    unsigned type = AE_IFREG;
    std::string data;  // a file's bytes, or a link's target
    // 0644 is not executable, so a program entry left at this default counts as no program at all.
    unsigned mode = 0644;
    // When set, `data` is the link target and no bytes are written, even though `type` stays a
    // regular file.
    bool hard = false;
};

void make_tarball(const fs::path& path, const std::vector<Entry>& entries) {
    // Writes a gzip-compressed tar in the restricted pax format. Entries go in exactly as given,
    // so names with `..` or absolute paths and links of any kind reach the installer unchanged.
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // On an open failure the ASSERT returns from this helper, so no entries are written.
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.mode);
        // The hard-link check comes first, so a hard entry typed as a regular file gets a link
        // target and no size.
        if (e.hard) {
            archive_entry_set_hardlink(entry, e.data.c_str());
        } else if (e.type == AE_IFLNK) {
            archive_entry_set_symlink(entry, e.data.c_str());
        } else if (e.type == AE_IFREG) {
            // A regular file's size must be in its header before its bytes are written.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        }
        archive_write_header(a, entry);
        // Only regular files that aren't hard links carry bytes after their header.
        if (e.type == AE_IFREG && !e.hard) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// Every file, folder and link under `root` with its type, mode, bytes or target
// (a folder's time changes when the staging folder comes and goes).
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keyed by path relative to the root, so the maps from two walks of the same tree compare
    // equal entry by entry.
    std::map<std::string, std::string> out;
    // Doesn't follow folder links by default, so `current` is recorded as a link rather than
    // walked into, and a version folder appears once.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // lstat describes a link itself and not its target, so a retargeted `current` changes its
        // entry.
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // `st_mode` holds both the type and the permission bits, so a mode change alone makes
        // snapshots differ. Times are left out on purpose.
        std::string what = std::to_string(st.st_mode) + " ";
        if (S_ISLNK(st.st_mode))
            what += fs::read_symlink(it->path()).string();
        else if (S_ISREG(st.st_mode))
            what += read(it->path());
        out[fs::relative(it->path(), root).string()] = what;
    }
    return out;
}

// 0750: owner read, write and execute, group read and execute; this is the mode given to the
// installed programs.
const auto kExec = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        // The installed layout is `lib/tavrello/<version>/tavrello`, with a relative `current`
        // link naming the version folder.
        write(root / "0.2.1" / "tavrello", "old program", kExec);
        write(root / "0.2.1" / "share" / "notes.txt", "old notes");
        fs::create_directory_symlink("0.2.1", root / "current");
        fs::create_directories(dir.path / "bin");
        // The `bin` link goes through `current`, so it reaches whichever version `current` names,
        // with no change to the link itself.
        fs::create_symlink("../lib/tavrello/current/tavrello", dir.path / "bin" / "tavrello");
    }
    // Installs as the updater does: a staging folder that is removed afterwards.
    Result<void> install(const std::vector<Entry>& entries, std::string_view version = "0.2.2") {
        make_tarball(dir.path / "package.tar.gz", entries);
        auto layout = find_install(root / "0.2.1" / "tavrello");
        EXPECT_TRUE(layout.has_value());
        auto staging = make_staging_folder(*layout);
        EXPECT_TRUE(staging.ok());
        auto done = install_package(*layout, dir.path / "package.tar.gz", version, *staging);
        EXPECT_TRUE(remove_tree(*staging));
        return done;
    }
    TempDir dir;
    fs::path root = dir.path / "lib" / "tavrello";
};

TEST_F(Install, SwapsTheNewVersionInAndKeepsThePreviousUntilItStarts) {
    // The `./` entry is the package's own top folder.
    auto done = install({{"./", AE_IFDIR, "", 0755},
                         {"./tavrello", AE_IFREG, "new program", 0755},
                         {"./share/notes.txt", AE_IFREG, "new notes"}});
    ASSERT_TRUE(done.ok()) << done.message();
    EXPECT_EQ(fs::read_symlink(root / "current"), "0.2.2");
    // Reading through `bin/tavrello` shows that swapping `current` alone is enough for the new
    // program to be found.
    EXPECT_EQ(read(dir.path / "bin" / "tavrello"), "new program");
    EXPECT_EQ(read(root / "0.2.2" / "share" / "notes.txt"), "new notes");
    // The previous version stays in place until the new program starts and removes it.
    EXPECT_TRUE(fs::exists(root / "0.2.1" / "tavrello"));
    EXPECT_FALSE(fs::exists(root / "current.new"));

    // The new program's start removes the earlier version, and nothing that
    // is not named like a version.
    fs::create_directories(root / "keep-me");
    // An empty string back means nothing went wrong. This is called from the new version's
    // program, with its folder passed as the one to keep.
    EXPECT_EQ(remove_old_versions(*find_install(root / "0.2.2" / "tavrello"), root / "0.2.2"), "");
    EXPECT_FALSE(fs::exists(root / "0.2.1"));
    EXPECT_TRUE(fs::exists(root / "keep-me"));
    EXPECT_TRUE(fs::exists(root / "0.2.2" / "tavrello"));
}

TEST_F(Install, RefusedPackagesLeaveTheTreeByteIdentical) {
    // Each case is a package, the version it is offered as, and a part of the error message it
    // must produce.
    struct Case { const char* what; std::vector<Entry> entries; std::string_view version; const char* error; };
    // The cases cover a missing or non-executable program, every kind of link, paths that climb
    // out or start at `/`, a folder the package makes read-only, a version holding a path step,
    // and the version already installed. Each must fail and leave the tree exactly as before.
    const std::vector<Case> cases = {
        {"no program", {{"./share/notes.txt", AE_IFREG, "x"}}, "0.2.2", "the package holds no program."},
        {"program not executable", {{"./tavrello", AE_IFREG, "x", 0644}}, "0.2.2", "the package holds no program."},
        {"program is a link", {{"./real", AE_IFREG, "x", 0755}, {"./tavrello", AE_IFLNK, "real"}}, "0.2.2",
         "holds a link"},
        {"parent step", {{"./tavrello", AE_IFREG, "x", 0755}, {"../../escaped", AE_IFREG, "x"}}, "0.2.2",
         "leaves its folder"},
        {"nested parent step", {{"./share/../../x", AE_IFREG, "x"}}, "0.2.2", "leaves its folder"},
        {"absolute path", {{"/tmp/tavrello-escaped", AE_IFREG, "x"}}, "0.2.2", "leaves its folder"},
        // Releases hold no links, so none is laid: not even one that looks
        // inside on its own but leads out through the links before it.
        {"link chain",
         {{"./tavrello", AE_IFREG, "x", 0755},
          {"./a/b/c", AE_IFDIR, "", 0755},
          {"./a/b/c/l1", AE_IFLNK, "../../.."},
          {"./l2", AE_IFLNK, "a/b/c/l1/../../../.."}},
         "0.2.2", "holds a link (./a/b/c/l1)"},
        {"link out", {{"./tavrello", AE_IFREG, "x", 0755}, {"./share", AE_IFLNK, "../../.."}}, "0.2.2",
         "holds a link"},
        {"absolute link", {{"./tavrello", AE_IFREG, "x", 0755}, {"./etc", AE_IFLNK, "/etc"}}, "0.2.2",
         "holds a link"},
        {"link inside", {{"./tavrello", AE_IFREG, "x", 0755}, {"./libexec", AE_IFLNK, "."}}, "0.2.2",
         "holds a link"},
        {"hard link inside", {{"./tavrello", AE_IFREG, "x", 0755}, {"./again", AE_IFREG, "./tavrello", 0755, true}},
         "0.2.2", "holds a link"},
        {"hard link out", {{"./tavrello", AE_IFREG, "", 0755, true}}, "0.2.2", "holds a link"},
        // A read-only folder still goes with the staging folder.
        {"read-only folder", {{"./share", AE_IFDIR, "", 0555}, {"./share/notes.txt", AE_IFREG, "x"}}, "0.2.2",
         "the package holds no program."},
        {"bad version", {{"./tavrello", AE_IFREG, "x", 0755}}, "../0.2.2", "isn't a version number"},
        {"the running version", {{"./tavrello", AE_IFREG, "x", 0755}}, "0.2.1", "already installed"},
    };
    // The snapshot covers `dir` as a whole, so the `bin` link is compared too, and so is any file
    // written beside `lib`.
    const auto before = snapshot(dir.path);
    for (const auto& c : cases) {
        auto entries = c.entries;
        // This case's hard-link target is set here; it climbs four levels up from the entry.
        if (std::string_view(c.what) == "hard link out") entries[0].data = "../../../../etc/passwd";
        auto done = install(entries, c.version);
        ASSERT_FALSE(done.ok()) << c.what;
        EXPECT_NE(done.message().find(c.error), std::string::npos) << c.what << ": " << done.message();
        // The package is absent from `before`, so it is deleted before the tree is compared.
        fs::remove(dir.path / "package.tar.gz");
        EXPECT_EQ(snapshot(dir.path), before) << c.what;
    }
    // The absolute-path case must not have written outside the temporary folder.
    EXPECT_FALSE(fs::exists("/tmp/tavrello-escaped"));

    // Not a tarball at all.
    write(dir.path / "package.tar.gz", "this is not gzip");
    auto layout = find_install(root / "0.2.1" / "tavrello");
    auto staging = make_staging_folder(*layout);
    ASSERT_TRUE(staging.ok());
    auto done = install_package(*layout, dir.path / "package.tar.gz", "0.2.2", *staging);
    EXPECT_TRUE(remove_tree(*staging));
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.message().find("doesn't unpack"), std::string::npos) << done.message();
    fs::remove(dir.path / "package.tar.gz");
    // A package that fails to unpack leaves the tree unchanged as well.
    EXPECT_EQ(snapshot(dir.path), before);
}

// A power cut at any step of an install leaves `current` naming a whole
// version, the old one or the new one, and the new one once it returned.
TEST_F(Install, APowerCutAtAnyStepLeavesAWholeVersionCurrent) {
    make_tarball(dir.path / "package.tar.gz", {{"./", AE_IFDIR, "", 0755},
                                               {"./tavrello", AE_IFREG, "new program", 0755},
                                               {"./share/notes.txt", AE_IFREG, "new notes"}});
    const auto layout = find_install(root / "0.2.1" / "tavrello");
    ASSERT_TRUE(layout);
    testing::CrashModel model(root);
    // For every recorded step, the tree as it stands at that point is kept in the crash's
    // `folder`. The install inside runs once per crash point on the model's tree.
    const auto crashes = testing::crash_at_every_step(model, [&] {
        auto staging = make_staging_folder(*layout);
        ASSERT_TRUE(staging.ok());
        auto done = install_package(*layout, dir.path / "package.tar.gz", "0.2.2", *staging);
        EXPECT_TRUE(done.ok()) << done.message();
        remove_tree(*staging);
    });
    for (const auto& crash : crashes) {
        SCOPED_TRACE(crash.step);
        const fs::path after = crash.folder->path;
        std::error_code ec;
        // The error-code overload gives an empty name instead of throwing when `current` is
        // missing, and an empty name then fails the checks below.
        const std::string named = fs::read_symlink(after / "current", ec).string();
        const std::string program = fs::exists(after / named / "tavrello") ? read(after / named / "tavrello") : "";
        const std::string notes = fs::exists(after / named / "share/notes.txt") ? read(after / named / "share/notes.txt") : "";
        // Once `current` names the new version, that version must already be complete, even if the
        // install had not returned yet.
        if (testing::returned(crash) || named == "0.2.2") {
            EXPECT_EQ(named, "0.2.2");
            EXPECT_EQ(program, "new program");
            EXPECT_EQ(notes, "new notes");
        } else {
            // Otherwise `current` must still name the old version with its program intact; a
            // half-unpacked new tree must never be current.
            EXPECT_EQ(named, "0.2.1");
            EXPECT_EQ(program, "old program");
        }
    }
}

TEST_F(Install, FoundOnlyFromAVersionFolderBesideACurrentLink) {
    EXPECT_TRUE(find_install(root / "0.2.1" / "tavrello").has_value());
    // A path in the version folder where no program exists is not accepted.
    EXPECT_FALSE(find_install(root / "0.2.1" / "other").has_value());
    write(dir.path / "build" / "src" / "tavrello", "a build", kExec);
    // An executable named like the program but with no `current` link beside its folder is not an
    // install, so a build tree is never updated.
    EXPECT_FALSE(find_install(dir.path / "build" / "src" / "tavrello").has_value());
}

// A loopback server for packages: whole, cut short, or redirected.
class Downloads : public ::testing::Test {
protected:
    void SetUp() override {
        // Each route serves one download case: whole, redirected within the same site, redirected
        // to another host name, cut short, or missing.
        server_.Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body_, "application/gzip");
        });
        server_.Get("/same", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(origin() + "/pkg");
        });
        server_.Get("/other", [this](const httplib::Request&, httplib::Response& res) {
            // The same server and port under the name `localhost`; a change of host name alone
            // counts as another site.
            res.set_redirect("http://localhost:" + std::to_string(port_) + "/pkg");
        });
        server_.Get("/cut", [this](const httplib::Request&, httplib::Response& res) {
            // Declares the full length but writes only the first half. The next call comes with a
            // non-zero offset and returns false, which ends the response short of its declared
            // length.
            res.set_content_provider(body_.size(), "application/gzip", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset > 0) return false;
                sink.write(body_.data(), body_.size() / 2);
                return true;
            });
        });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        // Binds to a free loopback port, so tests running at the same time don't collide.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // Serves on its own thread; SetUp then waits until the server runs, so the first request
        // can't race the start.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        // Stop first so that `listen_after_bind` returns; otherwise the join would wait for ever.
        server_.stop();
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Clears the events first, so each call's checks see only that call's events. Only the byte
    // limit is set, and the other limits keep their defaults.
    Result<void> fetch(const std::string& path, std::uint64_t limit = kMaxPackageBytes) {
        events.clear();
        return download_package(origin() + path, dir.path / "out", [this](const DownloadEvent& e) { events.push_back(e); },
                                DownloadLimits{.bytes = limit});
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::string body_ = std::string(300000, 'p');
    TempDir dir;
    std::vector<DownloadEvent> events;
};

TEST_F(Downloads, ReportsStartedProgressFinished) {
    // The same-site redirect must be followed as if the package had been asked for directly.
    for (const char* path : {"/pkg", "/same"}) {
        auto done = fetch(path);
        ASSERT_TRUE(done.ok()) << path << ": " << done.message();
        EXPECT_EQ(read(dir.path / "out"), body_);
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
        // Started carries the declared length, 300000 here, taken from the response before any
        // bytes arrive.
        EXPECT_EQ(events.front().length, body_.size());
        EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
        std::uint64_t sum = 0;
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
            sum += events[i].length.value_or(0);
        }
        // The Progress lengths add up to the whole body: chunk sizes can vary, but their sum must
        // be 300000.
        EXPECT_EQ(sum, body_.size());
    }
}

TEST_F(Downloads, RefusesWhatCannotBeTrusted) {
    struct Case { std::string path; std::uint64_t limit; const char* error; };
    // Every case must fail without a Finished event: a redirect to another host name, a cut body,
    // a 404, and a 300000-byte package against a 1000-byte limit.
    const Case cases[] = {
        {"/other", kMaxPackageBytes, "redirects to another site"},
        {"/cut", kMaxPackageBytes, "cut short"},
        {"/missing", kMaxPackageBytes, "answered 404"},
        {"/pkg", 1000, "larger than"},
    };
    for (const auto& c : cases) {
        auto done = fetch(c.path, c.limit);
        ASSERT_FALSE(done.ok()) << c.path;
        EXPECT_NE(done.message().find(c.error), std::string::npos) << c.path << ": " << done.message();
        for (const auto& e : events) EXPECT_NE(e.kind, DownloadEvent::Kind::Finished) << c.path;
    }
    // Plain http is refused for other hosts and allowed only for localhost; ftp is refused even on
    // loopback, and https is allowed.
    EXPECT_FALSE(download_allowed("http://cloud.example/pkg.tar.gz"));
    EXPECT_FALSE(download_allowed("ftp://127.0.0.1/pkg.tar.gz"));
    EXPECT_TRUE(download_allowed("https://cloud.example/pkg.tar.gz"));
    EXPECT_TRUE(download_allowed("http://localhost:8/pkg.tar.gz"));
}

TEST_F(Downloads, ACheckFindsOnlyANewerRelease) {
    std::string answer;
    int status = 200;
    // The route captures the arch and the running version from the endpoint template. The handler
    // reads `status` and `answer` by reference, so each loop pass changes what the next request
    // gets.
    server_.Get(R"(/api/update/linux/([^/]+)/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
        EXPECT_EQ(req.matches[1], machine_arch());
        EXPECT_EQ(req.matches[2], "0.2.1");
        res.status = status;
        if (status == 200) res.set_content(answer, "application/json");
    });
    UpdaterConfig config;
    config.endpoints = {origin() + "/api/update/{{target}}/{{arch}}/{{current_version}}"};
    TempDir keys;
    run("minisign -G -W -p " + (keys.path / "k.pub").string() + " -s " + (keys.path / "k.key").string() + " > /dev/null");
    // A real key is needed, because check finds nothing without one.
    config.public_key = base64(read(keys.path / "k.pub"));

    struct Case { int status; std::string body; bool found; };
    // The signature field is not a real signature, and the release is still found, so check does
    // not verify signatures; the download step does.
    const std::string release = R"({"version":"0.2.2","notes":"**New**","pub_date":"2026-12-01T00:00:00Z","url":"http://127.0.0.1:1/p","signature":"c2ln"})";
    // Only a well-formed 200 answer with a higher version and all its fields yields a release. An
    // empty 204, the same version, missing fields, text that isn't JSON and a server error yield
    // none.
    const Case cases[] = {
        {200, release, true},
        {204, "", false},
        {200, R"({"version":"0.2.1","notes":"","url":"u","signature":"s"})", false},
        {200, R"({"version":"0.2.2"})", false},
        {200, "not json", false},
        {500, "", false},
    };
    for (const auto& c : cases) {
        status = c.status;
        answer = c.body;
        Updater updater(config, "0.2.1");
        auto found = updater.check();
        EXPECT_EQ(found.has_value(), c.found) << c.status << " " << c.body;
        if (found) {
            EXPECT_EQ(found->version, "0.2.2");
            // The release's notes arrive as `body`.
            EXPECT_EQ(found->body, "**New**");
        }
    }
    // Without a key nothing is found, whatever the endpoint offers.
    status = 200;
    answer = release;
    config.public_key.clear();
    EXPECT_FALSE(Updater(config, "0.2.1").check().has_value());
}


// Always an arch different from this machine's, so a signature made for it must be refused here.
std::string other_arch() { return machine_arch() == "riscv64" ? "x86_64" : "riscv64"; }

// Lists only the top-level entries whose names start with `.update-`, the prefix staging folders
// have.
std::vector<std::string> staging_folders(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& item : fs::directory_iterator(root))
        if (item.path().filename().string().starts_with(".update-")) out.push_back(item.path().filename().string());
    return out;
}

template <typename T>
bool arrives(std::future<T>& f) { return f.wait_for(std::chrono::seconds(60)) == std::future_status::ready; }

// An installed 0.2.2 and a loopback update service that offers a release
// description and its package as each test sets them, or a download that
// hangs after its first byte, or one that crawls.
class Updates : public ::testing::Test {
protected:
    void SetUp() override {
        // Here the installed version is 0.2.2, and the updater is constructed as that running
        // version.
        write(root / "0.2.2" / "tavrello", "program 0.2.2", kExec);
        fs::create_directory_symlink("0.2.2", root / "current");
        run("minisign -G -W -p " + (dir.path / "k.pub").string() + " -s " + (dir.path / "k.key").string() +
            " > /dev/null");
        server_.Get(R"(/api/update/linux/([^/]+)/([^/]+))", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(answer_, "application/json");
        });
        server_.Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(package_, "application/gzip");
        });
        server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            // Declares 1000 bytes and sends one. The next call blocks until TearDown sets
            // `released_` or 60 seconds pass, then returns false to end the response.
            res.set_content_provider(1000, "application/gzip", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset == 0) return sink.write("x", 1);
                std::unique_lock lock(mutex_);
                release_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
                return false;
            });
        });
        server_.Get("/crawl", [this](const httplib::Request&, httplib::Response& res) {
            // Declares 1 MiB and sends one byte roughly every 20 ms, about 50 bytes a second; the
            // whole body would take about 1048576 × 0.02 s ≈ 5.8 hours. It stops sending once
            // released.
            res.set_content_provider(1 << 20, "application/gzip", [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                std::unique_lock lock(mutex_);
                release_.wait_for(lock, std::chrono::milliseconds(20), [this] { return released_; });
                return !released_ && sink.write("x", 1);
            });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        {
            // `released_` is set under the mutex before the notify, so a provider waiting on the
            // condition can't miss it. Without this, `stop` and `join` would wait out the
            // providers' own time limits.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        release_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Offers `offered` at `path`, with a package holding "program <signed>"
    // signed with the trusted comment `comment`.
    void offer(const std::string& offered, const std::string& comment, const std::string& path = "/pkg",
               const std::string& signed_version = "") {
        // Every call rebuilds and re-signs the package, so each case gets a fresh signature over
        // fresh bytes. Only `/pkg` serves `package_`; the `/stall` and `/crawl` routes ignore it.
        const auto file = dir.path / "package.tar.gz";
        make_tarball(file, {{"./tavrello", AE_IFREG, "program " + signed_version, 0755}});
        run("minisign -S -q -s " + (dir.path / "k.key").string() + " -m " + file.string() + " -x " +
            (dir.path / "package.minisig").string() + " -t '" + comment + "'");
        package_ = read(file);
        // The signature goes in as base64 of the whole `.minisig` file, and the URL points at this
        // server's route for the case.
        answer_ = nlohmann::json{{"version", offered}, {"notes", ""}, {"url", origin() + path},
                                 {"signature", base64(read(dir.path / "package.minisig"))}}
                      .dump();
    }
    std::unique_ptr<Updater> updater(DownloadLimits limits = {}) {
        UpdaterConfig config;
        config.endpoints = {origin() + "/api/update/{{target}}/{{arch}}/{{current_version}}"};
        config.public_key = base64(read(dir.path / "k.pub"));
        // Constructed as running version 0.2.2. The seams point the install at the fixture's tree
        // and pass the limits, so no real install is ever touched.
        return std::make_unique<Updater>(config, "0.2.2", UpdaterSeams{InstallLayout{root}, limits});
    }

    TempDir dir;
    fs::path root = dir.path / "lib" / "tavrello";
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::string answer_, package_;
    std::mutex mutex_;
    std::condition_variable release_;
    bool released_ = false;
};

TEST_F(Updates, OnlyAPackageSignedForTheOfferedVersionAndThisMachineInstalls) {
    const std::string arch = machine_arch();
    struct Case { const char* what; std::string offered, comment, signed_version; const char* error; };
    // Check finds every 0.2.3 offer, since it doesn't read signatures. The install must then
    // refuse unless the trusted comment matches `release_comment` for the offered version and this
    // arch exactly; a trailing space counts as a mismatch. Offers not newer than 0.2.2 are refused
    // before any download.
    const Case cases[] = {
        // A genuine older release offered as a newer one would roll users back.
        {"rollback", "0.2.3", release_comment("0.2.1", arch), "0.2.1", "the signature is for another version."},
        {"another machine", "0.2.3", release_comment("0.2.3", other_arch()), "0.2.3",
         "the signature is for another version."},
        {"no machine", "0.2.3", "tavrello 0.2.3", "0.2.3", "the signature is for another version."},
        {"more after it", "0.2.3", release_comment("0.2.3", arch) + " ", "0.2.3",
         "the signature is for another version."},
        {"an older release as itself", "0.2.1", release_comment("0.2.1", arch), "0.2.1",
         "there is no update to install."},
        {"the running release", "0.2.2", release_comment("0.2.2", arch), "0.2.2", "there is no update to install."},
    };
    const auto before = snapshot(dir.path / "lib");
    for (const auto& c : cases) {
        offer(c.offered, c.comment, "/pkg", c.signed_version);
        auto up = updater();
        EXPECT_EQ(up->check().has_value(), c.offered == "0.2.3") << c.what;
        auto done = up->download_and_install([](const DownloadEvent&) {});
        ASSERT_FALSE(done.ok()) << c.what;
        EXPECT_EQ(done.message(), c.error) << c.what;
        // Each refusal leaves `lib` byte for byte as it was.
        EXPECT_EQ(snapshot(dir.path / "lib"), before) << c.what;
    }

    offer("0.2.3", release_comment("0.2.3", arch), "/pkg", "0.2.3");
    auto up = updater();
    ASSERT_TRUE(up->check().has_value());
    auto done = up->download_and_install([](const DownloadEvent&) {});
    ASSERT_TRUE(done.ok()) << done.message();
    EXPECT_EQ(fs::read_symlink(root / "current"), "0.2.3");
    EXPECT_EQ(read(root / "current" / "tavrello"), "program 0.2.3");
    // The staging folder is gone after a successful install too.
    EXPECT_EQ(staging_folders(root), std::vector<std::string>{});
}

// An update installed but not started yet is never turned back: a version
// not newer than the one `current` names is neither found nor installed,
// though it is newer than the running one.
TEST_F(Updates, AVersionNotNewerThanTheInstalledOneIsRefused) {
    const std::string arch = machine_arch();
    write(root / "0.4.0" / "tavrello", "program 0.4.0", kExec);
    offer("0.3.20", release_comment("0.3.20", arch), "/pkg", "0.3.20");
    auto up = updater();
    // At check time `current` names 0.2.2, and 0.3.20 is newer than that.
    ASSERT_TRUE(up->check().has_value()) << "newer than 0.2.2, which `current` names";

    // Meanwhile 0.4.0 was installed (and the program not restarted).
    fs::remove(root / "current");
    fs::create_directory_symlink("0.4.0", root / "current");
    const auto before = snapshot(dir.path / "lib");
    // The same updater, checked earlier, now refuses: the installed version is read again when
    // installing, not remembered from the check.
    auto done = up->download_and_install([](const DownloadEvent&) {});
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.message(), "the release isn't newer than the installed version 0.4.0.");
    EXPECT_EQ(snapshot(dir.path / "lib"), before);
    // Versions compare by number part by part: 0.3.20 against 0.4.0 stops at 3 < 4, so 0.3.20 is
    // older even though its last part is larger.
    for (const char* offered : {"0.3.20", "0.4.0"}) {
        offer(offered, release_comment(offered, arch), "/pkg", offered);
        EXPECT_FALSE(updater()->check().has_value()) << offered;
    }
    offer("0.4.1", release_comment("0.4.1", arch), "/pkg", "0.4.1");
    up = updater();
    ASSERT_TRUE(up->check().has_value());
    done = up->download_and_install([](const DownloadEvent&) {});
    ASSERT_TRUE(done.ok()) << done.message();
    EXPECT_EQ(fs::read_symlink(root / "current"), "0.4.1");
}

TEST_F(Updates, StagingFoldersOfInterruptedInstallsGoAtStart) {
    // What a kill during an install leaves: a download, a half-unpacked tree
    // with a read-only folder.
    write(root / ".update-a1b2c3" / "package.tar.gz", "half a download");
    write(root / ".update-d4e5f6" / "tree" / "share" / "notes.txt", "x");
    // Removing `notes.txt` needs write permission on its folder, so this makes cleaning up depend
    // on handling read-only folders.
    fs::permissions(root / ".update-d4e5f6" / "tree" / "share", fs::perms::owner_read | fs::perms::owner_exec);
    write(root / "0.2.1" / "tavrello", "program 0.2.1", kExec);
    write(root / "notes" / "keep.txt", "not ours");

    updater()->clean_up();  // what the program does as it starts

    // Every staging folder goes, 0.2.1 goes because `current` doesn't name it, and `notes` stays
    // because its name isn't a version.
    EXPECT_EQ(staging_folders(root), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(root / "0.2.1"));
    EXPECT_TRUE(fs::exists(root / "0.2.2" / "tavrello"));
    EXPECT_TRUE(fs::exists(root / "notes" / "keep.txt"));
}

TEST_F(Updates, AHangingDownloadEndsAndNeverHoldsUpACheck) {
    offer("0.2.3", release_comment("0.2.3", machine_arch()), "/stall");
    const auto before = snapshot(dir.path / "lib");
    {
        // Limits that never end it: the download hangs after its first byte.
        std::promise<bool> first_check, second_check, started;
        std::promise<std::string> done;
        auto first = first_check.get_future(), second = second_check.get_future(), hanging = started.get_future();
        auto result = done.get_future();
        {
            // A floor of 1 byte per hour is never crossed here, so only shutting down can end the
            // download.
            UpdaterCalls calls(updater({.low_speed_bytes = 1, .low_speed_seconds = 3600}));
            calls.check([&](std::optional<UpdateInfo> found) { first_check.set_value(found.has_value()); });
            ASSERT_TRUE(arrives(first));
            ASSERT_TRUE(first.get());
            // The Started callback fires once the stalled response begins, which lets the test
            // know the download is under way before checking again.
            calls.download_and_install(
                [&](const DownloadEvent& e) {
                    if (e.kind == DownloadEvent::Kind::Started) started.set_value(true);
                },
                [&](Result<void> r) { done.set_value(r.ok() ? "" : r.message()); });
            ASSERT_TRUE(arrives(hanging));
            // A second check, made while the download hangs, must still answer.
            calls.check([&](std::optional<UpdateInfo> found) { second_check.set_value(found.has_value()); });
            ASSERT_TRUE(arrives(second));
            EXPECT_TRUE(second.get());
            // The download is still running at this point: its result is not ready.
            EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        }  // shutting down stops the download
        // Leaving the block destroys `calls`, so only now can the download's result arrive.
        ASSERT_TRUE(arrives(result));
        EXPECT_EQ(result.get(), "the download was stopped.");
    }
    // Small limits end it on their own: a stall, and a download that moves
    // but would take for ever.
    struct Case { std::string path; DownloadLimits limits; const char* error; };
    // A stall: 1 byte, then nothing, against a floor of 100 bytes per second. A crawl: about 50
    // bytes a second clears its 1-byte-per-hour floor, so only the 1-second total limit ends it.
    const Case cases[] = {
        {"/stall", {.low_speed_bytes = 100, .low_speed_seconds = 1}, "the download stalled."},
        {"/crawl", {.total = std::chrono::seconds(1), .low_speed_bytes = 1, .low_speed_seconds = 3600},
         "the download took too long."},
    };
    for (const auto& c : cases) {
        offer("0.2.3", release_comment("0.2.3", machine_arch()), c.path);
        auto up = updater(c.limits);
        ASSERT_TRUE(up->check().has_value());
        auto done = up->download_and_install([](const DownloadEvent&) {});
        ASSERT_FALSE(done.ok()) << c.path;
        EXPECT_EQ(done.message(), c.error) << c.path;
        // Downloads ended by a limit leave the install tree unchanged.
        EXPECT_EQ(snapshot(dir.path / "lib"), before) << c.path;
    }
}

}  // namespace
}  // namespace tv::shell
