// What the service's storage says when the system refuses it: what could not
// be done, the path, and the system's reason. The failures chosen (a folder
// wanted where a regular file is, a folder that is missing) happen to root
// as well.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "harness.hpp"
#include "server/api/admin_tools.hpp"
#include "server/storage/backup.hpp"
#include "server/storage/private_files.hpp"
#include "support/temp_dir.hpp"

namespace tv::server::testing {
namespace {

template <typename T>
std::string failure_of(const Result<T>& result) {
    return result.ok() ? "(succeeded)" : result.message();
}

TEST(ServerStorageErrors, EachFailureNamesItsPathAndTheSystemsReason) {
    tv::testing::TempDir dir;
    const auto file = dir.path / "file";  // where the cases want a folder
    ASSERT_TRUE(write_private_file(file, "x").ok());
    const auto under = file / "below";
    // A data folder with a database but no media folder, so no image lock.
    const auto bare = dir.path / "bare";
    ASSERT_TRUE(make_private_dir(bare).ok());
    ASSERT_TRUE(make_private_file(database_file(bare)).ok());
    const std::string not_dir = std::strerror(ENOTDIR);
    const struct {
        const char* what;
        std::function<std::string()> run;
        std::string message;
    } cases[] = {
        {"a folder", [&] { return failure_of(make_private_dir(under / "deeper")); },
         "cannot create " + under.string() + ": " + not_dir},
        {"a file", [&] { return failure_of(make_private_file(under)); },
         "cannot create " + under.string() + ": " + not_dir},
        {"a written file", [&] { return failure_of(write_private_file(under, "bytes")); },
         "cannot write " + under.string() + ": " + not_dir},
        {"a placed file", [&] { return failure_of(place_private_file(under, "bytes")); },
         "cannot write " + under.string() + ".part: " + not_dir},
        {"a folder's flush", [&] { return failure_of(sync_folder(file)); },
         "cannot flush " + file.string() + " to disk: " + not_dir},
        {"a backup's folder", [&] { return failure_of(backup_data(bare, under)); },
         "cannot create " + under.string() + ": " + not_dir},
        {"a backup's lock", [&] { return failure_of(backup_data(bare, dir.path / "copy")); },
         "cannot lock " + (bare / "media" / "backup.lock").string() + ": " + std::strerror(ENOENT)},
        {"the service's data folder",
         [&] {
             Config config;
             config.data_dir = under;
             return failure_of(Service::open(config));
         },
         "cannot create " + under.string() + ": " + not_dir},
    };
    for (const auto& c : cases) EXPECT_EQ(c.run(), c.message) << c.what;
}

}  // namespace
}  // namespace tv::server::testing
