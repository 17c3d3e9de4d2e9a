#include "server/storage/backup.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "server/api/admin_tools.hpp"
#include "server/storage/private_files.hpp"
#include "server/storage/sqlite.hpp"

namespace tv::server {

namespace {

bool sqlite_failed(sqlite3* db, const std::string& what, std::string& message) {
    message = what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    return false;
}

bool copy_database(const std::filesystem::path& from, const std::filesystem::path& to, std::string& message) {
    sql::prepare_library();
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(from.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    sql::ConnectionHandle source(raw);
    if (rc != SQLITE_OK) return sqlite_failed(raw, "cannot open " + from.string(), message);
    sqlite3_busy_timeout(source.get(), 10000);
    if (!make_private_file(to, message)) return false;
    raw = nullptr;
    rc = sqlite3_open_v2(to.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    sql::ConnectionHandle target(raw);
    if (rc != SQLITE_OK) return sqlite_failed(raw, "cannot create " + to.string(), message);
    sqlite3_backup* copy = sqlite3_backup_init(target.get(), "main", source.get(), "main");
    if (copy == nullptr) return sqlite_failed(target.get(), "cannot start the backup", message);
    // All pages in one step: one read transaction, one state of the database.
    do {
        rc = sqlite3_backup_step(copy, -1);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    sqlite3_backup_finish(copy);
    if (rc != SQLITE_DONE) return sqlite_failed(target.get(), "the backup failed", message);
    // The copy is one file, whatever mode the service's database runs in.
    if (sqlite3_exec(target.get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqlite_failed(target.get(), "cannot finish the backup", message);
    return true;
}

// The images the copied database refers to.
bool referenced_images(const std::filesystem::path& db_file, std::vector<std::string>& names, std::string& message) {
    sql::prepare_library();
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(db_file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sql::ConnectionHandle db(raw);
    if (rc != SQLITE_OK) return sqlite_failed(raw, "cannot read the backup", message);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT background FROM boards WHERE background IS NOT NULL", -1, &stmt,
                           nullptr) != SQLITE_OK)
        return sqlite_failed(db.get(), "cannot read the backup", message);
    sql::StatementHandle owned(stmt);
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    if (rc != SQLITE_DONE) return sqlite_failed(db.get(), "cannot read the backup", message);
    return true;
}

// The image lock's file, opened (made if missing).
UniqueFd open_lock_file(const std::filesystem::path& data_dir) {
    return UniqueFd(::open((data_dir / "media" / "backup.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
}

}  // namespace

ImageLock ImageLock::exclusive(const std::filesystem::path& data_dir) {
    UniqueFd fd = open_lock_file(data_dir);
    while (fd.valid() && ::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR) fd.reset();
    return ImageLock(std::move(fd));
}

ImageLock ImageLock::try_shared(const std::filesystem::path& data_dir) {
    UniqueFd fd = open_lock_file(data_dir);
    if (fd.valid() && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) fd.reset();
    return ImageLock(std::move(fd));
}

bool backup_data(const std::filesystem::path& data_dir, const std::filesystem::path& dest, std::string& message,
                 const std::function<void()>& between) {
    std::error_code ec;
    const auto source = database_file(data_dir);
    if (!std::filesystem::exists(source, ec)) {
        message = "no database in " + data_dir.string();
        return false;
    }
    if (std::filesystem::exists(dest, ec) && !std::filesystem::is_empty(dest, ec)) {
        message = dest.string() + " is not empty: back up into a new folder";
        return false;
    }
    const auto media = dest / "media" / "bg";
    for (const auto& dir : {dest, dest / "media", media})
        if (!make_private_dir(dir, message)) return false;
    // Held from before the copy of the database, so that no image its rows
    // name is removed before it is copied.
    const ImageLock images = ImageLock::exclusive(data_dir);
    if (!images.held()) {
        message = "cannot lock " + (data_dir / "media" / "backup.lock").string();
        return false;
    }
    if (!copy_database(source, database_file(dest), message)) return false;
    if (between) between();

    std::vector<std::string> names;
    if (!referenced_images(database_file(dest), names, message)) return false;
    std::size_t copied = 0;
    for (const auto& name : names) {
        // Names come from the service's own rows: "<32 hex>.<ext>", never a path.
        if (name.find('/') != std::string::npos || name.starts_with(".")) continue;
        std::ifstream in(data_dir / "media" / "bg" / name, std::ios::binary | std::ios::ate);
        const auto size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
        std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
        if (!in || size < 0 || !in.seekg(0) || !in.read(bytes.data(), size)) {
            std::fprintf(stderr, "tavrello-cloud: the image %s that a board names is missing from %s; left out\n",
                         name.c_str(), data_dir.c_str());
            continue;
        }
        if (!write_private_file(media / name, bytes)) {
            message = "cannot write " + (media / name).string();
            return false;
        }
        ++copied;
    }
    // The names of the copies are on disk too.
    for (const auto& dir : {media, dest}) {
        if (!sync_folder(dir)) {
            message = "cannot flush " + dir.string() + " to disk";
            return false;
        }
    }
    message = "backed up the database and " + std::to_string(copied) + " images to " + dest.string();
    return true;
}

}  // namespace tv::server
