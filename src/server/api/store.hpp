// The state behind Service (database pool, settings, sign-in throttle), its
// handlers and the helpers they share. Each member is defined where its
// group says: the router in store.cpp, the handlers in service_*.cpp, the
// helpers beside them; the handlers and helpers never use the router.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/api/call.hpp"
#include "server/api/fields.hpp"
#include "server/api/password_pool.hpp"
#include "server/api/replies.hpp"
#include "server/api/throttle.hpp"
#include "server/outcome.hpp"
#include "server/service.hpp"
#include "server/storage/board_stream.hpp"
#include "server/storage/database.hpp"

namespace tv::server {

class Store {
public:
    Store(Config config, std::unique_ptr<sql::Pool> pool);

    Config config;
    std::string origin;
    std::unique_ptr<sql::Pool> pool;
    Throttle throttle{"login", std::chrono::minutes(15)};
    Throttle signups{"signup", std::chrono::hours(1)};
    PasswordPool passwords;
    std::set<std::int64_t> admin_ids;  // resolved from config.admin_emails at start
    // Told of each session check (Service::observe_sessions); may be null.
    SessionObserver* sessions = nullptr;

    // The router (store.cpp).
    Reply handle(const Request& request);
    Admission route(const Request& head, std::size_t declared_length) const;
    Admission admit(const Request& head, std::size_t declared_length);
    std::size_t body_limit_of(const Route& route) const;
    // The router's checks of the route's rule: the session (401), then the
    // caller's role on the board or in the organisation (404, 403).
    Status check_caller(Call& c);
    // Runs the statements that most requests run on a new connection, with
    // values that match nothing: they are prepared, and a database server's
    // process has read their tables' descriptions, before the first request.
    Status prime(sql::Connection& conn);

    // Accounts (service_auth.cpp).
    Outcome<Reply> signup(Call& c);
    Outcome<Reply> create_account(const Request& r, const std::string& name, const std::string& email,
                                  const std::string& password, const std::string& device);
    Outcome<Reply> login(Call& c);
    Outcome<Reply> logout(Call& c);
    Outcome<Reply> me(Call& c);
    Outcome<Reply> admin_summary(Call& c);
    // 200 while the database answers a read of its accounts, 503 otherwise.
    Outcome<Reply> health(Call& c);
    // What GET /api/me reads of the user, besides the organisations.
    struct MeCounts {
        bool reminder_due = false;
        std::int64_t invites = 0;
        std::int64_t unread = 0;
    };
    Outcome<MeCounts> me_counts(sql::Connection& conn, std::int64_t user_id, const std::string& now_str,
                                std::string_view email);
    // The user's organisations as GET /api/me lists them.
    Outcome<json> orgs_of(sql::Connection& conn, std::int64_t user_id);

    // Boards (service_boards.cpp).
    Outcome<Reply> list_boards(Call& c);
    Outcome<Reply> get_board(Call& c);
    Outcome<Reply> create_board(Call& c);
    Outcome<Reply> update_board(Call& c);
    Outcome<Reply> delete_board(Call& c);
    Outcome<Reply> get_access(Call& c);
    Outcome<Reply> share_board(Call& c);
    Outcome<Reply> remove_access(Call& c);
    Outcome<Reply> cancel_board_invite(Call& c);
    Outcome<Reply> move_board(Call& c);
    // The stored data of board `id` as a download begins it, read in the
    // caller's snapshot: its form, length, first chunk and last bytes, and a
    // reader of the chunks that follow. Each of those is read in a snapshot
    // of its own, and only while the board is still at the version read
    // here, so that a download never mixes two versions.
    Outcome<std::pair<StoredBoard, StoredReader>> stored_board(sql::Connection& conn, const std::string& id);

    // Background images (service_backgrounds.cpp).
    Outcome<Reply> put_background(Call& c);
    Outcome<Reply> delete_background(Call& c);
    Outcome<Reply> get_media(Call& c);

    // Invites and organisations (service_orgs.cpp).
    Outcome<Reply> list_invites(Call& c);
    Outcome<Reply> accept_invite(Call& c) { return answer_invite(c, true); }
    Outcome<Reply> decline_invite(Call& c) { return answer_invite(c, false); }
    Outcome<Reply> answer_invite(Call& c, bool accept);
    Outcome<Reply> create_org(Call& c);
    Outcome<Reply> list_members(Call& c);
    Outcome<Reply> add_member(Call& c);
    Outcome<Reply> remove_member(Call& c);
    Outcome<Reply> cancel_org_invite(Call& c);
    Outcome<Reply> delete_org(Call& c);

    // Notifications and the update check (service_notifications.cpp).
    Outcome<Reply> list_notifications(Call& c);
    Outcome<Reply> post_notification(Call& c);
    Outcome<Reply> mark_read(Call& c);
    Outcome<Reply> check_update(Call& c);
    // Moves the user's due reminders into the notifications, oldest first, so
    // that notification ids grow in the order the user gets to see them.
    Status deliver_due_reminders(sql::Lease& lease, std::int64_t user_id);
    // The same without the check whether any is due at `now_str`, for a
    // caller that has read that already.
    Status move_due_reminders(sql::Lease& lease, std::int64_t user_id, const std::string& now_str);

    // The clock (now.cpp).
    SysTime now() const;
    // Now as an RFC 3339 text; 503 when the clock reads a time it cannot be.
    Outcome<std::string> now_text() const;

    // Who calls and what they may do (access.cpp).
    // Whether the user administers the service: the right granted in the
    // database (--grant-admin), or an --admin address of an account that
    // existed when the service started.
    bool is_admin(std::int64_t user_id, bool granted) const;
    Status resolve_admins();
    Outcome<User> authenticate(sql::Connection& conn, const Request& r);
    // The user of the session whose token hashes to `token_hash`, and when
    // the session was last used; nothing when there is no such session.
    Outcome<std::optional<std::pair<User, std::int64_t>>> session_of(sql::Connection& conn,
                                                                    std::string_view token_hash);
    // The board as `user_id` sees it; 404 when the board is missing or the
    // user may not open it, so strangers learn nothing of its existence.
    Outcome<BoardRow> board_for(sql::Connection& conn, std::string_view board_id,
                                std::int64_t user_id);
    Outcome<std::vector<BoardRow>> boards_for(sql::Connection& conn, std::int64_t user_id);
    // The user's role in an organisation; None for a non-member.
    Outcome<Role> org_role(sql::Connection& conn, std::int64_t org_id, std::int64_t user_id);
    // Inside a handler's transaction: the board, or the caller's role in the
    // organisation, read again and held to the route's rule once more, so
    // that what the router checked still holds when the change is applied.
    Outcome<BoardRow> board_again(Call& c);
    Outcome<Role> org_again(Call& c);

    // Where background images are kept (media.cpp).
    std::filesystem::path media_dir() const;
    // Whether background images are rows of the database (PostgreSQL, which
    // every instance shares) rather than files of the media folder.
    bool media_in_database() const { return pool->engine() == sql::Engine::Postgres; }
    // Removes the files of the media folder that no board refers to: images
    // whose upload was cut short, or whose board dropped them, before a crash.
    // Run at start, before any request.
    Status sweep_media();
    void remove_media(const std::optional<std::string>& name);

private:
    // Images whose removal waits for a backup to end (remove_media).
    std::mutex deferred_mutex_;
    std::vector<std::string> deferred_media_;
};

}  // namespace tv::server
