// The set-up step: the data directory and the files that describe what the
// last run left. Nothing here writes, deletes or repairs a file; a file
// that does not read is simply not used (the first save moves it aside).
#include "main/app.hpp"
#include "model/json/read.hpp"

namespace tv {
namespace {

// The session of session.json with its token unsealed, or nothing.
std::optional<Session> read_session(const fs::path& path, const TokenVault& vault) {
    auto text = read_file(path);
    if (!text) return std::nullopt;
    auto session = json::read_text<Session>(*text);
    if (!session) return std::nullopt;
    auto token = vault.unprotect(session->token);
    if (!token) return std::nullopt;  // sealed with a key that is gone: signed out
    session->token = std::move(*token);
    return std::move(session).value();
}

}  // namespace

Result<Db> setup_db(const fs::path& data_dir, const fs::path& key_dir) {
    std::error_code ec;
    if (!data_dir.empty()) fs::create_directories(data_dir, ec);
    if (ec) return make_error("cannot create the data directory " + data_dir.string() + ": " + ec.message());
    // An empty data directory means the current one; the files are named relative to it.
    if (!data_dir.empty() && !fs::is_directory(data_dir))
        return make_error("the data directory " + data_dir.string() + " is not a directory");

    Db db(data_dir, TokenVault(key_dir));
    if (auto text = read_file(data_dir / "tavrello.json")) {
        if (auto boards = deserialize_boards_from_reader(*text)) db.local = std::move(boards).value();
    }
    // What earlier runs set aside and the user has not dismissed is told again.
    db.set_aside_dismissed = read_dismissed(data_dir);
    db.set_aside = find_set_aside(data_dir, db.set_aside_dismissed);
    db.session = read_session(data_dir / "session.json", db.vault);
    if (!db.session) return db;

    restore_cloud_cache(db, db.session->user.id);
    return db;
}

Result<Db> setup_db() {
    const fs::path data_dir = TV_TRY(resolve_data_dir());
    const fs::path key_dir = TV_TRY(resolve_config_dir());
    return setup_db(data_dir, key_dir);
}

}  // namespace tv
