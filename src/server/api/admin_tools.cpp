/*
 * Grants the administrator right offline. It opens the data folder's SQLite file, or the
 * PostgreSQL database of a given URL, finds the account by address, and sets its is_admin flag
 * inside a write transaction. Every outcome is a message for the operator.
 */
#include "server/api/admin_tools.hpp"

#include <system_error>

#include "server/storage/database.hpp"
#include "server/checks/email_fold.hpp"
#include "server/api/fields.hpp"

namespace tv::server {

std::filesystem::path database_file(const std::filesystem::path& data_dir) {
    return data_dir / "tavrello-cloud.sqlite3";
}

Result<std::string> grant_admin(const std::filesystem::path& data_dir, const std::string& database_url,
                                std::string_view email) {
    std::error_code ec;
    // With no URL, a missing database file is reported before anything is opened; ec keeps
    // exists() from throwing.
    if (database_url.empty() && !std::filesystem::exists(database_file(data_dir), ec)) {
        return make_error("no database in " + data_dir.string());
    }
    auto address = clean_email(email);
    if (!address) {
        return make_error("not an e-mail address: " + std::string(email));
    }
    // 64 << 20 is 67,108,864 bytes, passed to open_sqlite.
    auto opened = database_url.empty() ? sql::open_sqlite(database_file(data_dir), std::uintmax_t{64} << 20)
                                       : sql::open_postgres(database_url);
    if (!opened.ok()) {
        return make_error(opened.message());
    }
    auto pool = std::move(opened).value();
    // The lambda lets each TV_TRY return early into one Outcome.
    auto granted = [&]() -> Outcome<bool> {
        auto lease = TV_TRY(pool->acquire());
        auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
        const auto account = TV_TRY(find_account(*lease, email, *address));
        // Returning before commit leaves the transaction uncommitted, so nothing is written.
        if (!account) return false;
        auto grant = TV_TRY(lease->prepare("UPDATE users SET is_admin = 1 WHERE id = ?1"));
        TV_TRY(grant.bind(1, account->id).run());
        // A count other than one row changed is reported as no such account.
        if (lease->changes() != 1) return false;
        TV_TRY(tx.commit());
        return true;
    }();
    if (!granted.ok()) {
        return make_error("cannot write the database: " + granted.error().message);
    }
    if (!*granted) {
        return make_error("no account has the address " + *address);
    }
    return *address + " is now an administrator";
}

}  // namespace tv::server
