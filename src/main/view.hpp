// The snapshot the page gets: every command's answer and every pushed
// `tv-view`. Built under the lock, written as JSON after it is released; it
// shares the immutable boards with the state instead of copying them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "main/db.hpp"
#include "model/json/schema.hpp"

namespace tv {

// The cloud's facts about one board as the View gives them: BoardMeta but
// its name. The page shows and edits the name the board itself carries
// (Board::name); a name set by a collaborator may be megabytes, and a View
// repeating it would carry it twice in every View written whole.
struct BoardFacts {
    std::string id;
    std::string scope;
    std::optional<std::int64_t> org_id;
    std::optional<std::string> org_name;
    std::optional<std::string> owner_name;
    std::string role;
    std::int64_t version = 0;
    std::string updated_at;
    std::optional<std::string> updated_by_name;
    bool operator==(const BoardFacts&) const = default;
};

// Keyed by board id, as BoardMetaMap.
using BoardFactsMap = std::map<std::string, BoardFacts>;

BoardFacts facts_of(const BoardMeta& meta);

struct View {
    std::optional<User> user;
    BoardSet boards;
    BoardFactsMap meta;
    std::vector<Org> orgs;
    SyncStatus sync;
    // Files of local changes that could not be read or applied, kept aside:
    // each with what it held, until the user dismisses the notice.
    std::vector<SetAsideFile> set_aside;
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

TV_JSON_RECORD(BoardFacts, "struct BoardFacts", required("id", &BoardFacts::id),
               required("scope", &BoardFacts::scope), optional("org_id", &BoardFacts::org_id),
               optional("org_name", &BoardFacts::org_name), optional("owner_name", &BoardFacts::owner_name),
               required("role", &BoardFacts::role), required("version", &BoardFacts::version),
               defaulted("updated_at", &BoardFacts::updated_at),
               optional("updated_by_name", &BoardFacts::updated_by_name));
TV_JSON_RECORD(SyncStatus, "struct SyncStatus", required("state", &SyncStatus::state),
               optional("message", &SyncStatus::message));

// The View's members as the page gets them, in order, declared once:
// serialize_view writes them all, the view channel (view_channel.hpp) those
// that changed, the boards as the member "state" ({"boards": [...]}); the
// page's list of them (VIEW_MEMBERS, web/src/types.ts) must be the same
// (tests/main/view_channel_test.cpp compares the two).
TV_JSON_RECORD(View, "struct View", optional("user", &View::user), required("state", &View::boards),
               required("meta", &View::meta), required("orgs", &View::orgs), required("sync", &View::sync),
               required("set_aside", &View::set_aside), required("local_boards", &View::local_boards), required("imported_local", &View::imported_local),
               required("invite_count", &View::invite_count),
               required("notification_count", &View::notification_count));

}  // namespace tv::json

namespace tv {

// Calls `f(name, value)` for each member of `view` in order, the boards
// (`state`) included.
template <typename F>
void for_each_view_member(const View& view, F&& f) {
    std::apply([&](const auto&... field) { (f(field.name, view.*(field.member)), ...); }, json::Record<View>::fields);
}

}  // namespace tv
