#include "server/storage/backup.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "server/api/admin_tools.hpp"
#include "server/storage/private_files.hpp"
#include "server/storage/sqlite.hpp"

namespace tv::server {

namespace {

Error sqlite_failed(sqlite3* db, const std::string& what) {
    return make_error(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

Result<void> copy_database(const std::filesystem::path& from, const std::filesystem::path& to) {
    sql::prepare_library();
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(from.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    sql::ConnectionHandle source(raw);
    if (rc != SQLITE_OK) return sqlite_failed(raw, "cannot open " + from.string());
    sqlite3_busy_timeout(source.get(), 10000);
    TV_TRY(make_private_file(to));
    raw = nullptr;
    rc = sqlite3_open_v2(to.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    sql::ConnectionHandle target(raw);
    if (rc != SQLITE_OK) return sqlite_failed(raw, "cannot create " + to.string());
    sqlite3_backup* copy = sqlite3_backup_init(target.get(), "main", source.get(), "main");
    if (copy == nullptr) return sqlite_failed(target.get(), "cannot start the backup");
    // All pages in one step: one read transaction, one state of the database.
    do {
        rc = sqlite3_backup_step(copy, -1);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    sqlite3_backup_finish(copy);
    if (rc != SQLITE_DONE) return sqlite_failed(target.get(), "the backup failed");
    // The copy is one file, whatever mode the service's database runs in.
    if (sqlite3_exec(target.get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqlite_failed(target.get(), "cannot finish the backup");
    return success();
}

// The images the copied database refers to.
Result<std::vector<std::string>> referenced_images(const std::filesystem::path& db_file) {
    sql::prepare_library();
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(db_file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sql::ConnectionHandle db(raw);
    if (rc != SQLITE_OK) return sqlite_failed(raw, "cannot read the backup");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT background FROM boards WHERE background IS NOT NULL", -1, &stmt,
                           nullptr) != SQLITE_OK)
        return sqlite_failed(db.get(), "cannot read the backup");
    sql::StatementHandle owned(stmt);
    std::vector<std::string> names;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    if (rc != SQLITE_DONE) return sqlite_failed(db.get(), "cannot read the backup");
    return names;
}

std::filesystem::path lock_file(const std::filesystem::path& data_dir) { return data_dir / "media" / "backup.lock"; }

// The image lock's file, opened (made if missing).
UniqueFd open_lock_file(const std::filesystem::path& data_dir) {
    return UniqueFd(::open(lock_file(data_dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
}

// Takes the flock `how` on `fd`; false with errno set when it is not had.
bool take_lock(int fd, int how) {
    while (::flock(fd, how) != 0)
        if (errno != EINTR) return false;
    return true;
}

// The bytes of the image `name` of `data_dir`; nothing when it cannot be read.
std::optional<std::string> read_image(const std::filesystem::path& data_dir, const std::string& name) {
    std::ifstream in(data_dir / "media" / "bg" / name, std::ios::binary | std::ios::ate);
    const auto size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (!in || size < 0 || !in.seekg(0) || !in.read(bytes.data(), size)) return std::nullopt;
    return bytes;
}

// Copies the images `names` of `data_dir` into the backup's folder `media`:
// how many were copied. One that is missing is left out with a warning.
Result<std::size_t> copy_images(const std::filesystem::path& data_dir, const std::vector<std::string>& names,
                                const std::filesystem::path& media) {
    std::size_t copied = 0;
    for (const auto& name : names) {
        // Names come from the service's own rows: "<32 hex>.<ext>", never a path.
        if (name.find('/') != std::string::npos || name.starts_with(".")) continue;
        const auto bytes = read_image(data_dir, name);
        if (!bytes) {
            std::fprintf(stderr, "tavrello-cloud: the image %s that a board names is missing from %s; left out\n",
                         name.c_str(), data_dir.c_str());
            continue;
        }
        TV_TRY(write_private_file(media / name, *bytes));
        ++copied;
    }
    return copied;
}

}  // namespace

Result<ImageLock> ImageLock::exclusive(const std::filesystem::path& data_dir) {
    UniqueFd fd = open_lock_file(data_dir);
    if (!fd.valid() || !take_lock(fd.get(), LOCK_EX))
        return make_error("cannot lock " + lock_file(data_dir).string() + ": " + std::strerror(errno));
    return ImageLock(std::move(fd));
}

ImageLock ImageLock::try_shared(const std::filesystem::path& data_dir) {
    UniqueFd fd = open_lock_file(data_dir);
    if (fd.valid() && !take_lock(fd.get(), LOCK_SH | LOCK_NB)) fd.reset();
    return ImageLock(std::move(fd));
}

Result<std::string> backup_data(const std::filesystem::path& data_dir, const std::filesystem::path& dest,
                                const std::function<void()>& between) {
    std::error_code ec;
    const auto source = database_file(data_dir);
    if (!std::filesystem::exists(source, ec)) return make_error("no database in " + data_dir.string());
    if (std::filesystem::exists(dest, ec) && !std::filesystem::is_empty(dest, ec))
        return make_error(dest.string() + " is not empty: back up into a new folder");
    const auto media = dest / "media" / "bg";
    for (const auto& dir : {dest, dest / "media", media}) TV_TRY(make_private_dir(dir));
    // Held from before the copy of the database, so that no image its rows
    // name is removed before it is copied.
    const ImageLock images = TV_TRY(ImageLock::exclusive(data_dir));
    TV_TRY(copy_database(source, database_file(dest)));
    if (between) between();
    const auto names = TV_TRY(referenced_images(database_file(dest)));
    const std::size_t copied = TV_TRY(copy_images(data_dir, names, media));
    // The names of the copies are on disk too.
    for (const auto& dir : {media, dest}) TV_TRY(sync_folder(dir));
    return "backed up the database and " + std::to_string(copied) + " images to " + dest.string();
}

}  // namespace tv::server
