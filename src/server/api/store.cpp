// Service set-up, the route table and the helpers shared by the handlers.
#include "server/api/store.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "model/json/doc.hpp"
#include "model/timestamp.hpp"
#include "server/api/admin_tools.hpp"
#include "server/storage/backup.hpp"
#include "server/storage/board_pack.hpp"
#include "server/checks/email_fold.hpp"
#include "server/api/pages.hpp"
#include "server/storage/private_files.hpp"
#include "server/api/request_keys.hpp"
#include "server/api/session_age.hpp"
#include "server/http/session_users.hpp"
#include "server/storage/sqlite.hpp"

namespace tv::server {

enum class Seg { Literal, BoardId, Number, Token, Media };

struct Segment {
    Seg kind;
    std::string_view text;
};

using Handler = Outcome<Reply> (Store::*)(Call&);

// Where a route's rights are checked: nowhere (anyone may ask), the caller's
// session, the service's administrators, or the caller's role on the board or
// in the organisation that the path's first variable segment names.
enum class Scope : std::uint8_t { Open, Session, Admin, Board, Org };

// The largest body a route reads, once decoded (Config).
enum class Body : std::uint8_t { Json, Board, Image };

// Where a route is answered: on a worker, or on the event loop that read it
// (Admission::on_loop). A loop answers only what has a small fixed bound and
// reads no database: every route of the table reads one, so all of them run
// on workers; only the static pages are answered on the loops.
enum class Cost : std::uint8_t { Worker, OnLoop };

// One route, declared once with everything it asks of a request. The router
// checks the session and the role before the handler runs; a handler that
// changes something reads its board or role again inside its transaction
// (board_again, org_again), held to the same rule.
struct Route {
    std::string_view method;
    std::vector<Segment> pattern;
    Handler handler;
    Scope scope = Scope::Session;
    Role least = Role::None;     // Board and Org: the least role; below it 403
    std::string_view refusal{};  // the 403's message
    Body body = Body::Json;
    bool keyed = false;  // Idempotency-Key: a repeat gets the first answer, even once the rights are gone
    Cost cost = Cost::Worker;
};

namespace {

constexpr Segment lit(std::string_view text) { return {Seg::Literal, text}; }
constexpr Segment kBoard{Seg::BoardId, {}};
constexpr Segment kNum{Seg::Number, {}};
constexpr Segment kTok{Seg::Token, {}};
constexpr Segment kMedia{Seg::Media, {}};

constexpr std::string_view kViewOnly = "You have view-only access to this board.";

const std::vector<Route>& routes() {
    static const std::vector<Route> table = {
        {.method = "POST", .pattern = {lit("api"), lit("auth"), lit("signup")}, .handler = &Store::signup,
         .scope = Scope::Open},
        {.method = "POST", .pattern = {lit("api"), lit("auth"), lit("login")}, .handler = &Store::login,
         .scope = Scope::Open},
        {.method = "POST", .pattern = {lit("api"), lit("auth"), lit("logout")}, .handler = &Store::logout},
        {.method = "GET", .pattern = {lit("api"), lit("me")}, .handler = &Store::me},
        {.method = "GET", .pattern = {lit("api"), lit("admin"), lit("summary")}, .handler = &Store::admin_summary,
         .scope = Scope::Admin, .refusal = "Only administrators can see this."},

        {.method = "GET", .pattern = {lit("api"), lit("boards")}, .handler = &Store::list_boards},
        {.method = "POST", .pattern = {lit("api"), lit("boards")}, .handler = &Store::create_board,
         .body = Body::Board, .keyed = true},
        {.method = "GET", .pattern = {lit("api"), lit("boards"), kBoard}, .handler = &Store::get_board,
         .scope = Scope::Board, .least = Role::Viewer},
        {.method = "PUT", .pattern = {lit("api"), lit("boards"), kBoard}, .handler = &Store::update_board,
         .scope = Scope::Board, .least = Role::Editor, .refusal = kViewOnly, .body = Body::Board, .keyed = true},
        {.method = "DELETE", .pattern = {lit("api"), lit("boards"), kBoard}, .handler = &Store::delete_board,
         .scope = Scope::Board, .least = Role::Owner, .refusal = "Only the board's owner can delete it.",
         .keyed = true},
        {.method = "GET", .pattern = {lit("api"), lit("boards"), kBoard, lit("access")},
         .handler = &Store::get_access, .scope = Scope::Board, .least = Role::Viewer},
        {.method = "POST", .pattern = {lit("api"), lit("boards"), kBoard, lit("access")},
         .handler = &Store::share_board, .scope = Scope::Board, .least = Role::Owner,
         .refusal = "Only the board's owner can invite people."},
        // Anyone may leave a board; only its owner removes others (the handler).
        {.method = "DELETE", .pattern = {lit("api"), lit("boards"), kBoard, lit("access"), kNum},
         .handler = &Store::remove_access, .scope = Scope::Board, .least = Role::Viewer},
        {.method = "DELETE", .pattern = {lit("api"), lit("boards"), kBoard, lit("access"), lit("invite"), kNum},
         .handler = &Store::cancel_board_invite, .scope = Scope::Board, .least = Role::Owner,
         .refusal = "Only the board's owner can cancel invites."},
        {.method = "PATCH", .pattern = {lit("api"), lit("boards"), kBoard, lit("owner")},
         .handler = &Store::move_board, .scope = Scope::Board, .least = Role::Owner,
         .refusal = "Only the board's owner can move it."},
        {.method = "POST", .pattern = {lit("api"), lit("boards"), kBoard, lit("background")},
         .handler = &Store::put_background, .scope = Scope::Board, .least = Role::Editor, .refusal = kViewOnly,
         .body = Body::Image},
        {.method = "DELETE", .pattern = {lit("api"), lit("boards"), kBoard, lit("background")},
         .handler = &Store::delete_background, .scope = Scope::Board, .least = Role::Editor,
         .refusal = kViewOnly},

        // An invite is answered only by its invitee (the handler: 404 to others).
        {.method = "GET", .pattern = {lit("api"), lit("invites")}, .handler = &Store::list_invites},
        {.method = "POST", .pattern = {lit("api"), lit("invites"), kNum, lit("accept")},
         .handler = &Store::accept_invite},
        {.method = "POST", .pattern = {lit("api"), lit("invites"), kNum, lit("decline")},
         .handler = &Store::decline_invite},

        {.method = "POST", .pattern = {lit("api"), lit("orgs")}, .handler = &Store::create_org},
        {.method = "DELETE", .pattern = {lit("api"), lit("orgs"), kNum}, .handler = &Store::delete_org,
         .scope = Scope::Org, .least = Role::Owner, .refusal = "Only an owner can delete the organization."},
        {.method = "GET", .pattern = {lit("api"), lit("orgs"), kNum, lit("members")},
         .handler = &Store::list_members, .scope = Scope::Org, .least = Role::Viewer},
        {.method = "POST", .pattern = {lit("api"), lit("orgs"), kNum, lit("members")},
         .handler = &Store::add_member, .scope = Scope::Org, .least = Role::Admin,
         .refusal = "Only owners and admins can manage members."},
        // Anyone may leave; only managers remove others (the handler).
        {.method = "DELETE", .pattern = {lit("api"), lit("orgs"), kNum, lit("members"), kNum},
         .handler = &Store::remove_member, .scope = Scope::Org, .least = Role::Viewer},
        {.method = "DELETE", .pattern = {lit("api"), lit("orgs"), kNum, lit("members"), lit("invite"), kNum},
         .handler = &Store::cancel_org_invite, .scope = Scope::Org, .least = Role::Admin,
         .refusal = "Only owners and admins can cancel invites."},

        {.method = "GET", .pattern = {lit("api"), lit("notifications")}, .handler = &Store::list_notifications},
        // The board named in the body is checked by the handler.
        {.method = "POST", .pattern = {lit("api"), lit("notifications")}, .handler = &Store::post_notification},
        {.method = "POST", .pattern = {lit("api"), lit("notifications"), lit("read")}, .handler = &Store::mark_read},
        {.method = "GET", .pattern = {lit("api"), lit("update"), kTok, kTok, kTok}, .handler = &Store::check_update,
         .scope = Scope::Open},
        {.method = "GET", .pattern = {lit("media"), lit("bg"), kMedia}, .handler = &Store::get_media,
         .scope = Scope::Open},
        // A fixed, small read: whether the database answers.
        {.method = "GET", .pattern = {lit("healthz")}, .handler = &Store::health, .scope = Scope::Open},
    };
    return table;
}

bool is_token(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

bool is_media_name(std::string_view s) {
    auto dot = s.find('.');
    if (dot != 32) return false;
    for (std::size_t i = 0; i < 32; ++i) {
        char c = s[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    auto ext = s.substr(33);
    return ext == "png" || ext == "jpg" || ext == "webp";
}

bool segment_matches(const Segment& seg, std::string_view part) {
    switch (seg.kind) {
        case Seg::Literal: return part == seg.text;
        case Seg::BoardId: return is_board_id(part);
        case Seg::Number: return parse_id(part).has_value();
        case Seg::Token: return is_token(part);
        case Seg::Media: return is_media_name(part);
    }
    return false;
}

}  // namespace

PasswordCost PasswordCost::interactive() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}
PasswordCost PasswordCost::minimum() {
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

bool is_loopback_host(std::string_view host) {
    return host == "localhost" || host == "::1" || host == "[::1]" || host.starts_with("127.");
}

std::unique_ptr<Service> Service::open(Config config, std::string& error) {
    if (sodium_init() < 0) {
        error = "libsodium could not be initialised";
        return nullptr;
    }
    // The data folder holds the SQLite file and the images beside it; on
    // PostgreSQL nothing, so none is needed (one that is named is still made).
    if (config.data_dir.empty() && config.database_url.empty()) {
        error = "no data folder and no database";
        return nullptr;
    }
    if (!config.data_dir.empty())
        for (const auto& dir : {config.data_dir, config.data_dir / "media", config.data_dir / "media" / "bg"})
            if (!make_private_dir(dir, error)) return nullptr;
    const auto db_file = database_file(config.data_dir);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        if (!config.database_url.empty()) break;
        auto file = db_file;
        file += suffix;
        std::error_code missing;
        if ((*suffix == '\0' || std::filesystem::exists(file, missing)) && !make_private_file(file, error))
            return nullptr;
    }
    auto opened = config.database_url.empty() ? sql::open_sqlite(db_file, config.max_wal_bytes)
                                              : sql::open_postgres(config.database_url);
    if (!opened.ok()) {
        error = opened.message();
        return nullptr;
    }
    auto pool = std::move(opened).value();
    if (auto lease = pool->acquire(); !lease.ok() || !RequestKey::prepare(**lease, config.max_request_keys).ok()) {
        error = "cannot prepare the limit of request keys";
        return nullptr;
    }
    if (!fold_stored_emails(*pool).ok()) {
        error = "cannot fold the stored e-mail addresses";
        return nullptr;
    }
    auto store = std::make_unique<Store>(std::move(config), std::move(pool));
    if (!store->resolve_admins().ok()) {
        error = "cannot read the accounts";
        return nullptr;
    }
    if (!store->sweep_media().ok()) {
        error = "cannot read the boards' background images";
        return nullptr;
    }
    // A connection to a database server is slow to open while others open:
    // each worker finds one ready. (A SQLite connection opens at once.)
    if (store->pool->engine() == sql::Engine::Postgres) {
        const int warm = store->config.warm_connections < 0 ? store->config.threads : store->config.warm_connections;
        store->pool->warm(static_cast<std::size_t>(std::max(warm, 1)),
                          [&](sql::Connection& conn) { (void)store->prime(conn); });
    }
    return std::make_unique<Service>(std::move(store));
}

Service::Service(std::unique_ptr<Store> store) : store_(std::move(store)) {}
Service::~Service() = default;

Reply Service::handle(const Request& request) { return store_->handle(request); }
const std::string& Service::public_origin() const { return store_->origin; }
void Service::set_public_origin(std::string origin) { store_->origin = std::move(origin); }
const Config& Service::config() const { return store_->config; }

int Service::running() const {
    const Config& config = store_->config;
    if (config.running > 0) return std::min(config.running, config.threads);
    if (store_->pool->engine() == sql::Engine::Postgres) return config.threads;
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, config.threads);
}

void Service::observe_sessions(SessionObserver* observer) { store_->sessions = observer; }

void Service::observe_waits(WaitObserver* observer) {
    store_->pool->observe_waits(observer);
    store_->passwords.observe_waits(observer);
}

Store::Store(Config cfg, std::unique_ptr<sql::Pool> p)
    : config(std::move(cfg)),
      origin(config.public_origin),
      pool(std::move(p)),
      passwords(config.hash_threads, config.hash_queue, config.password_cost) {
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
}

namespace {

// The route of a request; `path_known` tells whether the path has a route for
// another method.
const Route* find_route(std::string_view method, std::span<const std::string> parts, bool& path_known) {
    for (const auto& route : routes()) {
        if (route.pattern.size() != parts.size()) continue;
        bool match = true;
        for (std::size_t i = 0; i < parts.size() && match; ++i)
            match = segment_matches(route.pattern[i], parts[i]);
        if (!match) continue;
        path_known = true;
        bool head_as_get = method == "HEAD" && route.method == "GET";
        if (route.method == method || head_as_get) return &route;
    }
    return nullptr;
}

ApiError no_route(bool path_known) {
    if (path_known) return {405, "method_not_allowed", "That request isn't supported."};
    return not_found("Not found.");
}

bool request_is_page(const Request& request) {
    return (request.method == "GET" || request.method == "HEAD") && static_page(request.path);
}

std::optional<Reply> page_for(const Request& request) {
    if (request.method != "GET" && request.method != "HEAD") return std::nullopt;
    auto page = static_page(request.path);
    if (!page) return std::nullopt;
    return page_reply(*page);
}

Params params_of(const Route& route, std::span<const std::string> parts) {
    Params params;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (route.pattern[i].kind != Seg::Literal) params.emplace_back(parts[i]);
    return params;
}

const char* const kNoOrg = "That organization doesn't exist or you're not in it.";

// The route's rule on the caller's role where it applies: 404 for no role at
// all (strangers learn nothing), 403 below the least role.
Status hold_to_rule(const Route& route, Role role) {
    if (role == Role::None)
        return not_found(route.scope == Scope::Org ? kNoOrg
                                                   : "Board not found: it doesn't exist or isn't shared with you.");
    if (role < route.least) return forbidden(std::string(route.refusal));
    return done();
}

}  // namespace

std::size_t Store::body_limit_of(const Route& route) const {
    switch (route.body) {
        case Body::Json: return config.max_json_bytes;
        case Body::Board: return config.max_board_bytes;
        case Body::Image: return config.max_body_bytes;
    }
    return config.max_json_bytes;
}

Status Store::check_caller(Call& c) {
    if (c.route.scope == Scope::Open) return done();
    c.held.emplace(TV_TRY(pool->acquire()));
    sql::Connection& conn = *c.lease();
    c.user = TV_TRY(authenticate(conn, c.r));
    Status allowed = done();
    switch (c.route.scope) {
        case Scope::Open:
        case Scope::Session: return done();
        case Scope::Admin:
            if (!c.user.is_admin) return forbidden(std::string(c.route.refusal));
            return done();
        case Scope::Board: {
            auto row = board_for(conn, c.p[0], c.user.id);
            if (row.ok()) {
                allowed = hold_to_rule(c.route, row->role);
                if (allowed.ok()) c.board = std::move(row).value();
            } else {
                allowed = std::move(row).error();
            }
            break;
        }
        case Scope::Org: {
            c.org_role = TV_TRY(org_role(conn, *parse_id(c.p[0]), c.user.id));
            allowed = hold_to_rule(c.route, c.org_role);
            break;
        }
    }
    if (allowed.ok() || !c.route.keyed) return allowed;
    // A repeat of a request that was applied gets its first answer from the
    // handler, even when the board is gone or the rights with it.
    if (allowed.error().status != 403 && allowed.error().status != 404) return allowed;
    auto key = RequestKey::read(c.r, c.user.id, c.p[0]);
    if (!key.ok() || !key->present()) return allowed;
    // A read that failed proves nothing: the request is refused with it.
    const auto stored = TV_TRY(key->replay(conn, now()));
    return stored ? done() : allowed;
}

Outcome<BoardRow> Store::board_again(Call& c) {
    BoardRow row = TV_TRY(board_for(*c.lease(), c.p[0], c.user.id));
    TV_TRY(hold_to_rule(c.route, row.role));
    return row;
}

Outcome<Role> Store::org_again(Call& c) {
    Role role = TV_TRY(org_role(*c.lease(), *parse_id(c.p[0]), c.user.id));
    TV_TRY(hold_to_rule(c.route, role));
    return role;
}

Admission Service::route(const Request& head, std::size_t declared_length) const {
    return store_->route(head, declared_length);
}

Admission Service::admit(const Request& head, std::size_t declared_length) {
    return store_->admit(head, declared_length);
}

Admission Store::route(const Request& head, std::size_t declared_length) const {
    Admission admission;
    if (request_is_page(head)) {
        admission.body_limit = config.max_json_bytes;
        admission.on_loop = true;
        return admission;
    }
    bool path_known = false;
    const Route* route = find_route(head.method, head.segments, path_known);
    if (route == nullptr) {
        admission.refusal = error_reply(no_route(path_known));
        return admission;
    }
    admission.body_limit = body_limit_of(*route);
    admission.on_loop = route->cost == Cost::OnLoop;
    admission.checks_caller = route->scope != Scope::Open;
    if (declared_length > admission.body_limit) admission.refusal = error_reply(too_large("That request is too large."));
    return admission;
}

Admission Store::admit(const Request& head, std::size_t declared_length) {
    Admission admission = route(head, declared_length);
    if (admission.refusal || !admission.checks_caller) return admission;
    bool path_known = false;
    const Route* route = find_route(head.method, head.segments, path_known);
    Call call{head, *route, params_of(*route, head.segments), {}, {}, {}, Role::None};
    if (Status allowed = check_caller(call); !allowed.ok()) admission.refusal = error_reply(allowed.error());
    return admission;
}

std::vector<RouteFacts> Service::routes() {
    Config defaults;
    std::vector<RouteFacts> facts;
    for (const Route& route : tv::server::routes()) {
        RouteFacts f;
        f.method = route.method;
        for (const Segment& seg : route.pattern) {
            f.pattern += '/';
            switch (seg.kind) {
                case Seg::Literal: f.pattern += seg.text; break;
                case Seg::BoardId: f.pattern += "{board}"; break;
                case Seg::Number: f.pattern += "{id}"; break;
                case Seg::Token: f.pattern += "{name}"; break;
                case Seg::Media: f.pattern += "{media}"; break;
            }
        }
        f.token = route.scope != Scope::Open;
        f.scope = route.scope == Scope::Board ? "board"
                  : route.scope == Scope::Org ? "org"
                  : route.scope == Scope::Admin ? "admin"
                                                : "";
        if (route.least > Role::Viewer) f.least_role = role_text(route.least);
        f.body_limit = route.body == Body::Board   ? defaults.max_board_bytes
                       : route.body == Body::Image ? defaults.max_body_bytes
                                                   : defaults.max_json_bytes;
        f.keyed = route.keyed;
        f.on_loop = route.cost == Cost::OnLoop;
        facts.push_back(std::move(f));
    }
    return facts;
}

Reply Store::handle(const Request& request) {
    if (!config.fail_allocation_path.empty() && request.path == config.fail_allocation_path) throw std::bad_alloc();
    if (auto page = page_for(request)) return std::move(*page);
    const auto parts = request.segments;
    bool path_known = false;
    const Route* route = find_route(request.method, parts, path_known);
    if (route == nullptr) return error_reply(no_route(path_known));
    Call call{request, *route, params_of(*route, parts), {}, {}, {}, Role::None};
    Outcome<Reply> result = [&]() -> Outcome<Reply> {
        TV_TRY(check_caller(call));
        if (config.after_checks) config.after_checks(request.path);
        return (this->*route->handler)(call);
    }();
    if (!result.ok()) return error_reply(result.error());
    return std::move(result).value();
}

SysTime Store::now() const { return config.clock != nullptr ? config.clock->now() : clock().now(); }

Outcome<std::string> Store::now_text() const {
    // A clock the timestamp form cannot hold is a fault of the server, not
    // a time to store.
    auto text = format_timestamp(to_instant(now()));
    if (!text) {
        std::fprintf(stderr, "tavrello-cloud: the clock reads a time that cannot be written down\n");
        return unavailable();
    }
    return std::move(*text);
}

bool Store::is_admin(std::int64_t user_id, bool granted) const {
    return granted || admin_ids.contains(user_id);
}

Status Store::resolve_admins() {
    auto lease = TV_TRY(pool->acquire());
    for (const std::string& given : config.admin_emails) {
        auto email = clean_email(given);
        std::optional<AccountAddress> account;
        if (email) account = TV_TRY(find_account(*lease, given, *email));
        if (account) admin_ids.insert(account->id);
        else
            std::fprintf(stderr,
                         "tavrello-cloud: --admin %s: no account has that address; it is not made an "
                         "administrator when one signs up (use --grant-admin once it exists)\n",
                         given.c_str());
    }
    return done();
}

namespace {

// Up to `n` bytes from `offset` of board `id`'s stored data while the board
// is at `version`, into `out`: the data's whole length; 404 when the board is
// gone or at another version. SQLite reads the part alone (incremental blob
// I/O); another engine takes it with substr.
Outcome<std::uint64_t> read_stored_part(sql::Connection& conn, const std::string& id, std::int64_t version,
                                        std::uint64_t offset, std::size_t n, std::string& out) {
    if (conn.engine() == sql::Engine::Sqlite) {
        std::int64_t rowid = 0;
        {
            auto stmt = TV_TRY(conn.prepare("SELECT rowid FROM boards WHERE id = ?1 AND version = ?2"));
            stmt.bind(1, std::string_view(id)).bind(2, version);
            if (!TV_TRY(stmt.step())) return not_found("Board not found: it doesn't exist.");
            rowid = stmt.integer(0);
        }
        return static_cast<sql::SqliteConnection&>(conn).read_part("boards", "data", rowid, offset, n, out);
    }
    auto stmt = TV_TRY(conn.prepare(
        "SELECT substr(data, CAST(?3 AS INTEGER), CAST(?4 AS INTEGER)), length(data) FROM boards "
        "WHERE id = ?1 AND version = ?2"));
    stmt.bind(1, std::string_view(id))
        .bind(2, version)
        .bind(3, static_cast<std::int64_t>(offset + 1))
        .bind(4, static_cast<std::int64_t>(n));
    if (!TV_TRY(stmt.step())) return not_found("Board not found: it doesn't exist.");
    out.assign(stmt.blob(0));
    return static_cast<std::uint64_t>(stmt.integer(1));
}

}  // namespace

Outcome<std::pair<StoredBoard, StoredReader>> Store::stored_board(sql::Connection& conn, const std::string& id) {
    std::int64_t version = 0;
    StoredBoard stored;
    {
        auto stmt = TV_TRY(conn.prepare("SELECT version, data_gzip FROM boards WHERE id = ?1"));
        stmt.bind(1, std::string_view(id));
        if (!TV_TRY(stmt.step())) return not_found("Board not found: it doesn't exist.");
        version = stmt.integer(0);
        stored.packed = stmt.integer(1) == 1;
    }
    stored.size = TV_TRY(read_stored_part(conn, id, version, 0, kStoredChunk, stored.first));
    if (stored.size <= kStoredChunk) {
        stored.last = stored.first.substr(stored.first.size() - std::min<std::size_t>(stored.first.size(), kPackedTail));
    } else {
        TV_TRY(read_stored_part(conn, id, version, stored.size - kPackedTail, kPackedTail, stored.last));
    }
    StoredReader reader = [this, id, version](std::uint64_t offset, std::size_t n, std::string& out) {
        auto lease = pool->acquire();
        if (!lease.ok()) return false;
        auto snapshot = sql::ReadTransaction::begin(*lease);
        if (!snapshot.ok()) return false;
        return read_stored_part(**lease, id, version, offset, n, out).ok();
    };
    return std::pair{std::move(stored), std::move(reader)};
}

Outcome<User> Store::authenticate(sql::Connection& conn, const Request& r) {
    constexpr std::string_view prefix = "Bearer ";
    std::string_view header = r.authorization;
    if (!header.starts_with(prefix)) return unauthorized();
    std::string_view token = header.substr(prefix.size());
    std::array<unsigned char, 32> raw{};
    std::size_t raw_len = 0;
    if (token.size() != 64 ||
        sodium_hex2bin(raw.data(), raw.size(), token.data(), token.size(), nullptr, &raw_len,
                       nullptr) != 0 ||
        raw_len != raw.size())
        return unauthorized();
    std::array<unsigned char, 32> hash{};
    crypto_generichash(hash.data(), hash.size(), raw.data(), raw.size(), nullptr, 0);
    const std::string_view hash_bytes(reinterpret_cast<const char*>(hash.data()), hash.size());
    auto session = TV_TRY(session_of(conn, hash_bytes));
    Status valid = session ? check_session_age(*pool, conn, hash_bytes, session->second, now()) : Status(unauthorized());
    // The transport counts the session's requests under its user from now
    // on, or no longer once it is gone (a failed read proves nothing).
    if (sessions != nullptr && (valid.ok() || valid.error().status == 401))
        sessions->session_checked(hash_bytes, valid.ok() ? session->first.id : 0);
    TV_TRY(std::move(valid));
    return std::move(session->first);
}

Outcome<std::optional<std::pair<User, std::int64_t>>> Store::session_of(sql::Connection& conn,
                                                                        std::string_view token_hash) {
    auto stmt = TV_TRY(conn.prepare(
        "SELECT u.id, u.email, u.name, u.is_admin, s.last_used_ms FROM sessions s "
        "JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?1"));
    stmt.bind_blob(1, token_hash);
    if (!TV_TRY(stmt.step())) return std::optional<std::pair<User, std::int64_t>>();
    User user{stmt.integer(0), stmt.text(1), stmt.text(2), is_admin(stmt.integer(0), stmt.integer(3) != 0)};
    return std::optional<std::pair<User, std::int64_t>>(std::pair{std::move(user), stmt.integer(4)});
}

Status Store::prime(sql::Connection& conn) {
    // A token no session has, and no user (ids start at 1).
    const std::string nobody(32, '\0');
    TV_TRY(session_of(conn, nobody));
    const std::string now_str = TV_TRY(now_text());
    TV_TRY(me_counts(conn, 0, now_str, ""));
    TV_TRY(orgs_of(conn, 0));
    auto board = board_for(conn, "-", 0);
    if (!board.ok() && board.error().status != 404) return std::move(board).error();
    return done();
}

namespace {

// The columns of the two board queries below, read by read_board_row.
#define TV_BOARD_SELECT                                                                  \
    "SELECT b.id, b.name, b.org_id, o.name, b.owner_id, ou.name, access.role, b.version, " \
    "b.updated_at, uu.name, b.created_by, b.background "                                   \
    "FROM access JOIN boards b ON b.id = access.board_id "                                \
    "LEFT JOIN orgs o ON o.id = b.org_id "                                                 \
    "LEFT JOIN users ou ON ou.id = b.owner_id "                                            \
    "LEFT JOIN users uu ON uu.id = b.updated_by "

// An organisation's owners and admins own its boards; editors and members
// edit and viewers view, unless the board gives the member a level of its own.
#define TV_ORG_ROLE                                                   \
    "CASE WHEN m.role IN ('owner', 'admin') THEN 'owner' "            \
    "WHEN a.role IS NOT NULL THEN a.role "                            \
    "WHEN m.role = 'viewer' THEN 'viewer' ELSE 'editor' END"

BoardRow read_board_row(const sql::Statement& s) {
    BoardRow row;
    row.id = s.text(0);
    row.name = s.text(1);
    row.org_id = s.opt_integer(2);
    row.org_name = s.opt_text(3);
    row.owner_id = s.opt_integer(4);
    row.owner_name = s.opt_text(5);
    row.role = role_from_text(s.view(6));
    row.version = s.integer(7);
    row.updated_at = s.text(8);
    row.updated_by_name = s.opt_text(9);
    row.created_by = s.integer(10);
    row.background = s.opt_text(11);
    return row;
}

}  // namespace

Outcome<BoardRow> Store::board_for(sql::Connection& conn, std::string_view board_id,
                                   std::int64_t user_id) {
    auto stmt = TV_TRY(conn.prepare(
        "WITH access(board_id, role) AS ("
        " SELECT id, 'owner' FROM boards WHERE id = ?2 AND owner_id = ?1"
        " UNION ALL"
        " SELECT a.board_id, a.role FROM board_access a JOIN boards b ON b.id = a.board_id"
        "  WHERE a.board_id = ?2 AND a.user_id = ?1 AND b.org_id IS NULL"
        " UNION ALL"
        " SELECT b.id, " TV_ORG_ROLE " FROM boards b"
        "  JOIN org_members m ON m.org_id = b.org_id AND m.user_id = ?1"
        "  LEFT JOIN board_access a ON a.board_id = b.id AND a.user_id = ?1"
        "  WHERE b.id = ?2) " TV_BOARD_SELECT));
    stmt.bind(1, user_id).bind(2, board_id);
    if (!TV_TRY(stmt.step())) return not_found("Board not found: it doesn't exist or isn't shared with you.");
    BoardRow row = read_board_row(stmt);
    if (row.role == Role::None) return not_found("Board not found: it doesn't exist or isn't shared with you.");
    return row;
}

Outcome<std::vector<BoardRow>> Store::boards_for(sql::Connection& conn, std::int64_t user_id) {
    auto stmt = TV_TRY(conn.prepare(
        "WITH access(board_id, role) AS ("
        " SELECT id, 'owner' FROM boards WHERE owner_id = ?1"
        " UNION ALL"
        " SELECT a.board_id, a.role FROM board_access a JOIN boards b ON b.id = a.board_id"
        "  WHERE a.user_id = ?1 AND b.org_id IS NULL"
        " UNION ALL"
        " SELECT b.id, " TV_ORG_ROLE " FROM org_members m"
        "  JOIN boards b ON b.org_id = m.org_id"
        "  LEFT JOIN board_access a ON a.board_id = b.id AND a.user_id = ?1"
        "  WHERE m.user_id = ?1) " TV_BOARD_SELECT "ORDER BY b.id"));
    stmt.bind(1, user_id);
    std::vector<BoardRow> rows;
    while (TV_TRY(stmt.step())) rows.push_back(read_board_row(stmt));
    return rows;
}

Outcome<Role> Store::org_role(sql::Connection& conn, std::int64_t org_id, std::int64_t user_id) {
    auto stmt = TV_TRY(
        conn.prepare("SELECT role FROM org_members WHERE org_id = ?1 AND user_id = ?2"));
    stmt.bind(1, org_id).bind(2, user_id);
    if (!TV_TRY(stmt.step())) return Role::None;
    return role_from_text(stmt.view(0));
}

Role role_from_text(std::string_view text) {
    if (text == "viewer") return Role::Viewer;
    if (text == "editor" || text == "member") return Role::Editor;
    if (text == "admin") return Role::Admin;
    if (text == "owner") return Role::Owner;
    return Role::None;
}

std::string_view role_text(Role role) {
    switch (role) {
        case Role::Viewer: return "viewer";
        case Role::Editor: return "editor";
        case Role::Admin: return "admin";
        case Role::Owner: return "owner";
        case Role::None: break;
    }
    return "";
}

Status Store::deliver_due_reminders(sql::Lease& lease, std::int64_t user_id) {
    std::string now_str = TV_TRY(now_text());
    {
        auto any = TV_TRY(lease->prepare(
            "SELECT 1 FROM reminders WHERE user_id = ?1 AND due_at <= ?2 LIMIT 1"));
        any.bind(1, user_id).bind(2, now_str);
        if (!TV_TRY(any.step())) return done();
    }
    return move_due_reminders(lease, user_id, now_str);
}

Status Store::move_due_reminders(sql::Lease& lease, std::int64_t user_id, const std::string& now_str) {
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    {
        auto move = TV_TRY(lease->prepare(
            "INSERT INTO notifications (user_id, kind, actor_id, board_id, card_id, card_label, "
            "excerpt, created_at, set_at) "
            "SELECT user_id, 'reminder', actor_id, board_id, card_id, card_label, excerpt, "
            "due_at, set_at FROM reminders WHERE user_id = ?1 AND due_at <= ?2 "
            "ORDER BY due_at, id"));
        TV_TRY(move.bind(1, user_id).bind(2, now_str).run());
    }
    {
        auto drop =
            TV_TRY(lease->prepare("DELETE FROM reminders WHERE user_id = ?1 AND due_at <= ?2"));
        TV_TRY(drop.bind(1, user_id).bind(2, now_str).run());
    }
    return tx.commit();
}

std::filesystem::path Store::media_dir() const { return config.data_dir / "media" / "bg"; }

Status Store::sweep_media() {
    if (media_in_database()) {
        auto lease = TV_TRY(pool->acquire());
        auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
        TV_TRY(lease->exec("DELETE FROM media WHERE name NOT IN "
                           "(SELECT background FROM boards WHERE background IS NOT NULL)"));
        return tx.commit();
    }
    std::set<std::string> referenced;
    {
        auto lease = TV_TRY(pool->acquire());
        auto stmt = TV_TRY(lease->prepare("SELECT background FROM boards WHERE background IS NOT NULL"));
        while (TV_TRY(stmt.step())) referenced.insert(stmt.text(0));
    }
    // Not while a backup copies the images: they wait for the next start.
    const ImageLock hold = ImageLock::try_shared(config.data_dir);
    if (!hold.held()) return done();
    std::error_code ec;
    std::vector<std::filesystem::path> orphans;
    for (const auto& entry : std::filesystem::directory_iterator(media_dir(), ec)) {
        std::string name = entry.path().filename().string();
        if (!referenced.contains(name)) orphans.push_back(entry.path());
    }
    if (ec) return unavailable();
    for (const auto& path : orphans) {
        std::filesystem::remove(path, ec);
        if (ec) std::fprintf(stderr, "tavrello-cloud: cannot remove %s: %s\n", path.c_str(), ec.message().c_str());
    }
    return done();
}

void Store::remove_media(const std::optional<std::string>& name) {
    if (!name || !is_media_name(*name)) return;
    if (media_in_database()) {
        // Left for the next start's sweep when this fails.
        auto lease = pool->acquire();
        if (!lease.ok()) return;
        auto tx = sql::WriteTransaction::begin(*lease);
        if (!tx.ok()) return;
        auto drop = (*lease)->prepare("DELETE FROM media WHERE name = ?1");
        if (drop.ok() && drop->bind(1, *name).run().ok()) (void)tx->commit();
        return;
    }
    // Removed only while no backup copies the images; otherwise kept for a
    // later removal (or the next start's sweep), so that a backup finds every
    // image its copy of the database names.
    std::lock_guard lock(deferred_mutex_);
    deferred_media_.push_back(*name);
    const ImageLock hold = ImageLock::try_shared(config.data_dir);
    if (!hold.held()) return;
    std::error_code ec;
    for (const auto& deferred : deferred_media_) std::filesystem::remove(media_dir() / deferred, ec);
    deferred_media_.clear();
}

json board_meta_json(const BoardRow& row) {
    json meta = json::object();
    meta["id"] = row.id;
    meta["name"] = row.name;
    meta["scope"] = row.org_id ? "org" : "private";
    meta["org_id"] = row.org_id ? json(*row.org_id) : json(nullptr);
    meta["org_name"] = row.org_name ? json(*row.org_name) : json(nullptr);
    meta["owner_name"] = !row.org_id && row.owner_name ? json(*row.owner_name) : json(nullptr);
    meta["role"] = role_text(row.role);
    meta["version"] = row.version;
    meta["updated_at"] = row.updated_at;
    meta["updated_by_name"] = row.updated_by_name ? json(*row.updated_by_name) : json(nullptr);
    return meta;
}

Reply json_reply(int status, const json& body) {
    Reply reply;
    reply.status = status;
    reply.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return reply;
}

Reply error_reply(const ApiError& error) {
    return json_reply(error.status, json{{"error", error.message}, {"code", error.code}});
}

Outcome<json> parse_object(std::string_view body, std::size_t limit) {
    if (body.size() > limit) return too_large("That request is too large.");
    if (std::uint32_t at = 0; tv::json::nests_too_deep(body, at))
        return bad_request("The request is nested too deeply.");
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded()) return bad_request("The request body isn't valid JSON.", "bad_json");
    if (!value.is_object()) return bad_request("The request body must be a JSON object.", "bad_json");
    return value;
}

Outcome<std::string> required_string(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_string())
        return bad_request(std::string("The field ") + name + " must be text.");
    return it->get<std::string>();
}

Outcome<std::optional<std::string>> optional_string(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return bad_request(std::string("The field ") + name + " must be text.");
    return std::optional<std::string>{it->get<std::string>()};
}

Outcome<std::optional<std::int64_t>> optional_integer(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return std::optional<std::int64_t>{};
    if (it->is_number_integer() && !(it->is_number_unsigned() &&
                                     it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
        return std::optional<std::int64_t>{it->get<std::int64_t>()};
    return bad_request(std::string("The field ") + name + " must be a whole number.");
}

Outcome<bool> optional_bool(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return false;
    if (!it->is_boolean()) return bad_request(std::string("The field ") + name + " must be true or false.");
    return it->get<bool>();
}

bool is_board_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

std::optional<std::int64_t> parse_id(std::string_view text) {
    if (text.empty() || text.size() > 18 || text.front() == '0') return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string truncate_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

std::optional<std::string> clean_name(std::string_view name) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!name.empty() && blank(name.front())) name.remove_prefix(1);
    while (!name.empty() && blank(name.back())) name.remove_suffix(1);
    if (name.empty() || name.size() > 200 || !is_valid_utf8(name)) return std::nullopt;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> clean_email(std::string_view email) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!email.empty() && blank(email.front())) email.remove_prefix(1);
    while (!email.empty() && blank(email.back())) email.remove_suffix(1);
    if (email.size() > 1024 || !is_valid_utf8(email)) return std::nullopt;
    const auto folded_text = fold_email(email);
    if (!folded_text || has_control_or_separator(*folded_text)) return std::nullopt;
    email = *folded_text;
    if (email.size() < 3 || email.size() > 254) return std::nullopt;
    auto at = email.find('@');
    if (at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos)
        return std::nullopt;
    auto domain = email.substr(at + 1);
    if (domain.empty() || domain.front() == '.' || domain.back() == '.' ||
        domain.find('.') == std::string_view::npos)
        return std::nullopt;
    for (char c : email)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',')
            return std::nullopt;
    return std::string(email);
}

}  // namespace tv::server
