// The service's answers in JSON: a body with a status, an error as the
// client reads it, and a board's facts as every answer about a board gives
// them. The route table and the handlers both answer with these.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "server/api/call.hpp"
#include "server/outcome.hpp"
#include "server/service.hpp"

namespace tv::server {

using nlohmann::json;

// `value` as compact JSON text, any text that is not UTF-8 replaced.
std::string json_text(const json& value);
Reply json_reply(int status, const json& body);
Reply error_reply(const ApiError& error);
// A board's facts as the caller sees them (BoardMeta, docs/cloud-api.md).
json board_meta_json(const BoardRow& row);

}  // namespace tv::server
