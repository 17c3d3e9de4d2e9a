// Accounts: sign-up, sign-in, sign-out, the account summary and the
// administrators' counts. Passwords are Argon2id hashes (libsodium); a session
// token is 32 random bytes that the client holds and the database only knows
// by its BLAKE2b hash, so a copy of the database signs nobody in.
#include <sodium.h>

#include <array>

#include "server/checks/email_fold.hpp"
#include "server/api/session_age.hpp"
#include "server/api/store.hpp"

namespace tv::server {

namespace {

constexpr std::size_t kMaxPasswordBytes = 1024;
constexpr std::size_t kEmailFailureLimit = 10;
constexpr std::size_t kAddressFailureLimit = 100;

json user_json(const User& user) {
    return {{"id", user.id}, {"email", user.email}, {"name", user.name}, {"is_admin", user.is_admin}};
}

std::size_t count_code_points(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Inserts a new session for the user inside the caller's transaction and
// answers the token text.
Outcome<std::string> create_session(sql::Connection& conn, std::int64_t user_id,
                                    std::string_view device, const std::string& now, std::int64_t now_ms) {
    std::array<unsigned char, 32> raw{};
    randombytes_buf(raw.data(), raw.size());
    std::array<unsigned char, 32> hash{};
    crypto_generichash(hash.data(), hash.size(), raw.data(), raw.size(), nullptr, 0);
    std::array<char, 65> hex{};
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    auto stmt = TV_TRY(conn.prepare(
        "INSERT INTO sessions (token_hash, user_id, device, created_at, last_used_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5)"));
    stmt.bind_blob(1, {reinterpret_cast<const char*>(hash.data()), hash.size()})
        .bind(2, user_id)
        .bind(3, device)
        .bind(4, std::string_view(now))
        .bind(5, now_ms);
    TV_TRY(stmt.run());
    return std::string(hex.data(), 64);
}

}  // namespace

Outcome<Reply> Store::signup(Call& c) {
    const Request& r = c.r;
    json body = TV_TRY(parse_object(r.body, config.max_json_bytes));
    std::string raw_name = TV_TRY(required_string(body, "name"));
    std::string raw_email = TV_TRY(required_string(body, "email"));
    std::string password = TV_TRY(required_string(body, "password"));
    std::string device = truncate_utf8(TV_TRY(optional_string(body, "device")).value_or(""), 200);
    auto name = clean_name(raw_name);
    if (!name) return bad_request("Enter your name (up to 200 characters).", "bad_name");
    auto email = clean_email(raw_email);
    if (!email) return bad_request("Enter a valid e-mail address.", "bad_email");
    if (count_code_points(password) < 8)
        return bad_request("Use a password of at least 8 characters.", "weak_password");
    if (password.size() > kMaxPasswordBytes)
        return bad_request("That password is too long.", "bad_password");

    // Counted before anything is looked up or hashed, and kept for an
    // account made and for an address that has one already: so the limit
    // bounds both the accounts and the hashing one client address can ask
    // for. Given back only when nothing was decided (busy, a failure).
    const std::string address_key(r.remote_addr);
    std::optional<std::vector<std::int64_t>> taken;
    {
        auto lease = TV_TRY(pool->acquire());
        taken = TV_TRY(signups.take(lease, {{address_key, config.signups_per_hour}}, now()));
    }
    if (!taken)
        return ApiError{429, "too_many_attempts",
                        "Too many new accounts from your network. Try again in an hour."};
    Outcome<Reply> made = create_account(r, *name, *email, password, device);
    const bool decided = made.ok() ? made->status == 201 : made.error().status == 409;
    if (!decided) {
        auto lease = TV_TRY(pool->acquire());
        TV_TRY(signups.give_back(lease, *taken));
    }
    return made;
}

namespace {

Outcome<bool> address_taken(sql::Connection& conn, const std::string& email) {
    auto taken = TV_TRY(conn.prepare("SELECT 1 FROM users WHERE email = ?1"));
    taken.bind(1, std::string_view(email));
    return TV_TRY(taken.step());
}

}  // namespace

Outcome<Reply> Store::create_account(const Request&, const std::string& name, const std::string& email,
                                     const std::string& password, const std::string& device) {
    const ApiError taken = conflict("email_taken", "An account with that e-mail address already exists.");
    {
        // Looked up before the hash: an address that has an account costs
        // no hashing.
        auto lease = TV_TRY(pool->acquire());
        if (TV_TRY(address_taken(*lease, email))) return taken;
    }
    auto hash = passwords.hash(password);
    if (!hash) return busy_reply();

    auto lease = TV_TRY(pool->acquire());
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    // Again under the write lock: made meanwhile by another request.
    if (TV_TRY(address_taken(*lease, email))) return taken;
    std::string now = TV_TRY(now_text());
    // A new account is never an administrator, whatever its address.
    User user{0, email, name, false};
    {
        auto insert = TV_TRY(lease->prepare(
            "INSERT INTO users (email, name, password_hash, created_at) VALUES (?1, ?2, ?3, ?4) RETURNING id"));
        insert.bind(1, std::string_view(email))
            .bind(2, std::string_view(name))
            .bind(3, std::string_view(*hash))
            .bind(4, std::string_view(now));
        if (!TV_TRY(insert.step())) return unavailable();
        user.id = insert.integer(0);
    }
    std::string token = TV_TRY(create_session(*lease, user.id, device, now, unix_millis(this->now())));
    TV_TRY(tx.commit());
    return json_reply(201, {{"token", token}, {"user", user_json(user)}});
}

Outcome<Reply> Store::login(Call& c) {
    const Request& r = c.r;
    json body = TV_TRY(parse_object(r.body, config.max_json_bytes));
    std::string raw_email = TV_TRY(required_string(body, "email"));
    std::string password = TV_TRY(required_string(body, "password"));
    std::string device = truncate_utf8(TV_TRY(optional_string(body, "device")).value_or(""), 200);
    ApiError wrong{401, "bad_credentials", "Wrong e-mail address or password."};
    auto email = clean_email(raw_email);
    if (!email || password.size() > kMaxPasswordBytes) return wrong;

    const std::string email_key = "email:" + *email;
    const std::string address_key = "addr:" + std::string(r.remote_addr);
    auto lease = TV_TRY(pool->acquire());
    // An attempt is counted as a failure before the password is checked, so
    // that attempts sent together are all counted before any is hashed; a
    // success gives it back and clears the address's failures.
    const auto attempt =
        TV_TRY(throttle.take(lease, {{email_key, kEmailFailureLimit}, {address_key, kAddressFailureLimit}}, now()));
    if (!attempt)
        return ApiError{429, "too_many_attempts",
                        "Too many sign-in attempts. Wait a few minutes and try again."};

    std::optional<User> user;
    std::string stored_hash;
    if (const auto account = TV_TRY(find_account(*lease, raw_email, *email))) {
        auto find = TV_TRY(lease->prepare("SELECT name, password_hash, is_admin FROM users WHERE id = ?1"));
        find.bind(1, account->id);
        if (TV_TRY(find.step())) {
            user = User{account->id, account->email, find.text(0), is_admin(account->id, find.integer(2) != 0)};
            stored_hash = find.text(1);
        }
    }
    // An unknown address is checked against the dummy hash: it costs what a
    // wrong password costs.
    auto verdict = passwords.verify(stored_hash, password);
    if (verdict == PasswordPool::Verdict::Busy) {
        TV_TRY(throttle.give_back(lease, *attempt));
        return busy_reply();
    }
    if (!user || verdict != PasswordPool::Verdict::Match) return wrong;
    TV_TRY(throttle.give_back(lease, *attempt, email_key));
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    const std::string now_str = TV_TRY(now_text());
    std::string token = TV_TRY(create_session(*lease, user->id, device, now_str, unix_millis(now())));
    TV_TRY(tx.commit());
    return json_reply(200, {{"token", token}, {"user", user_json(*user)}});
}

Outcome<Reply> Store::logout(Call& c) {
    const Request& r = c.r;
    sql::Lease& lease = c.lease();
    // authenticate() accepted the header, so it is "Bearer " and 64 hex digits.
    std::string_view token = r.authorization.substr(7);
    std::array<unsigned char, 32> raw{};
    sodium_hex2bin(raw.data(), raw.size(), token.data(), token.size(), nullptr, nullptr, nullptr);
    std::array<unsigned char, 32> hash{};
    crypto_generichash(hash.data(), hash.size(), raw.data(), raw.size(), nullptr, 0);
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    auto drop = TV_TRY(lease->prepare("DELETE FROM sessions WHERE token_hash = ?1"));
    TV_TRY(drop.bind_blob(1, {reinterpret_cast<const char*>(hash.data()), hash.size()}).run());
    TV_TRY(tx.commit());
    return json_reply(200, json::object());
}

Outcome<Store::MeCounts> Store::me_counts(sql::Connection& conn, std::int64_t user_id, const std::string& now_str,
                                          std::string_view email) {
    // One statement, as each is a round trip to a database server.
    auto stmt = TV_TRY(conn.prepare(
        "SELECT EXISTS (SELECT 1 FROM reminders WHERE user_id = ?1 AND due_at <= ?2), "
        "(SELECT COUNT(*) FROM invites WHERE email = ?3), "
        "(SELECT COUNT(*) FROM notifications WHERE user_id = ?1 AND read = 0)"));
    stmt.bind(1, user_id).bind(2, now_str).bind(3, email);
    if (!TV_TRY(stmt.step())) return unavailable();
    return MeCounts{stmt.integer(0) != 0, stmt.integer(1), stmt.integer(2)};
}

Outcome<json> Store::orgs_of(sql::Connection& conn, std::int64_t user_id) {
    auto stmt = TV_TRY(conn.prepare(
        "SELECT o.id, o.name, m.role, (SELECT COUNT(*) FROM org_members c WHERE c.org_id = o.id) "
        "FROM org_members m JOIN orgs o ON o.id = m.org_id WHERE m.user_id = ?1 "
        "ORDER BY o.name, o.id"));
    stmt.bind(1, user_id);
    json orgs = json::array();
    while (TV_TRY(stmt.step()))
        orgs.push_back({{"id", stmt.integer(0)},
                        {"name", stmt.text(1)},
                        {"role", stmt.text(2)},
                        {"member_count", stmt.integer(3)}});
    return orgs;
}

Outcome<Reply> Store::me(Call& c) {
    sql::Lease& lease = c.lease();
    const User& user = c.user;
    const std::string now_str = TV_TRY(now_text());
    MeCounts counts = TV_TRY(me_counts(*lease, user.id, now_str, user.email));
    if (counts.reminder_due) {
        TV_TRY(move_due_reminders(lease, user.id, now_str));
        auto stmt = TV_TRY(
            lease->prepare("SELECT COUNT(*) FROM notifications WHERE user_id = ?1 AND read = 0"));
        stmt.bind(1, user.id);
        if (TV_TRY(stmt.step())) counts.unread = stmt.integer(0);
    }
    json orgs = TV_TRY(orgs_of(*lease, user.id));
    return json_reply(200, {{"user", user_json(user)},
                            {"orgs", orgs},
                            {"invite_count", counts.invites},
                            {"notification_count", counts.unread}});
}

Outcome<Reply> Store::admin_summary(Call& c) {
    sql::Lease& lease = c.lease();
    auto stmt = TV_TRY(lease->prepare(
        "SELECT (SELECT COUNT(*) FROM users), (SELECT COUNT(*) FROM boards), "
        "(SELECT COUNT(*) FROM orgs), (SELECT COUNT(*) FROM sessions)"));
    if (!TV_TRY(stmt.step())) return unavailable();
    return json_reply(200, {{"users", stmt.integer(0)},
                            {"boards", stmt.integer(1)},
                            {"orgs", stmt.integer(2)},
                            {"sessions", stmt.integer(3)}});
}

Outcome<Reply> Store::health(Call&) {
    auto lease = TV_TRY(pool->acquire());
    auto stmt = TV_TRY(lease->prepare("SELECT EXISTS (SELECT 1 FROM users)"));
    if (!TV_TRY(stmt.step())) return unavailable();
    return json_reply(200, {{"status", "ok"}});
}

}  // namespace tv::server
