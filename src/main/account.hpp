// The records about the signed-in account and its cloud state: the user, the
// user's organisations, the cloud's facts about each board, the saved sign-in
// and the stored cloud state with its pending uploads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action_json.hpp"
#include "model/board_json.hpp"

namespace tv {

struct User {
    std::int64_t id = 0;
    std::string email;
    std::string name;
    bool is_admin = false;
    bool operator==(const User&) const = default;
};

struct Org {
    std::int64_t id = 0;
    std::string name;
    std::string role;
    std::int64_t member_count = 0;
    bool operator==(const Org&) const = default;
};

// The cloud's facts about one board.
struct BoardMeta {
    std::string id;
    std::string name;
    std::string scope;  // "private" or "org"
    std::optional<std::int64_t> org_id;
    std::optional<std::string> org_name;
    std::optional<std::string> owner_name;
    std::string role;  // "owner", "editor" or "viewer"
    // The cloud's version; 0 for a board not yet uploaded, -1 to force a
    // fresh download at the next refresh.
    std::int64_t version = 0;
    std::string updated_at;
    std::optional<std::string> updated_by_name;
    bool operator==(const BoardMeta&) const = default;
};

// Keyed by board id; the order of the keys carries no meaning.
using BoardMetaMap = std::map<std::string, BoardMeta>;

struct Session {
    std::string token;
    User user;
    bool imported_local = false;
    bool operator==(const Session&) const = default;
};

// The three requests of an upload.
enum class UploadKind : std::uint8_t { Delete, Create, Update };

template <>
struct ValueNames<UploadKind> {
    static constexpr std::array<std::string_view, 3> names{"delete", "create", "update"};
};

// One queued change as stored: an edit, or (no action) a run of the overdue
// sweep that changed the board.
struct StoredChange {
    std::optional<Action> action;
    bool operator==(const StoredChange&) const = default;
};

// An upload request that was sent (or was about to be) and whose outcome is
// not stored yet. A repeat carries the same key, so the cloud applies it at
// most once; `carried` is how many queued changes the first sending carried.
struct StoredUpload {
    std::string key;  // 32 lower-case hexadecimal digits, the Idempotency-Key
    UploadKind kind = UploadKind::Update;
    std::uint32_t carried = 0;
    std::int64_t base_version = 0;  // update only
    bool operator==(const StoredUpload&) const = default;
};

// The stored form of a pending upload. `create` holds the organisation of a
// board still to be created in one; null (or absent) means the board is not
// waiting to be created. A board waiting to be created with no organisation
// is written with `create` 0: organisation ids start at 1, so files written
// before this case was stored keep their meaning. `queued` and `sent` may be
// absent (files written before they were kept): nothing queued, nothing sent.
struct DirtyBoard {
    std::string id;
    std::optional<std::int64_t> create;
    bool delete_ = false;  // JSON member `delete`
    std::vector<StoredChange> queued;
    std::optional<StoredUpload> sent;
    bool operator==(const DirtyBoard&) const = default;
};

inline constexpr std::int64_t kCreateWithoutOrg = 0;

// The cloud state of one user as the cache file holds it.
struct Cache {
    std::int64_t user_id = 0;
    AppState state;
    BoardMetaMap meta;
    std::vector<Org> orgs;
    std::vector<DirtyBoard> dirty;
};

}  // namespace tv

namespace tv::json {

TV_JSON_RECORD(User, "struct User", required("id", &User::id), required("email", &User::email),
               required("name", &User::name), defaulted("is_admin", &User::is_admin));
TV_JSON_RECORD(Org, "struct Org", required("id", &Org::id), required("name", &Org::name),
               required("role", &Org::role), defaulted("member_count", &Org::member_count));
TV_JSON_RECORD(BoardMeta, "struct BoardMeta", required("id", &BoardMeta::id),
               required("name", &BoardMeta::name), required("scope", &BoardMeta::scope),
               optional("org_id", &BoardMeta::org_id), optional("org_name", &BoardMeta::org_name),
               optional("owner_name", &BoardMeta::owner_name), required("role", &BoardMeta::role),
               required("version", &BoardMeta::version), defaulted("updated_at", &BoardMeta::updated_at),
               optional("updated_by_name", &BoardMeta::updated_by_name));
TV_JSON_RECORD(Session, "struct Session", required("token", &Session::token),
               required("user", &Session::user), defaulted("imported_local", &Session::imported_local));
TV_JSON_RECORD(StoredChange, "struct StoredChange", optional("action", &StoredChange::action));
TV_JSON_RECORD(StoredUpload, "struct StoredUpload", required("key", &StoredUpload::key),
               required("kind", &StoredUpload::kind), required("carried", &StoredUpload::carried),
               defaulted("base_version", &StoredUpload::base_version));
TV_JSON_RECORD(DirtyBoard, "struct DirtyBoard", required("id", &DirtyBoard::id),
               optional("create", &DirtyBoard::create), required("delete", &DirtyBoard::delete_),
               defaulted("queued", &DirtyBoard::queued), defaulted("sent", &DirtyBoard::sent));
TV_JSON_RECORD(Cache, "struct Cache", required("user_id", &Cache::user_id), required("state", &Cache::state),
               required("meta", &Cache::meta), defaulted("orgs", &Cache::orgs),
               defaulted("dirty", &Cache::dirty));

}  // namespace tv::json
