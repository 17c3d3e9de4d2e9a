// Service set-up, the route table and the helpers shared by the handlers.
#include "server/store.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <system_error>

#include "model/json/doc.hpp"
#include "model/timestamp.hpp"
#include "server/admin_tools.hpp"
#include "server/email_fold.hpp"
#include "server/pages.hpp"
#include "server/private_files.hpp"
#include "server/request_keys.hpp"
#include "server/session_age.hpp"

namespace tv::server {

namespace {

// The kinds of path segment a route pattern can hold. A Literal must equal its text; every other
// kind accepts any segment that passes its check, and handle() hands such segments to the handler
// as parameters.
enum class Seg { Literal, BoardId, Number, Token, Media };

// Only Literal segments use `text`; for the other kinds it stays empty and segment_matches never
// reads it.
struct Segment {
    Seg kind;
    std::string_view text;
};

using Handler = Outcome<Reply> (Store::*)(const Request&, const Params&);

// How a route is answered: on a worker, or at once on the event loop that
// read it (see Service::answers_at_once).
enum class Cost : std::uint8_t { Worker, AtOnce };

// A route matches a request only when its pattern has exactly as many segments as the path, each
// accepted by segment_matches, and `method` equals the request's method (a GET route also answers
// HEAD).
struct Route {
    std::string_view method;
    std::vector<Segment> pattern;
    Handler handler;
    Cost cost = Cost::Worker;
};

constexpr Segment lit(std::string_view text) { return {Seg::Literal, text}; }
// The non-literal pattern segments, shared by every route that uses them.
constexpr Segment kBoard{Seg::BoardId, {}};
constexpr Segment kNum{Seg::Number, {}};
constexpr Segment kTok{Seg::Token, {}};
constexpr Segment kMedia{Seg::Media, {}};

// The table is a function-local static, built on the first call and kept for the process.
// find_route scans it in order and takes the first route whose pattern and method fit, so a new
// entry placed ahead of an overlapping one would shadow it.
const std::vector<Route>& routes() {
    static const std::vector<Route> table = {
        {"POST", {lit("api"), lit("auth"), lit("signup")}, &Store::signup},
        {"POST", {lit("api"), lit("auth"), lit("login")}, &Store::login},
        {"POST", {lit("api"), lit("auth"), lit("logout")}, &Store::logout},
        {"GET", {lit("api"), lit("me")}, &Store::me, Cost::AtOnce},
        {"GET", {lit("api"), lit("admin"), lit("summary")}, &Store::admin_summary},
        {"GET", {lit("api"), lit("boards")}, &Store::list_boards, Cost::AtOnce},
        {"POST", {lit("api"), lit("boards")}, &Store::create_board},
        {"GET", {lit("api"), lit("boards"), kBoard}, &Store::get_board},
        {"PUT", {lit("api"), lit("boards"), kBoard}, &Store::update_board},
        {"DELETE", {lit("api"), lit("boards"), kBoard}, &Store::delete_board},
        {"GET", {lit("api"), lit("boards"), kBoard, lit("access")}, &Store::get_access, Cost::AtOnce},
        {"POST", {lit("api"), lit("boards"), kBoard, lit("access")}, &Store::share_board},
        {"DELETE", {lit("api"), lit("boards"), kBoard, lit("access"), kNum}, &Store::remove_access},
        {"DELETE",
         {lit("api"), lit("boards"), kBoard, lit("access"), lit("invite"), kNum},
         &Store::cancel_board_invite},
        {"PATCH", {lit("api"), lit("boards"), kBoard, lit("owner")}, &Store::move_board},
        {"POST", {lit("api"), lit("boards"), kBoard, lit("background")}, &Store::put_background},
        {"DELETE", {lit("api"), lit("boards"), kBoard, lit("background")}, &Store::delete_background},
        {"GET", {lit("api"), lit("invites")}, &Store::list_invites, Cost::AtOnce},
        {"POST", {lit("api"), lit("invites"), kNum, lit("accept")}, &Store::accept_invite},
        {"POST", {lit("api"), lit("invites"), kNum, lit("decline")}, &Store::decline_invite},
        {"POST", {lit("api"), lit("orgs")}, &Store::create_org},
        {"DELETE", {lit("api"), lit("orgs"), kNum}, &Store::delete_org},
        {"GET", {lit("api"), lit("orgs"), kNum, lit("members")}, &Store::list_members, Cost::AtOnce},
        {"POST", {lit("api"), lit("orgs"), kNum, lit("members")}, &Store::add_member},
        {"DELETE", {lit("api"), lit("orgs"), kNum, lit("members"), kNum}, &Store::remove_member},
        {"DELETE",
         {lit("api"), lit("orgs"), kNum, lit("members"), lit("invite"), kNum},
         &Store::cancel_org_invite},
        {"GET", {lit("api"), lit("notifications")}, &Store::list_notifications, Cost::AtOnce},
        {"POST", {lit("api"), lit("notifications")}, &Store::post_notification},
        {"POST", {lit("api"), lit("notifications"), lit("read")}, &Store::mark_read},
        {"GET", {lit("api"), lit("update"), kTok, kTok, kTok}, &Store::check_update},
        {"GET", {lit("media"), lit("bg"), kMedia}, &Store::get_media},
        {"GET", {lit("healthz")}, &Store::health},
    };
    return table;
}

// The check for the three free-form segments of the update route: 1 to 64 ASCII letters, digits,
// '_', '-' or '.'. For example "1.4.2" passes, and "" or "a/b" fails.
bool is_token(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

// Accepts exactly 32 lowercase hex digits, a dot, then "png", "jpg" or "webp". A name shorter than
// 33 bytes has no dot at 32 (find gives npos), so the loop never indexes past the end. Such a name
// holds no '/', so joining it to media_dir() cannot leave that directory.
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
    // Reached only for a value outside the enumerators.
    return false;
}

}  // namespace

// libsodium's interactive limits for crypto_pwhash; minimum() below gives its lowest, cheapest
// limits.
PasswordCost PasswordCost::interactive() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}
PasswordCost PasswordCost::minimum() {
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

// Compares the exact text, so any address starting with "127." matches. A host written with a port
// or in another letter case does not.
bool is_loopback_host(std::string_view host) {
    return host == "localhost" || host == "::1" || host == "[::1]" || host.starts_with("127.");
}

// Sets up in a fixed order, and each failing step writes the reason to `error` and returns null.
// It initialises libsodium, makes the data directories private, opens the pool, then prepares
// request keys and folds stored addresses before building the Store. Only then are the admin
// addresses resolved and unreferenced background files removed.
std::unique_ptr<Service> Service::open(Config config, std::string& error) {
    if (sodium_init() < 0) {
        error = "libsodium could not be initialised";
        return nullptr;
    }
    // Parents come before children, so media/bg is made after media, which is made after the data
    // directory.
    for (const auto& dir : {config.data_dir, config.data_dir / "media", config.data_dir / "media" / "bg"})
        if (!make_private_dir(dir, error)) return nullptr;
    const auto db_file = database_file(config.data_dir);
    // The database file itself (empty suffix) is always passed to make_private_file; its -wal and
    // -shm companions only when they already exist.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        auto file = db_file;
        file += suffix;
        // With an error_code, exists() does not throw; a failed check reads as false and the file
        // is skipped.
        std::error_code missing;
        if ((*suffix == '\0' || std::filesystem::exists(file, missing)) && !make_private_file(file, error))
            return nullptr;
    }
    auto pool = sql::Pool::open(database_file(config.data_dir), config.max_wal_bytes, error);
    if (!pool) return nullptr;
    // The lease lives only for this if statement, so it is released before fold_stored_emails uses
    // the pool.
    if (auto lease = pool->acquire(); !lease.ok() || !RequestKey::prepare(**lease, config.max_request_keys).ok()) {
        error = "cannot prepare the table of request keys";
        return nullptr;
    }
    if (!fold_stored_emails(*pool).ok()) {
        error = "cannot fold the stored e-mail addresses";
        return nullptr;
    }
    // `config` is moved here, so every use of it in this function comes before this line.
    auto store = std::make_unique<Store>(std::move(config), std::move(pool));
    if (!store->resolve_admins().ok()) {
        error = "cannot read the accounts";
        return nullptr;
    }
    if (!store->sweep_media().ok()) {
        error = "cannot read the boards' background images";
        return nullptr;
    }
    return std::make_unique<Service>(std::move(store));
}

Service::Service(std::unique_ptr<Store> store) : store_(std::move(store)) {}
Service::~Service() = default;

Reply Service::handle(const Request& request) { return store_->handle(request); }
const std::string& Service::public_origin() const { return store_->origin; }
// The origin is stored as given, without the trailing-slash trimming the constructor applies.
void Service::set_public_origin(std::string origin) { store_->origin = std::move(origin); }
const Config& Service::config() const { return store_->config; }

// Trailing slashes are stripped from the configured origin, so one ending in "//" loses both and
// an origin of "/" becomes empty.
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
    // A linear scan over the whole table. Patterns of another length are skipped before any
    // segment is checked.
    for (const auto& route : routes()) {
        if (route.pattern.size() != parts.size()) continue;
        bool match = true;
        for (std::size_t i = 0; i < parts.size() && match; ++i)
            match = segment_matches(route.pattern[i], parts[i]);
        if (!match) continue;
        // This is set as soon as the path fits a route under any method and is never reset, so
        // callers start it at false. handle() uses it to tell 405 from 404.
        path_known = true;
        bool head_as_get = method == "HEAD" && route.method == "GET";
        if (route.method == method || head_as_get) return &route;
    }
    return nullptr;
}

}  // namespace

std::size_t Service::body_limit(const Request& head) const { return store_->body_limit(head); }

// Chosen from the request head alone, before the body is read. Board create and update get
// max_board_bytes and background uploads get max_body_bytes. Every other route, and any path or
// method without a route, gets max_json_bytes. Handlers are compared by member-function pointer.
std::size_t Store::body_limit(const Request& head) const {
    bool path_known = false;
    const Route* route = find_route(head.method, head.segments, path_known);
    if (route == nullptr) return config.max_json_bytes;
    if (route->handler == &Store::create_board || route->handler == &Store::update_board)
        return config.max_board_bytes;
    if (route->handler == &Store::put_background) return config.max_body_bytes;
    return config.max_json_bytes;
}

bool Service::answers_at_once(const Request& head) const { return store_->answers_at_once(head); }

// While the NoWaiting scope is alive, a handler that would have to wait ends with a status-0
// error. handle() turns that into a status-0 reply, which comes back here as nullopt, leaving the
// request unanswered.
std::optional<Reply> Service::handle_without_waiting(const Request& request) {
    sql::NoWaiting scope;
    Reply reply = store_->handle(request);
    if (reply.status == 0) return std::nullopt;
    return reply;
}

// Only GET and HEAD can be answered at once: static pages always, and otherwise just routes marked
// Cost::AtOnce.
bool Store::answers_at_once(const Request& head) const {
    if (head.method != "GET" && head.method != "HEAD") return false;
    if (static_page(head.path)) return true;
    bool path_known = false;
    const Route* route = find_route(head.method, head.segments, path_known);
    return route != nullptr && route->cost == Cost::AtOnce;
}

// Static pages are checked first, so for GET and HEAD a static page path shadows any route with
// the same path.
Reply Store::handle(const Request& request) {
    if (request.method == "GET" || request.method == "HEAD") {
        if (auto page = static_page(request.path)) return page_reply(*page);
    }
    const auto parts = request.segments;
    bool path_known = false;
    if (const Route* route = find_route(request.method, parts, path_known)) {
        Params params;
        // One parameter per non-literal segment, in path order. For example, DELETE
        // /api/orgs/7/members/9 gives the handler {"7", "9"}.
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (route->pattern[i].kind != Seg::Literal) params.emplace_back(parts[i]);
        Outcome<Reply> result = (this->*route->handler)(request, params);
        // Status 0 is not an HTTP status; it marks a handler that would have waited, and it is
        // passed on as a status-0 reply rather than an error body.
        if (!result.ok() && result.error().status == 0) return Reply{0, {}, {}, {}, false};  // would wait
        if (!result.ok()) return error_reply(result.error());
        return std::move(result).value();
    }
    if (path_known) return error_reply({405, "method_not_allowed", "That request isn't supported."});
    return error_reply(not_found("Not found."));
}

// An injected clock in the configuration takes precedence over the default one.
SysTime Store::now() const { return config.clock != nullptr ? config.clock->now() : clock().now(); }

// If the time cannot be formatted, the epoch text is used in the same fixed form.
std::string Store::now_text() const {
    return format_timestamp(to_instant(now())).value_or("1970-01-01T00:00:00.000Z");
}

// A user is an administrator by the stored flag (`granted`) or by being in admin_ids, the accounts
// of the configured addresses found at start-up.
bool Store::is_admin(std::int64_t user_id, bool granted) const {
    return granted || admin_ids.contains(user_id);
}

// Each configured address is cleaned and folded as stored addresses are, then looked up. An
// address that does not clean or matches no account is reported on stderr and skipped, not treated
// as an error. Only a database failure makes this return an error.
Status Store::resolve_admins() {
    auto lease = TV_TRY(pool->acquire());
    for (const std::string& given : config.admin_emails) {
        auto email = clean_email(given);
        std::optional<std::int64_t> id;
        if (email) {
            auto find = TV_TRY(lease->prepare("SELECT id FROM users WHERE email = ?1"));
            find.bind(1, std::string_view(*email));
            if (TV_TRY(find.step())) id = find.integer(0);
        }
        if (id) admin_ids.insert(*id);
        else
            std::fprintf(stderr,
                         "tavrello-cloud: --admin %s: no account has that address; it is not made an "
                         "administrator when one signs up (use --grant-admin once it exists)\n",
                         given.c_str());
    }
    return done();
}

// The header must be "Bearer " followed by exactly 64 hex digits decoding to 32 bytes; anything
// else is answered 401. Only a 32-byte BLAKE2b hash of the raw token is looked up, so the sessions
// table never holds the token itself.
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
    User user;
    std::int64_t last_used_ms = 0;
    {
        auto stmt = TV_TRY(conn.prepare(
            "SELECT u.id, u.email, u.name, u.is_admin, s.last_used_ms FROM sessions s "
            "JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?1"));
        stmt.bind_blob(1, hash_bytes);
        if (!TV_TRY(stmt.step())) return unauthorized();
        // Column 3 is the account's stored admin flag, which is combined with admin_ids.
        user = User{stmt.integer(0), stmt.text(1), stmt.text(2), is_admin(stmt.integer(0), stmt.integer(3) != 0)};
        last_used_ms = stmt.integer(4);
    }
    TV_TRY(check_session_age(conn, pool->writer_mutex(), hash_bytes, last_used_ms, now()));
    return user;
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

// The indices follow the column order of TV_BOARD_SELECT, so a change to that SELECT must be
// mirrored here. Org, owner and updater come from LEFT JOINs and may be NULL, hence the opt_
// reads.
BoardRow read_board_row(const sql::Statement& s) {
    BoardRow row;
    row.id = s.text(0);
    row.name = s.text(1);
    row.org_id = s.opt_integer(2);
    row.org_name = s.opt_text(3);
    row.owner_id = s.opt_integer(4);
    row.owner_name = s.opt_text(5);
    row.role = s.text(6);
    row.version = s.integer(7);
    row.updated_at = s.text(8);
    row.updated_by_name = s.opt_text(9);
    row.created_by = s.integer(10);
    row.background = s.opt_text(11);
    return row;
}

}  // namespace

// The CTE collects the user's role on one board from three sources: owning it, a direct share of a
// board outside any organisation, or membership of the board's organisation, with TV_ORG_ROLE. For
// example, an org 'viewer' with a board_access row of 'editor' gets 'editor', and an org 'admin'
// gets 'owner' whatever board_access says. Only the first row is read.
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
    // The same 404 covers a missing board and one the user cannot reach, so the answer does not
    // reveal which.
    if (!TV_TRY(stmt.step())) return not_found("Board not found: it doesn't exist or isn't shared with you.");
    return read_board_row(stmt);
}

// The same three sources as board_for, taken over every board the user can reach and ordered by
// board id.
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

// An empty optional means the user is not a member; only a database failure is an error.
Outcome<std::optional<std::string>> Store::org_role(sql::Connection& conn, std::int64_t org_id,
                                                    std::int64_t user_id) {
    auto stmt = TV_TRY(
        conn.prepare("SELECT role FROM org_members WHERE org_id = ?1 AND user_id = ?2"));
    stmt.bind(1, org_id).bind(2, user_id);
    if (!TV_TRY(stmt.step())) return std::optional<std::string>{};
    return std::optional<std::string>{stmt.text(0)};
}

// Due reminders are compared as text with now_text(), so due_at must be stored in the same
// fixed-width timestamp form for text order to match time order.
Status Store::deliver_due_reminders(sql::Lease& lease, std::int64_t user_id) {
    std::string now_str = now_text();
    {
        auto any = TV_TRY(lease->prepare(
            "SELECT 1 FROM reminders WHERE user_id = ?1 AND due_at <= ?2 LIMIT 1"));
        any.bind(1, user_id).bind(2, now_str);
        // A read decides first, so a user with nothing due never opens a write transaction.
        if (!TV_TRY(any.step())) return done();
    }
    // The copy and the delete share one transaction and the same `now_str`, so exactly the rows
    // copied into notifications are deleted.
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    {
        // Each notification takes the reminder's due time as created_at and is inserted in due
        // order.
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

// Every file in media/bg whose name no board references is deleted. The lease is confined to the
// block so it is released before the filesystem work. A directory that cannot be listed fails the
// call, while a file that cannot be removed is only reported.
Status Store::sweep_media() {
    std::set<std::string> referenced;
    {
        auto lease = TV_TRY(pool->acquire());
        auto stmt = TV_TRY(lease->prepare("SELECT background FROM boards WHERE background IS NOT NULL"));
        while (TV_TRY(stmt.step())) referenced.insert(stmt.text(0));
    }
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

// Names that fail is_media_name are ignored, so a stored value cannot reach a path outside
// media_dir. A failed removal, such as a file already gone, is ignored.
void Store::remove_media(const std::optional<std::string>& name) const {
    if (!name || !is_media_name(*name)) return;
    std::error_code ec;
    std::filesystem::remove(media_dir() / *name, ec);
}

// The owner's name is given only for private boards and is null for organisation boards.
// created_by and background are not included.
json board_meta_json(const BoardRow& row) {
    json meta = json::object();
    meta["id"] = row.id;
    meta["name"] = row.name;
    meta["scope"] = row.org_id ? "org" : "private";
    meta["org_id"] = row.org_id ? json(*row.org_id) : json(nullptr);
    meta["org_name"] = row.org_name ? json(*row.org_name) : json(nullptr);
    meta["owner_name"] = !row.org_id && row.owner_name ? json(*row.owner_name) : json(nullptr);
    meta["role"] = row.role;
    meta["version"] = row.version;
    meta["updated_at"] = row.updated_at;
    meta["updated_by_name"] = row.updated_by_name ? json(*row.updated_by_name) : json(nullptr);
    return meta;
}

Reply json_reply(int status, const json& body) {
    Reply reply;
    reply.status = status;
    // Compact output with non-ASCII kept as is. Invalid UTF-8 in any string is replaced with
    // U+FFFD instead of making dump throw.
    reply.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return reply;
}

Reply error_reply(const ApiError& error) {
    return json_reply(error.status, json{{"error", error.message}, {"code", error.code}});
}

// The size and nesting depth are checked before parsing, so json::parse never sees an oversized or
// deeply nested body. With exceptions off, a parse error yields a discarded value, and a valid
// non-object such as "[]" is still refused.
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

// An absent field and an explicit null both give an empty optional.
Outcome<std::optional<std::string>> optional_string(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return bad_request(std::string("The field ") + name + " must be text.");
    return std::optional<std::string>{it->get<std::string>()};
}

// Only JSON integers that fit int64 pass. 1.0 is a float and fails, and an unsigned
// 9223372036854775808 exceeds INT64_MAX and fails.
Outcome<std::optional<std::int64_t>> optional_integer(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return std::optional<std::int64_t>{};
    if (it->is_number_integer() && !(it->is_number_unsigned() &&
                                     it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
        return std::optional<std::int64_t>{it->get<std::int64_t>()};
    return bad_request(std::string("The field ") + name + " must be a whole number.");
}

// An absent or null field reads as false, so callers cannot tell it from an explicit false.
Outcome<bool> optional_bool(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return false;
    if (!it->is_boolean()) return bad_request(std::string("The field ") + name + " must be true or false.");
    return it->get<bool>();
}

// The same alphabet as is_token without '.', and also 1 to 64 bytes.
bool is_board_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

// Accepts a positive decimal without a leading zero, so "0", "007" and "-5" fail. The limit of 18
// digits keeps the largest value, 999999999999999999, below INT64_MAX, so the loop cannot
// overflow.
std::optional<std::int64_t> parse_id(std::string_view text) {
    if (text.empty() || text.size() > 18 || text.front() == '0') return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Only ASCII A–Z change; every other byte, including UTF-8 sequences, is left as is.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// When the text is cut, the end steps back over continuation bytes (10xxxxxx) so no UTF-8 sequence
// is split. For example, "aé" (61 C3 A9) with max_bytes 2 finds A9 at index 2, steps back to 1 and
// gives "a".
std::string truncate_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// Blanks are trimmed from both ends only. What remains must be 1 to 200 bytes of valid UTF-8 with
// no control character or DEL anywhere, so a newline inside the name is refused.
std::optional<std::string> clean_name(std::string_view name) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!name.empty() && blank(name.front())) name.remove_prefix(1);
    while (!name.empty() && blank(name.back())) name.remove_suffix(1);
    if (name.empty() || name.size() > 200 || !is_valid_utf8(name)) return std::nullopt;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    return std::string(name);
}

// The 1024-byte cap applies before folding and the 3 to 254-byte range after it.
std::optional<std::string> clean_email(std::string_view email) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!email.empty() && blank(email.front())) email.remove_prefix(1);
    while (!email.empty() && blank(email.back())) email.remove_suffix(1);
    if (email.size() > 1024 || !is_valid_utf8(email)) return std::nullopt;
    const auto folded_text = fold_email(email);
    if (!folded_text) return std::nullopt;
    // From here `email` views the folded string, which lives until the function returns.
    email = *folded_text;
    if (email.size() < 3 || email.size() > 254) return std::nullopt;
    auto at = email.find('@');
    // Exactly one '@', and not the first character.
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

// The window slides: failures older than window_ are dropped before counting. A key never seen is
// not blocked, and this call records nothing.
bool LoginThrottle::blocked(const std::string& key, SysTime now, std::size_t limit) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    auto& f = it->second.failures;
    std::erase_if(f, [&](SysTime t) { return now - t > window_; });
    return f.size() >= limit;
}

// Reserves one attempt under the limit by recording `now` at once, and returns false when the
// limit is already reached. give_back removes the most recently recorded time.
bool LoginThrottle::take(const std::string& key, SysTime now, std::size_t limit) {
    std::lock_guard lock(mutex_);
    // Past 100000 keys, stale entries are pruned before a new key can be added.
    if (entries_.size() > 100000) prune(now);
    auto& f = entries_[key].failures;
    std::erase_if(f, [&](SysTime t) { return now - t > window_; });
    if (f.size() >= limit) return false;
    f.push_back(now);
    return true;
}

void LoginThrottle::give_back(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end() && !it->second.failures.empty()) it->second.failures.pop_back();
}

// Recorded even past any limit, but each key keeps at most its 200 newest failures.
void LoginThrottle::record_failure(const std::string& key, SysTime now) {
    std::lock_guard lock(mutex_);
    if (entries_.size() > 100000) prune(now);
    auto& f = entries_[key].failures;
    f.push_back(now);
    if (f.size() > 200) f.erase(f.begin());
}

void LoginThrottle::clear(const std::string& key) {
    std::lock_guard lock(mutex_);
    entries_.erase(key);
}

// Called with the mutex already held by take and record_failure. A key goes once it has no
// failures or its last one, the newest pushed, is older than the window.
void LoginThrottle::prune(SysTime now) {
    std::erase_if(entries_, [&](const auto& entry) {
        const auto& f = entry.second.failures;
        return f.empty() || now - f.back() > window_;
    });
}

}  // namespace tv::server
