/*
 * Reads one edit command from a parsed JSON value through the generic value reader.
 */
#include "actions/action_json.hpp"

#include <nlohmann/json.hpp>

#include "model/json/read.hpp"

namespace tv {

Result<Action> deserialize_action(const nlohmann::json& value) { return json::read_value<Action>(value); }

}  // namespace tv
