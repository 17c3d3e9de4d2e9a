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

    bool any() const { return !grant_admin.empty() || !backup.empty(); }
};

// The command line as read: what to serve, or the command to run instead.
struct Invocation {
    tv::server::Config config;
    Command command;
    bool have_listen = false;
};

// The options of a command line, one at a time.
class Options {
public:
    Options(int argc, char** argv) : argc_(argc), argv_(argv) {}
    // Moves to the next option; false past the last.
    bool next() {
        if (++at_ >= argc_) return false;
        name_ = argv_[at_];
        return true;
    }
    std::string_view name() const { return name_; }
    // The option's value, the argument after it.
    std::string value() {
        if (at_ + 1 >= argc_) fail(std::string(name_) + " needs a value");
        return argv_[++at_];
    }

private:
    int argc_;
    char** argv_;
    int at_ = 0;
    std::string_view name_;
};

// --listen HOST:PORT, with an IPv6 host in brackets.
void parse_listen(const std::string& listen, tv::server::Config& config) {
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
}

// Where the service listens, keeps its data and is reached; false when the
// option is none of these.
bool take_place_option(Options& options, Invocation& into) {
    tv::server::Config& config = into.config;
    const std::string_view arg = options.name();
    if (arg == "--listen") {
        parse_listen(options.value(), config);
        into.have_listen = true;
    } else if (arg == "--data") {
        config.data_dir = options.value();
    } else if (arg == "--database") {
        config.database_url = options.value();
        if (!config.database_url.starts_with("postgresql://") && !config.database_url.starts_with("postgres://"))
            fail("--database takes a URL postgresql://USER@HOST/DB");
    } else if (arg == "--public-origin") {
        config.public_origin = options.value();
    } else if (arg == "--tls-cert") {
        config.tls_cert = options.value();
    } else if (arg == "--tls-key") {
        config.tls_key = options.value();
    } else if (arg == "--releases") {
        config.releases_dir = options.value();
    } else {
        return false;
    }
    return true;
}

// What the service holds, runs and spends at most; false when the option is
// none of these.
bool take_limit_option(Options& options, tv::server::Config& config) {
    const std::string_view arg = options.name();
    if (arg == "--max-request-keys") {
        config.max_request_keys = count_arg(arg, options.value(), false);
    } else if (arg == "--max-boards") {
        config.max_boards = count_arg(arg, options.value(), false);
    } else if (arg == "--max-storage") {
        config.max_storage = count_arg(arg, options.value(), true);
    } else if (arg == "--threads") {
        config.threads = std::atoi(options.value().c_str());
        if (config.threads < 1 || config.threads > 1024) fail("--threads takes 1 to 1024");
    } else if (arg == "--max-body-memory") {
        config.max_body_memory = count_arg(arg, options.value(), true);
    } else if (arg == "--fair-share") {
        config.fair_share = count_arg(arg, options.value(), false);
    } else if (arg == "--max-conns-per-client") {
        config.max_conns_per_client = count_arg(arg, options.value(), false);
    } else if (arg == "--max-connections") {
        config.max_connections = count_arg(arg, options.value(), false);
    } else if (arg == "--max-answer-memory") {
        config.max_answer_memory = count_arg(arg, options.value(), true);
    } else if (arg == "--grace") {
        config.grace = std::chrono::seconds(std::min<std::uint64_t>(count_arg(arg, options.value(), false), 86400));
    } else {
        return false;
    }
    return true;
}

// Who administers the service, how passwords are hashed and which proxies
// are believed; false when the option is none of these.
bool take_access_option(Options& options, tv::server::Config& config) {
    const std::string_view arg = options.name();
    if (arg == "--admin") {
        config.admin_emails.push_back(options.value());
    } else if (arg == "--trusted-proxy") {
        std::string cidr = options.value();
        if (!tv::server::Network::parse(cidr)) fail("--trusted-proxy takes a network such as 10.0.0.0/8: " + cidr);
        config.trusted_proxies.push_back(cidr);
    } else if (arg == "--password-cost") {
        std::string cost = options.value();
        if (cost == "interactive") config.password_cost = tv::server::PasswordCost::interactive();
        else if (cost == "minimum") config.password_cost = tv::server::PasswordCost::minimum();
        else fail("--password-cost takes interactive or minimum");
    } else {
        return false;
    }
    return true;
}

// The commands run instead of serving, the log's level, the version and
// the help; false when the option is none of these.
bool take_command_option(Options& options, Command& command) {
    const std::string_view arg = options.name();
    if (arg == "--log-level") {
        auto level = tv::server::parse_log_level(options.value());
        if (!level) fail("--log-level takes error, warn or info");
        command.log_level = *level;
    } else if (arg == "--version") {
        std::printf("tavrello-cloud %s\n", TAVRELLO_VERSION);
        std::exit(0);
    } else if (arg == "--backup") {
        command.backup = options.value();
    } else if (arg == "--grant-admin") {
        command.grant_admin = options.value();
    } else if (arg == "--help" || arg == "-h") {
        std::fputs(kUsage, stdout);
        std::exit(0);
    } else {
        return false;
    }
    return true;
}

// What the options ask together.
void check_together(const Invocation& in) {
    const tv::server::Config& config = in.config;
    const Command& command = in.command;
    if (!command.backup.empty() && !config.database_url.empty())
        fail("--backup copies the data folder's SQLite file; back a PostgreSQL database up with pg_dump");
    // On PostgreSQL the data folder holds nothing: every instance keeps its
    // data, images included, in the database.
    if (config.data_dir.empty() && config.database_url.empty())
        fail(command.backup.empty() ? "--data DIR (or --database URL) is required" : "--backup needs --data DIR");
    if (command.any()) return;
    if (!in.have_listen) fail("--listen is required");
    if (config.tls_cert.has_value() != config.tls_key.has_value())
        fail("--tls-cert and --tls-key go together");
}

Invocation parse_args(int argc, char** argv) {
    Invocation in;
    Options options(argc, argv);
    while (options.next()) {
        if (!take_place_option(options, in) && !take_limit_option(options, in.config) &&
            !take_access_option(options, in.config) && !take_command_option(options, in.command))
            fail("unknown option " + std::string(options.name()));
    }
    check_together(in);
    return in;
}

// Runs the command and reports its outcome: the program's exit status.
int run_command(const Command& command, const tv::server::Config& config) {
    auto done = command.backup.empty()
                    ? tv::server::grant_admin(config.data_dir, config.database_url, command.grant_admin)
                    : tv::server::backup_data(config.data_dir, command.backup);
    const bool ok = done.ok();
    const std::string message = ok ? std::move(done).value() : done.message();
    std::fprintf(ok ? stdout : stderr, "tavrello-cloud: %s\n", message.c_str());
    return ok ? 0 : 1;
}

// SIGINT and SIGTERM, blocked so that one thread takes them with sigwait:
// called before any other thread exists. SIGPIPE is ignored.
sigset_t block_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return signals;
}

// Every open connection holds a descriptor: allow as many as the system lets us.
void raise_file_limit() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

// The origin clients reach the service at, when none is configured: the
// address it listens on.
void default_public_origin(tv::server::Service& service, const tv::server::Config& config, int port) {
    if (!service.public_origin().empty()) return;
    const bool tls = config.tls_cert.has_value();
    service.set_public_origin(std::string(tls ? "https" : "http") + "://" + tv::server::address_text(config.host, port));
}

// Serves until a signal ends it. The first signal drains (every request in
// flight is answered, within the grace time); a second one ends serving at
// once. True when serving ended without a fault.
bool serve_until_signalled(tv::server::HttpServer& server, const sigset_t& signals) {
    std::atomic<bool> finished{false};
    std::thread waiter([&] {
        for (int count = 0;; ++count) {
            int received = 0;
            sigwait(&signals, &received);
            if (finished) return;
            if (count > 0) {
                server.stop();
                return;
            }
            server.drain();
        }
    });
    // What an attack made the heap hold goes back once it has passed.
    tv::server::HeapReturner heap_returner;
    const bool ok = server.run();
    finished = true;
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return ok;
}

// Opens the service, listens and serves: the program's exit status.
int serve(const tv::server::Config& config, const sigset_t& signals) {
    auto opened = tv::server::Service::open(config);
    if (!opened.ok())
        fail((config.database_url.empty() ? "cannot open the data directory: " : "cannot open the database: ") +
             opened.message());
    const auto service = std::move(opened).value();
    auto bound = tv::server::HttpServer::bind(*service);
    if (!bound) fail(bound.message());
    const std::unique_ptr<tv::server::HttpServer> server = std::move(bound).value();
    default_public_origin(*service, config, server->port());
    std::printf("tavrello-cloud listening on %s\n", service->public_origin().c_str());
    std::fflush(stdout);
    const bool ok = serve_until_signalled(*server, signals);
    if (!ok) std::fprintf(stderr, "tavrello-cloud: serving failed\n");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The allocator's options, before any other thread exists (heap.hpp).
    tv::server::tune_heap();
    // Whatever the service or its commands create is for its own user only.
    ::umask(077);
    Invocation in = parse_args(argc, argv);
    if (const char* path = std::getenv("TAVRELLO_CLOUD_FAIL_ALLOCATION")) in.config.fail_allocation_path = path;
    tv::server::set_log_level(in.command.log_level);
    if (in.command.any()) return run_command(in.command, in.config);
    const sigset_t signals = block_signals();
    raise_file_limit();
    return serve(in.config, signals);
}
