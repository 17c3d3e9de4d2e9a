// Signing up, in and out, and the refresh that brings the cloud's state of
// the signed-in user into the state. Each runs on a worker; the lock is taken
// for short steps only and never across a request.
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <climits>
#include <set>
#include <nlohmann/json.hpp>

#include "cloud/cloud_client.hpp"
#include "cloud/pass_through.hpp"
#include "main/app.hpp"
#include "model/json/read.hpp"
#include "model/text.hpp"

namespace tv {
namespace {

const char* const kOfflineMessage = "Offline: showing your boards from this PC.";
const char* const kSignedOutMessage = "You were signed out. Sign in again.";

std::string unexpected(std::string_view reader_message) {
    return "Unexpected server response: " + std::string(reader_message);
}

// A string argument of a cloud command.
Result<std::string> text_argument(const nlohmann::json& args, const char* name, std::string_view command) {
    auto it = args.is_object() ? args.find(name) : args.end();
    if (!args.is_object() || it == args.end())
        return make_error(invalid_args(name, command, "command " + std::string(command) + " missing required key " + name));
    auto read = json::read_value<std::string>(*it);
    if (!read) return make_error(invalid_args(name, command, read.message()));
    return read;
}

// An integer count of the `me` answer; anything else counts as 0.
std::int64_t read_count(const nlohmann::json& me, const char* name) {
    auto it = me.find(name);
    if (it == me.end()) return 0;
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(it->get<std::uint64_t>());
    return 0;
}

nlohmann::json member_or_null(const nlohmann::json& value, const char* name) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(name);
    return it == value.end() ? nlohmann::json(nullptr) : *it;
}

// The board's name lower-cased by the full Unicode rules (final sigma too).
std::string lower_name(std::string_view name) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A refresh's place among those started: only the newest one's answers apply.
struct RefreshTicket {
    std::uint64_t number = 0;
    // Whether this refresh's answers are the newest to apply; marks them applied.
    bool take(Db& db) const {
        if (number < db.refresh_applied) return false;
        db.refresh_applied = number;
        return true;
    }
};

// A refresh whose requests failed: offline, signed out by the cloud, or the
// error told; what an older refresh's answer says of the connection or the
// session is not taken.
Result<std::optional<View>> take_refresh_failure(Db& db, const CloudError& failure, RefreshTicket ticket) {
    if ((failure.status == 0 || failure.status == 401) && !ticket.take(db)) return std::optional<View>();
    if (failure.status == 0) {
        if (db.sync.state == SyncState::Offline) return std::optional<View>();
        db.sync = make_sync_status(SyncState::Offline, kOfflineMessage);
        return std::optional<View>(build_view(db));
    }
    if (failure.status == 401) {
        // Signed out by the cloud, not by the user: the cache file stays
        // for the user's next sign-in.
        reset_cloud_state(db, CacheFiles::Keep);
        db.sync = make_sync_status(SyncState::Error, kSignedOutMessage);
        return std::optional<View>(build_view(db));
    }
    return make_error(failure.message);
}

// What the cloud lists for the signed-in user: the facts of the boards they
// may open, and their account.
struct Listing {
    std::vector<BoardMeta> boards;
    std::vector<Org> orgs;
    User user;
    std::int64_t invites = 0;
    std::int64_t notifications = 0;
};

Result<Listing> read_listing(const nlohmann::json& boards, const nlohmann::json& me) {
    auto listed = json::read_value<std::vector<BoardMeta>>(member_or_null(boards, "boards"));
    if (!listed) return make_error(unexpected(listed.message()));
    auto orgs = json::read_value<std::vector<Org>>(member_or_null(me, "orgs"));
    if (!orgs) return make_error(unexpected(orgs.message()));
    auto user = json::read_value<User>(member_or_null(me, "user"));
    if (!user) return make_error(unexpected(user.message()));
    const std::int64_t invites = me.is_object() ? read_count(me, "invite_count") : 0;
    const std::int64_t notifications = me.is_object() ? read_count(me, "notification_count") : 0;
    return Listing{std::move(listed).value(), std::move(orgs).value(), std::move(user).value(), invites, notifications};
}

// Boards whose copy is missing or outdated, and that have no local changes.
std::vector<std::string> boards_to_download(const Db& db, const std::vector<BoardMeta>& listed) {
    std::vector<std::string> ids;
    for (const BoardMeta& meta : listed) {
        if (db.dirty.count(meta.id)) continue;
        auto local = db.meta.find(meta.id);
        if (!db.state.index_of(meta.id) || local == db.meta.end() || local->second.version != meta.version)
            ids.push_back(meta.id);
    }
    return ids;
}

using Downloaded = std::vector<std::pair<BoardMeta, Board>>;

// The boards of `ids` as the cloud has them; one that does not come or does
// not read waits for the next refresh.
Downloaded download_boards(const CloudClient& client, const std::vector<std::string>& ids) {
    Downloaded downloaded;
    for (const std::string& id : ids) {
        auto answer = client.send("GET", "boards/" + encode_path_segment(id));
        if (!answer) continue;
        auto facts = json::read_value<BoardMeta>(member_or_null(*answer, "board"));
        auto board = deserialize_board_from_value(member_or_null(*answer, "data"));
        if (facts && board) downloaded.emplace_back(std::move(facts).value(), std::move(board).value());
    }
    return downloaded;
}

// The steps that take the cloud's boards up; each answers whether it changed a board.
bool take_downloads(Db& db, Downloaded& downloaded) {
    bool changed = false;
    for (auto& [facts, board] : downloaded) {
        if (db.dirty.count(facts.id)) continue;  // local changes are never overwritten
        upsert_board(db, std::move(board));
        db.meta.insert_or_assign(facts.id, facts);
        changed = true;
    }
    return changed;
}

// The listed facts of the boards whose copy is the listed version.
bool take_listed_facts(Db& db, const std::vector<BoardMeta>& listed) {
    bool changed = false;
    for (const BoardMeta& meta : listed) {
        auto local = db.meta.find(meta.id);
        if (local == db.meta.end() || local->second.version != meta.version) continue;
        const BoardMeta& old = local->second;
        if (old.name != meta.name || old.role != meta.role || old.scope != meta.scope ||
            old.org_name != meta.org_name) {
            local->second = meta;
            changed = true;
        }
    }
    return changed;
}

// Boards no longer listed, unless they have local changes.
bool forget_unlisted(Db& db, const std::vector<BoardMeta>& listed) {
    std::set<std::string> listed_ids;
    for (const BoardMeta& meta : listed) listed_ids.insert(meta.id);
    std::vector<std::string> gone;
    for (const Board& board : db.state)
        if (!listed_ids.count(board.id) && !db.dirty.count(board.id)) gone.push_back(board.id);
    for (const std::string& id : gone) forget_board(db, id);
    return !gone.empty();
}

// The boards in the order they are shown: by organization, then by name.
void sort_boards(Db& db) {
    const BoardMetaMap& meta = db.meta;
    auto key = [&](const Board& b) {
        auto it = meta.find(b.id);
        std::string org = it != meta.end() && it->second.org_name ? *it->second.org_name : std::string();
        return std::pair(std::move(org), lower_name(b.name));
    };
    db.state.stable_sort([&](const Board& a, const Board& b) { return key(a) < key(b); });
}

bool take_boards(Db& db, Downloaded& downloaded, const std::vector<BoardMeta>& listed) {
    bool changed = take_downloads(db, downloaded);
    changed = take_listed_facts(db, listed) || changed;
    changed = forget_unlisted(db, listed) || changed;
    if (changed) sort_boards(db);
    return changed;
}

// The account as listed; whether any of it changed.
bool take_account(Db& db, Listing& listing) {
    bool changed = false;
    if (db.orgs != listing.orgs) {
        db.orgs = std::move(listing.orgs);
        changed = true;
    }
    User& user = db.session->user;
    if (user.name != listing.user.name || user.is_admin != listing.user.is_admin) {
        user = listing.user;
        changed = true;
    }
    if (db.invite_count != listing.invites) db.invite_count = listing.invites, changed = true;
    if (db.notification_count != listing.notifications) db.notification_count = listing.notifications, changed = true;
    return changed;
}

}  // namespace

// "Tavrello on" and the name of this computer.
std::string make_device_name() {
    const char* name = std::getenv("COMPUTERNAME");
    if (name && is_valid_utf8(name)) return std::string("Tavrello on ") + name;
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] && is_valid_utf8(host))
        return std::string("Tavrello on ") + host;
    return "Tavrello on this PC";
}

Result<View> App::signup_view(std::string_view args_json) {
    const nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
    nlohmann::json body = nlohmann::json::object();
    body["name"] = TV_TRY(text_argument(args, "name", "auth_signup"));
    body["email"] = TV_TRY(text_argument(args, "email", "auth_signup"));
    body["password"] = TV_TRY(text_argument(args, "password", "auth_signup"));
    body["device"] = make_device_name();
    auto reply = CloudClient(context_.cloud_origin, std::nullopt).send("POST", "auth/signup", &body);
    if (!reply) return make_error(std::move(reply).error().message);
    return finish_sign_in(*reply);
}

Result<View> App::login_view(std::string_view args_json) {
    const nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
    nlohmann::json body = nlohmann::json::object();
    body["email"] = TV_TRY(text_argument(args, "email", "auth_login"));
    body["password"] = TV_TRY(text_argument(args, "password", "auth_login"));
    body["device"] = make_device_name();
    auto reply = CloudClient(context_.cloud_origin, std::nullopt).send("POST", "auth/login", &body);
    if (!reply) return make_error(std::move(reply).error().message);
    return finish_sign_in(*reply);
}

Result<View> App::finish_sign_in(const nlohmann::json& reply) {
    const nlohmann::json token = member_or_null(reply, "token");
    if (!token.is_string()) return make_error("Unexpected server response.");
    auto user = json::read_value<User>(member_or_null(reply, "user"));
    if (!user) return make_error(unexpected(user.message()));
    {
        auto db = db_.lock();
        if (!db->session) {
            // Signed out, perhaps only because the session file or its key
            // was lost: the user's cache, pending uploads and all, is taken up.
            restore_cloud_cache(*db, user->id);
        } else if (db->session->user.id != user->id) {
            // Another user's cloud state never mixes with this one's; it is
            // kept aside on disk, not deleted.
            reset_cloud_state(*db, CacheFiles::SetAside);
        }
        std::error_code ec;
        const bool imported = fs::exists(make_imported_flag_path(db->data_dir, user->id), ec);
        db->session = Session{token.get<std::string>(), *user, imported};
        save_session(*db);
        set_aside_unread(*db);
    }
    // The session stays stored when the refresh fails: the user is signed in.
    TV_TRY(refresh());
    auto db = db_.lock();
    return build_view(*db);
}

Result<View> App::logout_view() {
    std::optional<std::string> token;
    {
        auto db = db_.lock();
        if (db->session) token = db->session->token;
    }
    if (token) (void)CloudClient(context_.cloud_origin, token).send("POST", "auth/logout");
    View view;
    {
        auto db = db_.lock();
        reset_cloud_state(*db);
        view = build_view(*db);
    }
    return view;
}

Result<std::optional<View>> App::refresh() {
    std::optional<std::string> token;
    RefreshTicket ticket;
    {
        auto db = db_.lock();
        if (!db->session) return std::optional<View>();
        token = db->session->token;
        ticket.number = ++db->refreshes_started;
    }
    const CloudClient client(context_.cloud_origin, token);
    auto boards_answer = client.send("GET", "boards");
    auto me_answer = client.send("GET", "me");
    if (!boards_answer || !me_answer) {
        const CloudError& failure = !boards_answer ? boards_answer.error() : me_answer.error();
        auto db = db_.lock();
        return take_refresh_failure(*db, failure, ticket);
    }
    Listing listing = TV_TRY(read_listing(*boards_answer, *me_answer));

    std::vector<std::string> to_download;
    {
        auto db = db_.lock();
        to_download = boards_to_download(*db, listing.boards);
    }
    Downloaded downloaded = download_boards(client, to_download);

    auto db = db_.lock();
    if (!db->session || db->session->user.id != listing.user.id || !ticket.take(*db)) return std::optional<View>();
    bool changed = take_boards(*db, downloaded, listing.boards);
    changed = take_account(*db, listing) || changed;
    if (db->sync.state == SyncState::Offline && !db->sync_running) {
        db->sync = make_sync_status(SyncState::Synced);
        changed = true;
    }
    if (changed) {
        save_session(*db);
        save_cloud_cache(*db);
    }
    schedule_sync(*db);
    return changed ? std::optional<View>(build_view(*db)) : std::optional<View>();
}

}  // namespace tv
