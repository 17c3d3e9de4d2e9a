// The service's internals shared by its handler files: the state behind
// Service (database pool, settings, sign-in throttle) and the helpers every
// handler uses (authentication, board roles, JSON answers).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/text.hpp"  // is_valid_utf8: the model's check, shared with the desktop
#include "server/outcome.hpp"
#include "server/password_pool.hpp"
#include "server/service.hpp"
#include "server/sqlite.hpp"

namespace tv::server {

using nlohmann::json;

struct User {
    std::int64_t id = 0;
    std::string email;
    std::string name;
    bool is_admin = false;
};

// One board as a user sees it: the stored facts and the user's role.
struct BoardRow {
    std::string id;
    std::string name;
    std::optional<std::int64_t> org_id;
    std::optional<std::string> org_name;
    std::optional<std::int64_t> owner_id;
    std::optional<std::string> owner_name;
    std::string role;  // "owner", "editor" or "viewer"
    std::int64_t version = 0;
    std::string updated_at;
    std::optional<std::string> updated_by_name;
    std::int64_t created_by = 0;
    std::optional<std::string> background;
};

// Counts events (failed sign-ins, new accounts) per key within a sliding
// window, in memory: a restart forgets them, which only resets the wait.
class LoginThrottle {
public:
    explicit LoginThrottle(std::chrono::minutes window = std::chrono::minutes(15)) : window_(window) {}
    bool blocked(const std::string& key, SysTime now, std::size_t limit);
    void record_failure(const std::string& key, SysTime now);
    // Counts one event unless `limit` are counted already: false then.
    bool take(const std::string& key, SysTime now, std::size_t limit);
    // Forgets the last event of `key` (one that take() counted but that
    // did not happen after all).
    void give_back(const std::string& key);
    void clear(const std::string& key);

private:
    struct Entry {
        std::vector<SysTime> failures;
    };
    void prune(SysTime now);
    std::chrono::minutes window_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

// The path segments of a request after the route matched them.
using Params = std::vector<std::string>;

class Store {
public:
    Store(Config config, std::unique_ptr<sql::Pool> pool);

    Reply handle(const Request& request);
    bool answers_at_once(const Request& head) const;
    std::size_t body_limit(const Request& head) const;

    Config config;
    std::string origin;
    std::unique_ptr<sql::Pool> pool;
    LoginThrottle throttle;
    LoginThrottle signups{std::chrono::hours(1)};
    PasswordPool passwords;
    std::set<std::int64_t> admin_ids;  // resolved from config.admin_emails at start

    // Handlers, grouped by file.
    Outcome<Reply> signup(const Request& r, const Params& p);
    Outcome<Reply> create_account(const Request& r, const std::string& name, const std::string& email,
                                  const std::string& password, const std::string& device);
    Outcome<Reply> login(const Request& r, const Params& p);
    Outcome<Reply> logout(const Request& r, const Params& p);
    Outcome<Reply> me(const Request& r, const Params& p);
    Outcome<Reply> admin_summary(const Request& r, const Params& p);

    Outcome<Reply> list_boards(const Request& r, const Params& p);
    Outcome<Reply> get_board(const Request& r, const Params& p);
    Outcome<Reply> create_board(const Request& r, const Params& p);
    Outcome<Reply> update_board(const Request& r, const Params& p);
    Outcome<Reply> delete_board(const Request& r, const Params& p);
    Outcome<Reply> get_access(const Request& r, const Params& p);
    Outcome<Reply> share_board(const Request& r, const Params& p);
    Outcome<Reply> remove_access(const Request& r, const Params& p);
    Outcome<Reply> cancel_board_invite(const Request& r, const Params& p);
    Outcome<Reply> move_board(const Request& r, const Params& p);
    Outcome<Reply> put_background(const Request& r, const Params& p);
    Outcome<Reply> delete_background(const Request& r, const Params& p);
    Outcome<Reply> get_media(const Request& r, const Params& p);

    Outcome<Reply> list_invites(const Request& r, const Params& p);
    Outcome<Reply> accept_invite(const Request& r, const Params& p) { return answer_invite(r, p, true); }
    Outcome<Reply> decline_invite(const Request& r, const Params& p) { return answer_invite(r, p, false); }
    Outcome<Reply> answer_invite(const Request& r, const Params& p, bool accept);
    Outcome<Reply> create_org(const Request& r, const Params& p);
    Outcome<Reply> list_members(const Request& r, const Params& p);
    Outcome<Reply> add_member(const Request& r, const Params& p);
    Outcome<Reply> remove_member(const Request& r, const Params& p);
    Outcome<Reply> cancel_org_invite(const Request& r, const Params& p);
    Outcome<Reply> delete_org(const Request& r, const Params& p);

    Outcome<Reply> list_notifications(const Request& r, const Params& p);
    Outcome<Reply> post_notification(const Request& r, const Params& p);
    Outcome<Reply> mark_read(const Request& r, const Params& p);
    Outcome<Reply> check_update(const Request& r, const Params& p);
    // 200 while the database answers a read of its accounts, 503 otherwise.
    Outcome<Reply> health(const Request& r, const Params& p);

    // Helpers.
    SysTime now() const;
    std::string now_text() const;
    // Whether the user administers the service: the right granted in the
    // database (--grant-admin), or an --admin address of an account that
    // existed when the service started.
    bool is_admin(std::int64_t user_id, bool granted) const;
    Status resolve_admins();
    Outcome<User> authenticate(sql::Connection& conn, const Request& r);
    // The board as `user_id` sees it; 404 when the board is missing or the
    // user may not open it, so strangers learn nothing of its existence.
    Outcome<BoardRow> board_for(sql::Connection& conn, std::string_view board_id,
                                std::int64_t user_id);
    Outcome<std::vector<BoardRow>> boards_for(sql::Connection& conn, std::int64_t user_id);
    // The user's role in an organisation, or nothing for a non-member.
    Outcome<std::optional<std::string>> org_role(sql::Connection& conn, std::int64_t org_id,
                                                 std::int64_t user_id);
    // Moves the user's due reminders into the notifications, oldest first, so
    // that notification ids grow in the order the user gets to see them.
    Status deliver_due_reminders(sql::Lease& lease, std::int64_t user_id);
    std::filesystem::path media_dir() const;
    // Removes the files of the media folder that no board refers to: images
    // whose upload was cut short, or whose board dropped them, before a crash.
    // Run at start, before any request.
    Status sweep_media();
    void remove_media(const std::optional<std::string>& name) const;
};

json board_meta_json(const BoardRow& row);
Reply json_reply(int status, const json& body);
Reply error_reply(const ApiError& error);

// Reads a request body as a JSON object; 400 for anything else, 413 above
// `limit` bytes.
Outcome<json> parse_object(std::string_view body, std::size_t limit);

// Typed members of a request object: a 400 naming the member when it has the
// wrong type; nothing when it is absent or null (for the optional forms).
Outcome<std::string> required_string(const json& body, const char* name);
Outcome<std::optional<std::string>> optional_string(const json& body, const char* name);
Outcome<std::optional<std::int64_t>> optional_integer(const json& body, const char* name);
Outcome<bool> optional_bool(const json& body, const char* name);

bool is_board_id(std::string_view id);
// Parses a positive decimal id of a path segment.
std::optional<std::int64_t> parse_id(std::string_view text);
std::string lower_ascii(std::string_view text);
// Trims blanks and checks a display name: 1 to 100 characters, no control
// characters, valid UTF-8 (no overlong forms or surrogates).
std::optional<std::string> clean_name(std::string_view name);
// Trims blanks, folds (email_fold.hpp) and checks an e-mail address.
std::optional<std::string> clean_email(std::string_view email);
// `text` cut to at most `max_bytes` without splitting a UTF-8 sequence.
std::string truncate_utf8(std::string_view text, std::size_t max_bytes);

}  // namespace tv::server
