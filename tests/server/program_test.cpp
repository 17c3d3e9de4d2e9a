// The tavrello-cloud executable: its start-up checks, the line that names its
// origin, serving, and a clean exit on SIGTERM. On the suite's PostgreSQL run
// the program keeps its data in a schema of the test's own, with --database
// in place of --data.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <regex>

#include "harness.hpp"
#include "support/self_signed.hpp"
#include "support/temp_dir.hpp"
#include "model/unique_fd.hpp"

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace {

using tv::testing::TempDir;

// The service run with `args`, its standard output and error on one pipe.
struct Program {
    // A compile-time definition naming the executable to run.
    std::string binary = TAVRELLO_CLOUD_BINARY;
    pid_t pid = -1;
    // Read end of the pipe, or -1 when the pipe could not be made.
    int out = -1;

    // Standard output and error are both duplicated onto the write end, so messages arrive in one
    // stream in the order written. The child also closes its copy of the read end.
    explicit Program(std::vector<std::string> args) {
        std::array<int, 2> pipe_fds{};
        // On failure pid stays -1, which tests catch with ASSERT_GT(p.pid, 0).
        if (::pipe(pipe_fds.data()) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        // argv points into binary and args, both alive until posix_spawn returns.
        std::vector<char*> argv{binary.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn returns its error rather than setting errno; pid is reset so the destructor
        // kills nothing.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        out = pipe_fds[0];
    }
    // A child still running is killed and reaped so none outlives the test; after wait() pid is -1
    // and this is skipped.
    ~Program() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
    }
    // Everything written after what was read so far, up to the program's end.
    std::string rest() {
        std::string text;
        std::array<char, 4096> buffer{};
        ssize_t n = 0;
        while ((n = ::read(out, buffer.data(), buffer.size())) > 0) text.append(buffer.data(), static_cast<std::size_t>(n));
        return text;
    }
    std::string first_line() {
        std::string line;
        char c = 0;
        while (::read(out, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        // Death by a signal gives -1, so a 0 after SIGTERM means the program caught it and exited
        // normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Where the program keeps its data in this run: the folder `dir` on SQLite;
// on PostgreSQL a schema of the test's own, and no folder.
struct Storage {
    // Set only on PostgreSQL runs; tests use its presence to tell which storage is in use.
    std::optional<tv::server::testing::ScratchSchema> schema;
    std::vector<std::string> args;

    explicit Storage(const std::filesystem::path& dir) {
        if (auto url = tv::server::testing::test_database_url()) {
            schema.emplace(*url);
            // Each worker's connection is opened at start: a few workers.
            args = {"--database", schema->url(), "--threads", "4"};
        } else {
            args = {"--data", dir.string()};
        }
    }
    // `before` followed by the storage's arguments and `after`.
    std::vector<std::string> with(std::vector<std::string> before, const std::vector<std::string>& after = {}) const {
        before.insert(before.end(), args.begin(), args.end());
        before.insert(before.end(), after.begin(), after.end());
        return before;
    }
};

// Sends plain HTTP over a raw socket, so a TLS-only port can be probed too. Connection: close
// makes the server end the stream, and the answer is everything received until then, or empty if
// connect failed.
std::string http_get(int port, const std::string& path) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::array<char, 4096> buffer{};
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0)
            answer.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

TEST(ServerProgram, ServesOnLoopbackAndStopsOnSigterm) {
    TempDir dir;
    const Storage storage(dir.path);
    // Port 0 lets the system choose a free port, which the program reports in its first line;
    // minimum password cost keeps signup hashing quick.
    Program p(storage.with({"--listen", "127.0.0.1:0"}, {"--password-cost", "minimum"}));
    ASSERT_GT(p.pid, 0);
    std::string line = p.first_line();
    const std::string prefix = "tavrello-cloud listening on http://127.0.0.1:";
    // rfind(prefix, 0) == 0 is a starts-with test.
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    // atoi reads the digits after the prefix and stops at the first non-digit.
    int port = std::atoi(line.c_str() + prefix.size());
    // /privacy answers without a session, while /api/me needs one and answers 401.
    EXPECT_EQ(http_get(port, "/privacy").rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(http_get(port, "/api/me").rfind("HTTP/1.1 401", 0), 0u);
    // On PostgreSQL there is no data folder: nothing is written beside it.
    EXPECT_EQ(std::filesystem::exists(dir.path / "tavrello-cloud.sqlite3"), !storage.schema);
    ::kill(p.pid, SIGTERM);
    EXPECT_EQ(p.wait(), 0);
}

TEST(ServerProgram, ServesTlsOnAnyAddressWithItsCertificate) {
    TempDir dir;
    // Writes cert.pem and key.pem into the folder.
    ASSERT_TRUE(tv::testing::write_self_signed(dir.path));
    const Storage storage(dir.path);
    Program p(storage.with({"--listen", "0.0.0.0:0"}, {"--password-cost", "minimum", "--tls-cert",
                                                         (dir.path / "cert.pem").string(), "--tls-key",
                                                         (dir.path / "key.pem").string()}));
    ASSERT_GT(p.pid, 0);
    const std::string line = p.first_line();
    const std::string prefix = "tavrello-cloud listening on https://0.0.0.0:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const int port = std::atoi(line.c_str() + prefix.size());

    // This client trusts the program's own certificate as its authority, so the 401 shows a
    // verified TLS request reached the service.
    httplib::SSLClient trusting("127.0.0.1", port);
    trusting.set_ca_cert_path((dir.path / "cert.pem").c_str());
    trusting.enable_server_certificate_verification(true);
    auto me = trusting.Get("/api/me");
    ASSERT_TRUE(me) << httplib::to_string(me.error());
    EXPECT_EQ(me->status, 401);

    httplib::SSLClient stranger("127.0.0.1", port);
    stranger.enable_server_certificate_verification(true);
    EXPECT_FALSE(stranger.Get("/api/me")) << "a certificate nobody vouches for is refused";
    // A plain request on the TLS port must not get an HTTP status line back.
    EXPECT_EQ(http_get(port, "/privacy").rfind("HTTP/1.1 200", 0), std::string::npos) << "no plain HTTP on the TLS port";
}

TEST(ServerProgram, RefusesUnsafeOrIncompleteSettings) {
    TempDir dir;
    const std::string data = dir.path.string();
    // These cases run without Storage. In order: any address without TLS; no data location; no
    // listen address; a certificate without a key; certificate files that do not exist; a port
    // above 65535; a backup with no data; a backup naming both data and database; and a grant with
    // no data location.
    std::vector<std::vector<std::string>> cases = {
        {"--listen", "0.0.0.0:0", "--data", data},
        {"--listen", "127.0.0.1:0"},
        {"--data", data},
        {"--listen", "127.0.0.1:0", "--data", data, "--tls-cert", "cert.pem"},
        {"--listen", "127.0.0.1:0", "--data", data, "--tls-cert", "missing.pem", "--tls-key", "missing.pem"},
        {"--listen", "127.0.0.1:99999", "--data", data},
        {"--backup", data + "/copy"},
        {"--backup", data + "/copy", "--data", data, "--database", "postgresql://nobody@127.0.0.1/none"},
        {"--grant-admin", "ann@example.com"},
    };
    for (const auto& args : cases) {
        Program p(args);
        std::string line = p.first_line();
        // Exit status 2 marks bad settings, and the reason is on the first line of output.
        EXPECT_EQ(p.wait(), 2) << line;
        EXPECT_NE(line.find("tavrello-cloud: "), std::string::npos) << line;
    }
}

// A port another program listens on: the service says which address it
// cannot listen on, and why, as the system gave it.
TEST(ServerProgram, APortTakenIsRefusedWithItsAddressAndTheReason) {
    // Binding port 0 and listening takes a free port, and getsockname reads which one. taken keeps
    // it held until the test ends.
    tv::UniqueFd taken(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(taken.get(), 1), 0);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(::getsockname(taken.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    TempDir dir;
    const Storage storage(dir.path);
    Program p(storage.with({"--listen", address}, {"--password-cost", "minimum"}));
    const std::string line = p.first_line();
    EXPECT_EQ(p.wait(), 2) << line;
    // The reason must be the system's own text for an address in use, as strerror gives it.
    EXPECT_NE(line.find("cannot listen on " + address + ": " + std::strerror(EADDRINUSE)), std::string::npos) << line;
}

// Returns 0 when the first line is not the plain-HTTP loopback announcement; callers check for a
// port above 0.
int listening_port(Program& p) {
    const std::string line = p.first_line();
    const std::string prefix = "tavrello-cloud listening on http://127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) return 0;
    return std::atoi(line.c_str() + prefix.size());
}

// Keeps only the permission bits; a failed stat gives 0, which matches no expected mode.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

TEST(ServerProgram, KeepsItsFilesPrivateAndLogsEachRequestWithoutSecrets) {
    TempDir dir;
    // The folder does not exist yet, so its modes and those inside it are set by the service.
    const auto data = dir.path / "data";  // made by the service
    const Storage storage(data);
    // With umask 022, new folders would be 0755 and files 0644. The child inherits the mask set
    // here, so seeing 0700 and 0600 shows the service restricts them itself; the test's own mask
    // is restored right after.
    const mode_t before = ::umask(022);
    Program p(storage.with({"--listen", "127.0.0.1:0"}, {"--password-cost", "minimum"}));
    ::umask(before);
    const int port = listening_port(p);
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    const std::string password = "secret horse battery";
    auto up = client.Post("/api/auth/signup",
                          R"({"name":"Ann","email":"ann@example.com","password":")" + password + R"("})",
                          "application/json");
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 201) << up->body;
    const std::string token = nlohmann::json::parse(up->body)["token"];
    httplib::Headers auth{{"Authorization", "Bearer " + token}};
    auto board = client.Post("/api/boards", auth,
                             nlohmann::json{{"id", "b1"}, {"data", tv::server::testing::board_data("b1", "B")}}.dump(),
                             "application/json");
    ASSERT_TRUE(board);
    ASSERT_EQ(board->status, 201) << board->body;
    // The length, 24, is given explicitly because the literal contains NUL bytes that would
    // otherwise end it.
    std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x02", 24) + std::string(40, 'x');
    // The length includes room for a trailing NUL, which pop_back drops before the text goes into
    // JSON.
    std::string encoded(sodium_base64_encoded_len(png.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(png.data()), png.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    encoded.pop_back();
    auto image = client.Post("/api/boards/b1/background", auth, R"({"image":")" + encoded + R"("})", "application/json");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->status, 200) << image->body;
    // The query string lets the log be checked for dropping it.
    auto health = client.Get("/healthz?probe=1");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);

    if (storage.schema) {
        EXPECT_FALSE(std::filesystem::exists(data)) << "no folder on PostgreSQL";
    } else {
        EXPECT_EQ(mode_of(data), 0700u);
        EXPECT_EQ(mode_of(data / "media"), 0700u);
        EXPECT_EQ(mode_of(data / "media" / "bg"), 0700u);
        for (const char* name : {"tavrello-cloud.sqlite3", "tavrello-cloud.sqlite3-wal", "tavrello-cloud.sqlite3-shm"})
            EXPECT_EQ(mode_of(data / name), 0600u) << name;
        int images = 0;
        for (const auto& entry : std::filesystem::directory_iterator(data / "media" / "bg")) {
            EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
            ++images;
        }
        EXPECT_EQ(images, 1);
    }

    ::kill(p.pid, SIGTERM);
    // Read after SIGTERM until the program closes its output, so it takes in every request line.
    const std::string log = p.rest();
    EXPECT_EQ(p.wait(), 0);
    // 2026-12-15T21:20:00.123Z 127.0.0.1 POST /api/auth/signup 201 <bytes> <ms>
    const std::regex line(R"((^|\n)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z 127\.0\.0\.1 POST /api/auth/signup 201 \d+ \d+\n)");
    EXPECT_TRUE(std::regex_search(log, line)) << log;
    EXPECT_NE(log.find(" GET /healthz 200 "), std::string::npos) << "the path without its query: " << log;
    EXPECT_NE(log.find(" POST /api/boards/b1/background 200 "), std::string::npos) << log;
    // Neither the password, the token nor the query string may appear anywhere in the log.
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_EQ(log.find("probe"), std::string::npos);
}

TEST(ServerProgram, VersionAndAdministratorGrants) {
    {
        Program p({"--version"});
        // TAVRELLO_VERSION is a compile-time definition shared with the program.
        EXPECT_EQ(p.first_line(), std::string("tavrello-cloud ") + TAVRELLO_VERSION);
        EXPECT_EQ(p.wait(), 0);
    }
    TempDir dir;
    const Storage storage(dir.path);
    {
        // The account is made and the service stopped before the grant runs.
        Program p(storage.with({"--listen", "127.0.0.1:0"}, {"--password-cost", "minimum"}));
        const int port = listening_port(p);
        ASSERT_GT(port, 0);
        httplib::Client client("127.0.0.1", port);
        auto up = client.Post("/api/auth/signup", R"({"name":"Ann","email":"ann@example.com","password":"12345678"})",
                              "application/json");
        ASSERT_TRUE(up);
        ASSERT_EQ(up->status, 201);
        ::kill(p.pid, SIGTERM);
        EXPECT_EQ(p.wait(), 0);
    }
    // The address is given in a different case and reported in the stored lowercase, so the lookup
    // ignores case.
    Program granted(storage.with({"--grant-admin", "ANN@example.com"}));
    EXPECT_NE(granted.first_line().find("ann@example.com is now an administrator"), std::string::npos);
    EXPECT_EQ(granted.wait(), 0);
    Program unknown(storage.with({"--grant-admin", "bob@example.com"}));
    EXPECT_NE(unknown.first_line().find("no account"), std::string::npos);
    // An unknown account exits 1, apart from the 2 used for bad settings.
    EXPECT_EQ(unknown.wait(), 1);
}

// Signs Ann up through the program: her session's token, or empty.
std::string sign_up_ann(httplib::Client& client) {
    auto up = client.Post("/api/auth/signup", R"({"name":"Ann","email":"ann@example.com","password":"correct horse"})",
                          "application/json");
    const bool made = up && up->status == 201;
    EXPECT_TRUE(made) << (up ? up->body : httplib::to_string(up.error()));
    // Returns empty on failure, after the failed expectation; callers check for a non-empty token.
    return made ? nlohmann::json::parse(up->body)["token"].get<std::string>() : std::string();
}

// Returns 0 when stat fails. A log deleted and made again has a new inode, so an unchanged inode
// shows it stayed in place.
ino_t inode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Whatever opens the database beside the running service and closes it again
// (a reader such as the sqlite3 shell, as this test is; --backup;
// --grant-admin) leaves the service's log where it is, so the service, killed
// with SIGKILL afterwards, loses no write it acknowledged. (A service that had
// dropped its lock on the database let the first of them checkpoint and
// delete the log it went on writing.)
TEST(ServerProgram, WhatOpensTheDatabaseBesideTheServiceLeavesItsLogInPlace) {
    if (tv::server::testing::on_postgresql()) GTEST_SKIP() << "a test of the SQLite file and its log";
    TempDir dir;
    const auto data = dir.path / "data";
    const auto db = data / "tavrello-cloud.sqlite3";
    const auto wal = data / "tavrello-cloud.sqlite3-wal";
    Program p({"--listen", "127.0.0.1:0", "--data", data.string(), "--password-cost", "minimum", "--log-level",
               "error"});
    const int port = listening_port(p);
    ASSERT_GT(port, 0);
    httplib::Client setup("127.0.0.1", port);
    const std::string token = sign_up_ann(setup);
    ASSERT_FALSE(token.empty());
    const httplib::Headers auth{{"Authorization", "Bearer " + token}};
    std::vector<std::string> made;
    auto make_board = [&] {
        const std::string id = "b" + std::to_string(made.size());
        auto r = setup.Post("/api/boards", auth,
                            nlohmann::json{{"id", id}, {"data", tv::server::testing::board_data(id, id)}}.dump(),
                            "application/json");
        if (r && r->status == 201) made.push_back(id);
        return r && r->status == 201;
    };
    ASSERT_TRUE(make_board());
    // Read after the first board is made, so the log file already exists.
    const ino_t log = inode_of(wal);
    ASSERT_NE(log, 0u);

    // Board b0 is updated over and over all along.
    std::atomic<std::int64_t> acknowledged{1};
    std::atomic<bool> stop{false};
    std::atomic<bool> writing{true};
    // Each PUT sends the version it last saw as base_version. The new version is recorded as
    // acknowledged only once the 200 has arrived. Ended clears writing on every way out, so the
    // wait below stops early if the writer quits.
    std::thread writer([&] {
        struct Ended {
            std::atomic<bool>& writing;
            ~Ended() { writing = false; }
        } ended{writing};
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10);
        std::int64_t version = 1;
        while (!stop) {
            auto body = nlohmann::json{{"data", tv::server::testing::board_data("b0", "v" + std::to_string(version + 1))},
                                       {"base_version", version}};
            auto put = client.Put("/api/boards/b0", auth, body.dump(), "application/json");
            if (!put || put->status != 200) return;  // the service is gone
            version = nlohmann::json::parse(put->body)["board"]["version"];
            acknowledged = version;
        }
    });
    // Stops and joins the writer even when an ASSERT returns early; destroying a joinable
    // std::thread calls std::terminate.
    struct Joined {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joined() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } joined{stop, writer};

    // The outsiders run one after another while the service and the writer keep working.
    const struct {
        const char* what;
        std::function<void()> run;
    } outsiders[] = {
        {"a reader", [&] { EXPECT_GE(tv::server::testing::query_integer(db, "SELECT COUNT(*) FROM boards"), 1); }},
        {"a backup",
         [&] {
             // A separate process on the same data folder, beside the running service.
             Program backup({"--backup", (dir.path / "copy").string(), "--data", data.string()});
             const std::string said = backup.first_line();
             EXPECT_EQ(backup.wait(), 0) << said;
         }},
        {"a grant",
         [&] {
             Program grant({"--grant-admin", "ann@example.com", "--data", data.string()});
             const std::string said = grant.first_line();
             EXPECT_EQ(grant.wait(), 0) << said;
         }},
    };
    for (const auto& outsider : outsiders) {
        // After each outsider, three boards must be made and the writer must acknowledge three
        // more updates. It waits up to 3000 × 10 ms = 30 s, or less if the writer stopped.
        const std::int64_t before = acknowledged;
        outsider.run();
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(make_board()) << outsider.what;
        // The writer acknowledges updates after it too.
        for (int i = 0; i < 3000 && writing && acknowledged < before + 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(acknowledged, before + 3) << outsider.what;
        EXPECT_EQ(inode_of(wal), log) << "the log was replaced after " << outsider.what;
    }
    ::kill(p.pid, SIGKILL);
    // After SIGKILL the status is -1 and is ignored; the call only reaps the process.
    p.wait();
    // The writer's next PUT fails against the dead service, so it returns and join ends.
    stop = true;
    writer.join();

    // The database as the service's next start finds it.
    using tv::server::testing::query_integer;
    // integrity_check gives a single row 'ok' for a sound database.
    EXPECT_EQ(query_integer(db, "SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
    for (const auto& id : made)
        EXPECT_EQ(query_integer(db, "SELECT COUNT(*) FROM boards WHERE id = '" + id + "'"), 1) << id;
    const std::int64_t stored = query_integer(db, "SELECT version FROM boards WHERE id = 'b0'");
    // At most the one update in flight at the kill went in unacknowledged.
    EXPECT_GE(stored, acknowledged.load());
    // For example, with 40 acknowledged, a PUT for 41 committed just before the kill whose answer
    // never arrived leaves 41 stored, and 42 would fail.
    EXPECT_LE(stored, acknowledged + 1);
}

// Two instances on one PostgreSQL database, one of them this executable:
// killed with SIGKILL while writers keep it busy, it loses no write it
// acknowledged, and the other instance answers on.
TEST(ServerProgram, AnInstanceKilledUnderLoadLosesNoAcknowledgedWrite) {
    if (!tv::server::testing::on_postgresql()) GTEST_SKIP() << "several instances share a PostgreSQL database";
    // other is an instance in this process with its own schema; the executable is pointed at the
    // same database through its URL.
    tv::server::testing::TestService other;
    constexpr int kWriters = 4;
    // No data folder: everything the program keeps is in the database.
    Program p({"--listen", "127.0.0.1:0", "--database", other.database_url(), "--threads", "8", "--password-cost",
               "minimum", "--log-level", "error"});
    const int port = listening_port(p);
    ASSERT_GT(port, 0);
    // The account and its boards made through the program, on its clock.
    httplib::Client setup("127.0.0.1", port);
    const std::string token = sign_up_ann(setup);
    ASSERT_FALSE(token.empty());
    httplib::Headers auth{{"Authorization", "Bearer " + token}};
    // One board per writer, so the writers never clash on base_version.
    for (int i = 0; i < kWriters; ++i) {
        const std::string id = "b" + std::to_string(i);
        auto made = setup.Post("/api/boards", auth,
                               nlohmann::json{{"id", id}, {"data", tv::server::testing::board_data(id, "v1")}}.dump(),
                               "application/json");
        ASSERT_TRUE(made);
        ASSERT_EQ(made->status, 201) << made->body;
    }
    // The other instance reads on its own clock: a session of its own.
    auto ann = other.call("POST", "/api/auth/login", nlohmann::json{{"email", "ann@example.com"}, {"password", "correct horse"}});
    ASSERT_EQ(ann.status, 200) << ann.raw;
    const std::string other_token = ann.body["token"];

    // One acknowledged version per board, each written only by its own writer.
    std::array<std::atomic<std::int64_t>, kWriters> acknowledged{};
    std::atomic<int> writes{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back([&, i] {
            const std::string id = "b" + std::to_string(i);
            httplib::Client client("127.0.0.1", port);
            client.set_connection_timeout(5);
            client.set_read_timeout(10);
            std::int64_t version = 1;
            for (;;) {
                auto body = nlohmann::json{{"data", tv::server::testing::board_data(id, "v" + std::to_string(version + 1))},
                                           {"base_version", version}};
                auto put = client.Put("/api/boards/" + id, auth, body.dump(), "application/json");
                if (!put || put->status != 200) return;  // the instance is gone
                version = nlohmann::json::parse(put->body)["board"]["version"];
                acknowledged[static_cast<std::size_t>(i)] = version;
                ++writes;
            }
        });
    // Killed in the middle of the load.
    for (int i = 0; i < 3000 && writes < 8 * kWriters; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(p.pid, SIGKILL);
    for (auto& w : writers) w.join();
    // Fails if the load never reached 32 writes, since the kill would then not have come under
    // load.
    ASSERT_GE(writes, 8 * kWriters);

    for (int i = 0; i < kWriters; ++i) {
        const std::string id = "b" + std::to_string(i);
        auto got = other.call("GET", "/api/boards/" + id, std::nullopt, other_token);
        ASSERT_EQ(got.status, 200) << got.raw;
        const std::int64_t stored = got.body["board"]["version"];
        const std::int64_t acked = acknowledged[static_cast<std::size_t>(i)];
        // At most the one write in flight at the kill went in unacknowledged.
        EXPECT_GE(stored, acked) << id;
        EXPECT_LE(stored, acked + 1) << id;
        // The writer names each version's data "v" plus its number, so a stored version equal to
        // the acknowledged one must carry that write's name.
        if (stored == acked) {
            EXPECT_EQ(got.body["data"]["name"], "v" + std::to_string(acked)) << id;
        }
    }
    // The survivor takes writes on.
    auto put = other.call("PUT", "/api/boards/b0",
                          nlohmann::json{{"data", tv::server::testing::board_data("b0", "after")},
                                         {"base_version", other.call("GET", "/api/boards/b0", std::nullopt, other_token)
                                                              .body["board"]["version"]}},
                          other_token);
    EXPECT_EQ(put.status, 200) << put.raw;
}

}  // namespace
