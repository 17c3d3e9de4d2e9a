// The one place where the service checks that uploaded board data is a board
// the desktop program can read.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "model/result.hpp"

namespace tv::server {

// The board data to store: `data` with its `id` set to `id`, when it reads as
// a Board; the reader's message otherwise.
Result<nlohmann::json> validate_board_data(const nlohmann::json& data, std::string_view id);

}  // namespace tv::server
