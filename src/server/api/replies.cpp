// The service's answers in JSON (replies.hpp).
#include "server/api/replies.hpp"

namespace tv::server {

// Optional fields are written as JSON null rather than omitted, so every key is always present.
// `owner_name` is given only for private boards.
json board_meta_json(const BoardRow& row) {
    json meta = json::object();
    meta["id"] = row.id;
    meta["name"] = row.name;
    meta["scope"] = row.org_id ? "org" : "private";
    meta["org_id"] = row.org_id ? json(*row.org_id) : json(nullptr);
    meta["org_name"] = row.org_name ? json(*row.org_name) : json(nullptr);
    meta["owner_name"] = !row.org_id && row.owner_name ? json(*row.owner_name) : json(nullptr);
    meta["role"] = role_text(row.role);
    meta["version"] = row.version;
    meta["updated_at"] = row.updated_at;
    meta["updated_by_name"] = row.updated_by_name ? json(*row.updated_by_name) : json(nullptr);
    return meta;
}

// Compact output (indent -1). Invalid UTF-8 is replaced instead of making dump throw.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

Reply json_reply(int status, const json& body) {
    Reply reply;
    reply.status = status;
    reply.body = json_text(body);
    return reply;
}

// Errors share one body shape: `error` holds the message and `code` the machine-readable code.
Reply error_reply(const ApiError& error) {
    return json_reply(error.status, json{{"error", error.message}, {"code", error.code}});
}

}  // namespace tv::server
