// Reading the JSON arguments of the built-in commands. A failure has the same
// wording as for the program's own commands, so the page shows one style.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/result.hpp"

namespace tv::shell {

// The arguments as a JSON object; empty text counts as {}.
Result<nlohmann::json> parse_args(std::string_view command, std::string_view args_json);

// The member `name` of `args` as a string; "invalid args `{name}` for command
// `{command}`: ..." when it is missing or not a string.
Result<std::string> string_arg(const nlohmann::json& args, std::string_view command,
                               std::string_view name);

}  // namespace tv::shell
