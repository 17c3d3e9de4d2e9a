// Service set-up and the route table: each route declared once with what it
// asks of a request, and the router that holds a request to its route before
// the route's handler (service_*.cpp) runs. The handlers and what they share
// with the router (access.cpp, replies.*, fields.*) never call back into
// this file.
#include "server/api/store.hpp"

#include <sodium.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

#include "server/api/admin_tools.hpp"
#include "server/api/pages.hpp"
#include "server/api/request_keys.hpp"
#include "server/api/route.hpp"
#include "server/checks/email_fold.hpp"
#include "server/storage/private_files.hpp"
#include "server/storage/sqlite.hpp"

namespace tv::server {

namespace {

// A segment that must match this text exactly.
constexpr Segment lit(std::string_view text) { return {Seg::Literal, text}; }
// Segment kinds that stand for a value; segment_matches checks each one with its own validator,
// and params_of passes it on to the handler.
constexpr Segment kBoard{Seg::BoardId, {}};
constexpr Segment kNum{Seg::Number, {}};
constexpr Segment kTok{Seg::Token, {}};
constexpr Segment kMedia{Seg::Media, {}};

constexpr std::string_view kViewOnly = "You have view-only access to this board.";

// The table is built once, on first use. A field a route does not set takes Route's default;
// routes that need no session set Scope::Open explicitly. Within one path length, no two patterns
// here can match the same path with the same method, so the order of entries does not choose
// between routes.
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

// Accepts 1 to 64 ASCII letters, digits, '_', '-' or '.': "1.4.0" passes, while "" and "a/b" fail.
bool is_token(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

bool segment_matches(const Segment& seg, std::string_view part) {
    switch (seg.kind) {
        case Seg::Literal: return part == seg.text;
        case Seg::BoardId: return is_board_id(part);
        case Seg::Number: return parse_id(part).has_value();
        case Seg::Token: return is_token(part);
        case Seg::Media: return is_media_name(part);
    }
    // Reached only when kind holds a value outside the enumerators.
    return false;
}

}  // namespace

// libsodium's crypto_pwhash presets: the interactive work limits, and the smallest ones allowed.
PasswordCost PasswordCost::interactive() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}
PasswordCost PasswordCost::minimum() {
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

bool is_loopback_host(std::string_view host) {
    return host == "localhost" || host == "::1" || host == "[::1]" || host.starts_with("127.");
}

// Start-up runs in a fixed order, and any failure returns an error with no Service. It sets up
// libsodium and the folders and files, opens the pool, then prepares request keys and folds stored
// e-mail addresses. After that it builds the Store, resolves admins, sweeps media and, on
// PostgreSQL, warms connections.
Result<std::unique_ptr<Service>> Service::open(Config config) {
    if (sodium_init() < 0) return make_error("libsodium could not be initialised");
    // The data folder holds the SQLite file and the images beside it; on
    // PostgreSQL nothing, so none is needed (one that is named is still made).
    if (config.data_dir.empty() && config.database_url.empty()) return make_error("no data folder and no database");
    // Makes the data folder, media and media/bg.
    if (!config.data_dir.empty())
        for (const auto& dir : {config.data_dir, config.data_dir / "media", config.data_dir / "media" / "bg"})
            TV_TRY(make_private_dir(dir));
    const auto db_file = database_file(config.data_dir);
    // The main SQLite file is always made private; the -wal and -shm files only when they already
    // exist. With a database URL the loop stops at once.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        if (!config.database_url.empty()) break;
        auto file = db_file;
        file += suffix;
        std::error_code missing;
        if (*suffix == '\0' || std::filesystem::exists(file, missing)) TV_TRY(make_private_file(file));
    }
    auto pool = TV_TRY(config.database_url.empty() ? sql::open_sqlite(db_file, config.max_wal_bytes)
                                                   : sql::open_postgres(config.database_url));
    // The lease lives only in this if statement and is released before the next step.
    if (auto lease = pool->acquire(); !lease.ok() || !RequestKey::prepare(**lease, config.max_request_keys).ok())
        return make_error("cannot prepare the limit of request keys");
    if (!fold_stored_emails(*pool).ok()) return make_error("cannot fold the stored e-mail addresses");
    auto store = std::make_unique<Store>(std::move(config), std::move(pool));
    if (!store->resolve_admins().ok()) return make_error("cannot read the accounts");
    if (!store->sweep_media().ok()) return make_error("cannot read the boards' background images");
    // A connection to a database server is slow to open while others open:
    // each worker finds one ready. (A SQLite connection opens at once.)
    if (store->pool->engine() == sql::Engine::Postgres) {
        // A negative setting means one connection per thread, with at least 1: threads 8 and warm
        // -1 give 8, and warm 0 gives 1.
        const int warm = store->config.warm_connections < 0 ? store->config.threads : store->config.warm_connections;
        // prime's result is dropped, so a failing warm-up does not stop start-up.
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

// A positive running value is capped at threads. PostgreSQL uses threads. SQLite uses the core
// count clamped to [1, threads], so with 16 threads and 8 cores it is 8, and a count of 0 reported
// by hardware_concurrency becomes 1.
int Service::running() const {
    const Config& config = store_->config;
    if (config.running > 0) return std::min(config.running, config.threads);
    if (store_->pool->engine() == sql::Engine::Postgres) return config.threads;
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, config.threads);
}

void Service::observe_sessions(SessionObserver* observer) { store_->sessions = observer; }

// The same observer watches waits in both the database pool and the password hasher.
void Service::observe_waits(WaitObserver* observer) {
    store_->pool->observe_waits(observer);
    store_->passwords.observe_waits(observer);
}

// Every trailing '/' is stripped from the origin, so an origin ending in "//" loses both.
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
    // A linear scan. A route must have as many segments as the path, and each segment must match.
    // Any route whose pattern fits sets path_known, even with the wrong method, which makes the
    // difference between 405 and 404. A HEAD request is served by the GET route.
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

// Static pages are tried before the route table, and only for GET and HEAD.
bool request_is_page(const Request& request) {
    return (request.method == "GET" || request.method == "HEAD") && static_page(request.path);
}

std::optional<Reply> page_for(const Request& request) {
    if (request.method != "GET" && request.method != "HEAD") return std::nullopt;
    auto page = static_page(request.path);
    if (!page) return std::nullopt;
    return page_reply(*page);
}

// Collects the non-literal parts in order: DELETE /api/orgs/5/members/9 gives ["5", "9"], and
// /api/update/windows/x86_64/1.2.3 gives ["windows", "x86_64", "1.2.3"].
Params params_of(const Route& route, std::span<const std::string> parts) {
    Params params;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (route.pattern[i].kind != Seg::Literal) params.emplace_back(parts[i]);
    return params;
}

}  // namespace

std::size_t Store::body_limit_of(const Route& route) const {
    switch (route.body) {
        case Body::Json: return config.max_json_bytes;
        case Body::Board: return config.max_board_bytes;
        case Body::Image: return config.max_body_bytes;
    }
    // Reached only when body holds a value outside the enumerators.
    return config.max_json_bytes;
}

// Open routes take no connection. Every other route acquires a lease kept in the call and
// authenticates the caller. Session scope stops there, and Admin needs is_admin. Board scope looks
// up the caller's role on p[0] and keeps the board row when the role suffices. Org scope keeps the
// caller's org role. A 403 or 404 on a keyed route can still be let through when the request
// repeats one that was already applied.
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
            // Org routes start with a number segment, so parse_id has a value.
            c.org_role = TV_TRY(org_role(conn, *parse_id(c.p[0]), c.user.id));
            allowed = hold_to_rule(c.route, c.org_role);
            break;
        }
    }
    // A refusal on a route that is not keyed is final.
    if (allowed.ok() || !c.route.keyed) return allowed;
    // A repeat of a request that was applied gets its first answer from the
    // handler, even when the board is gone or the rights with it.
    if (allowed.error().status != 403 && allowed.error().status != 404) return allowed;
    // A request without a readable key keeps its refusal.
    auto key = RequestKey::read(c.r, c.user.id, c.p[0]);
    if (!key.ok() || !key->present()) return allowed;
    // A read that failed proves nothing: the request is refused with it.
    const auto stored = TV_TRY(key->replay(conn, now()));
    // A stored answer lets the handler run so it can answer with that first reply.
    return stored ? done() : allowed;
}


Admission Service::route(const Request& head, std::size_t declared_length) const {
    return store_->route(head, declared_length);
}

Admission Service::admit(const Request& head, std::size_t declared_length) {
    return store_->admit(head, declared_length);
}

// Decides from the head alone, before the body is read and without the database. Pages go on the
// loop with the JSON limit, and an unknown path or method gets its refusal. The body limit follows
// the route's body kind, and a declared length over that limit is refused as too large.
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

// Adds the caller check to route() for routes that are not open, so a request without a session or
// without rights is refused before its body is read. handle() checks the caller again when it
// serves the full request.
Admission Store::admit(const Request& head, std::size_t declared_length) {
    Admission admission = route(head, declared_length);
    if (admission.refusal || !admission.checks_caller) return admission;
    bool path_known = false;
    const Route* route = find_route(head.method, head.segments, path_known);
    Call call{head, *route, params_of(*route, head.segments), {}, {}, {}, Role::None};
    if (Status allowed = check_caller(call); !allowed.ok()) admission.refusal = error_reply(allowed.error());
    return admission;
}

// Describes the table for outside use. Body limits come from a default Config, not from the
// running one, and a least role is listed only when it is above Viewer.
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

// When the path equals the configured fail_allocation_path, it throws std::bad_alloc before
// anything else. Otherwise a static page is answered first, then the route is found, the caller
// checked, the after_checks hook called, and the handler invoked through its member pointer. Any
// error becomes an error reply.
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

// Runs the session, counts, orgs and board lookups once on a fresh connection, with user id 0 and
// board id "-". These match nothing, so a 404 from board_for is the expected result and passes,
// while any other error fails.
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

}  // namespace tv::server
