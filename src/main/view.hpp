// The snapshot the page gets: every command's answer and every pushed
// `tv-view`. Built under the lock, written as JSON after it is released; it
// shares the immutable boards with the state instead of copying them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/db.hpp"

namespace tv {

struct View {
    std::optional<User> user;
    BoardSet boards;
    BoardMetaMap meta;
    std::vector<Org> orgs;
    SyncStatus sync;
    std::uint32_t local_boards = 0;
    bool imported_local = false;
    std::int64_t invite_count = 0;
    std::int64_t notification_count = 0;
};

View build_view(const Db& db);
void serialize_view(const View& view, std::string& out);
std::string serialize_view(const View& view);

}  // namespace tv

namespace tv::json {

TV_JSON_RECORD(SyncStatus, "struct SyncStatus", required("state", &SyncStatus::state),
               optional("message", &SyncStatus::message));

}  // namespace tv::json
