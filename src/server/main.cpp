// tavrello-cloud: the command line, start-up and orderly shut-down on SIGINT
// or SIGTERM. Start-up failures are fatal and reported on stderr.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "server/http/access_log.hpp"
#include "server/api/admin_tools.hpp"
#include "server/storage/backup.hpp"
#include "server/http/client_address.hpp"
#include "server/http/heap.hpp"
#include "server/http/server.hpp"
#include "server/service.hpp"

namespace {

constexpr const char* kUsage =
    "usage: tavrello-cloud --listen HOST:PORT (--data DIR | --database postgresql://USER@HOST/DB)\n"
    "                      [--public-origin URL]\n"
    "                      [--tls-cert FILE --tls-key FILE] [--releases DIR]\n"
    "                      [--admin EMAIL]... [--threads N] [--password-cost interactive|minimum]\n"
    "                      [--max-request-keys N] [--max-boards N] [--max-storage BYTES[K|M|G]]\n"
    "                      [--log-level error|warn|info]\n"
    "                      [--max-body-memory BYTES] [--fair-share N] [--max-conns-per-client N]\n"
    "                      [--max-connections N] [--max-answer-memory BYTES]\n"
    "                      [--trusted-proxy CIDR]... [--grace SECONDS]\n"
    "       tavrello-cloud --grant-admin EMAIL (--data DIR | --database URL)\n"
    "       tavrello-cloud --backup DEST --data DIR\n"
    "       tavrello-cloud --version\n";

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "tavrello-cloud: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

// A whole number of at least 1, with an optional K, M or G for 1024, 1024^2
// or 1024^3 when `sized`.
std::uint64_t count_arg(std::string_view option, const std::string& text, bool sized) {
    std::size_t used = 0;
    std::uint64_t value = 0;
    try {
        value = std::stoull(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    std::string_view rest = std::string_view(text).substr(used);
    int shift = 0;
    if (sized && rest.size() == 1) {
        shift = rest == "K" ? 10 : rest == "M" ? 20 : rest == "G" ? 30 : -1;
        rest = shift < 0 ? rest : std::string_view();
    }
    if (used == 0 || !rest.empty() || value == 0 || text.front() == '-' || value > (UINT64_MAX >> shift))
        fail(std::string(option) + (sized ? " takes a size in bytes, with K, M or G" : " takes a whole number") +
             " of at least 1");
    return value << shift;
}

// A command that runs against the data folder and exits instead of serving.
struct Command {
    std::string grant_admin;
    std::string backup;  // the destination folder
    tv::server::LogLevel log_level = tv::server::LogLevel::Info;
};

tv::server::Config parse_args(int argc, char** argv, Command& command) {
    tv::server::Config config;
    bool have_listen = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--listen") {
            std::string listen = value();
            auto colon = listen.rfind(':');
            if (colon == std::string::npos) fail("--listen takes HOST:PORT");
            config.host = listen.substr(0, colon);
            if (config.host.size() > 2 && config.host.front() == '[' && config.host.back() == ']')
                config.host = config.host.substr(1, config.host.size() - 2);
            try {
                config.port = std::stoi(listen.substr(colon + 1));
            } catch (const std::exception&) {
                fail("--listen takes HOST:PORT");
            }
            if (config.port < 0 || config.port > 65535) fail("the port must be 0 to 65535");
            have_listen = true;
        } else if (arg == "--data") {
            config.data_dir = value();
        } else if (arg == "--database") {
            config.database_url = value();
            if (!config.database_url.starts_with("postgresql://") && !config.database_url.starts_with("postgres://"))
                fail("--database takes a URL postgresql://USER@HOST/DB");
        } else if (arg == "--public-origin") {
            config.public_origin = value();
        } else if (arg == "--tls-cert") {
            config.tls_cert = value();
        } else if (arg == "--tls-key") {
            config.tls_key = value();
        } else if (arg == "--releases") {
            config.releases_dir = value();
        } else if (arg == "--max-request-keys") {
            config.max_request_keys = count_arg(arg, value(), false);
        } else if (arg == "--max-boards") {
            config.max_boards = count_arg(arg, value(), false);
        } else if (arg == "--max-storage") {
            config.max_storage = count_arg(arg, value(), true);
        } else if (arg == "--log-level") {
            auto level = tv::server::parse_log_level(value());
            if (!level) fail("--log-level takes error, warn or info");
            command.log_level = *level;
        } else if (arg == "--version") {
            std::printf("tavrello-cloud %s\n", TAVRELLO_VERSION);
            std::exit(0);
        } else if (arg == "--backup") {
            command.backup = value();
        } else if (arg == "--grant-admin") {
            command.grant_admin = value();
        } else if (arg == "--admin") {
            config.admin_emails.push_back(value());
        } else if (arg == "--threads") {
            config.threads = std::atoi(value().c_str());
            if (config.threads < 1 || config.threads > 1024) fail("--threads takes 1 to 1024");
        } else if (arg == "--max-body-memory") {
            config.max_body_memory = count_arg(arg, value(), true);
        } else if (arg == "--fair-share") {
            config.fair_share = count_arg(arg, value(), false);
        } else if (arg == "--max-conns-per-client") {
            config.max_conns_per_client = count_arg(arg, value(), false);
        } else if (arg == "--max-connections") {
            config.max_connections = count_arg(arg, value(), false);
        } else if (arg == "--max-answer-memory") {
            config.max_answer_memory = count_arg(arg, value(), true);
        } else if (arg == "--trusted-proxy") {
            std::string cidr = value();
            if (!tv::server::Network::parse(cidr)) fail("--trusted-proxy takes a network such as 10.0.0.0/8: " + cidr);
            config.trusted_proxies.push_back(cidr);
        } else if (arg == "--grace") {
            config.grace = std::chrono::seconds(std::min<std::uint64_t>(count_arg(arg, value(), false), 86400));
        } else if (arg == "--password-cost") {
            std::string cost = value();
            if (cost == "interactive") config.password_cost = tv::server::PasswordCost::interactive();
            else if (cost == "minimum") config.password_cost = tv::server::PasswordCost::minimum();
            else fail("--password-cost takes interactive or minimum");
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else {
            fail("unknown option " + std::string(arg));
        }
    }
    if (!command.backup.empty() && !config.database_url.empty())
        fail("--backup copies the data folder's SQLite file; back a PostgreSQL database up with pg_dump");
    // On PostgreSQL the data folder holds nothing: every instance keeps its
    // data, images included, in the database.
    if (config.data_dir.empty() && config.database_url.empty())
        fail(command.backup.empty() ? "--data DIR (or --database URL) is required" : "--backup needs --data DIR");
    if (!command.grant_admin.empty() || !command.backup.empty()) return config;
    if (!have_listen) fail("--listen is required");
    if (config.tls_cert.has_value() != config.tls_key.has_value())
        fail("--tls-cert and --tls-key go together");
    return config;
}

}  // namespace

int main(int argc, char** argv) {
    // The allocator's options, before any other thread exists (heap.hpp).
    tv::server::tune_heap();
    // Whatever the service or its commands create is for its own user only.
    ::umask(077);
    Command command;
    tv::server::Config config = parse_args(argc, argv, command);
    if (const char* path = std::getenv("TAVRELLO_CLOUD_FAIL_ALLOCATION")) config.fail_allocation_path = path;
    tv::server::set_log_level(command.log_level);
    if (!command.grant_admin.empty() || !command.backup.empty()) {
        std::string message;
        bool ok = false;
        if (!command.backup.empty()) {
            auto copied = tv::server::backup_data(config.data_dir, command.backup);
            ok = copied.ok();
            message = ok ? std::move(copied).value() : copied.message();
        } else {
            ok = tv::server::grant_admin(config.data_dir, config.database_url, command.grant_admin, message);
        }
        std::fprintf(ok ? stdout : stderr, "tavrello-cloud: %s\n", message.c_str());
        return ok ? 0 : 1;
    }
    bool tls = config.tls_cert.has_value();

    // Signals are taken by one thread with sigwait, so they are blocked before
    // any other thread exists.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Every open connection holds a descriptor: allow as many as the system lets us.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    auto opened = tv::server::Service::open(config);
    if (!opened.ok())
        fail((config.database_url.empty() ? "cannot open the data directory: " : "cannot open the database: ") +
             opened.message());
    const auto service = std::move(opened).value();
    auto bound = tv::server::HttpServer::bind(*service);
    if (!bound) fail(bound.message());
    std::unique_ptr<tv::server::HttpServer> server = std::move(bound).value();
    if (service->public_origin().empty()) {
        std::string host = config.host.find(':') != std::string::npos ? "[" + config.host + "]" : config.host;
        service->set_public_origin(std::string(tls ? "https" : "http") + "://" + host + ":" +
                                   std::to_string(server->port()));
    }
    std::printf("tavrello-cloud listening on %s\n", service->public_origin().c_str());
    std::fflush(stdout);

    // The first signal drains (every request in flight is answered, within
    // the grace time); a second one ends serving at once.
    std::atomic<bool> finished{false};
    std::thread waiter([&] {
        for (int count = 0;; ++count) {
            int received = 0;
            sigwait(&signals, &received);
            if (finished) return;
            if (count > 0) {
                server->stop();
                return;
            }
            server->drain();
        }
    });
    // What an attack made the heap hold goes back once it has passed.
    tv::server::HeapReturner heap_returner;
    bool ok = server->run();
    if (!ok) std::fprintf(stderr, "tavrello-cloud: serving failed\n");
    finished = true;
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return ok ? 0 : 1;
}
