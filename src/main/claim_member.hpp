// Boards made on this computer name their user "You"; once somebody signs in,
// that member becomes the user's cloud member ("u" and the user id), so the
// assignments and comments carry over to the account.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/board.hpp"

namespace tv {

void claim_local_member(Board& board, std::int64_t user_id, std::string_view user_name);

}  // namespace tv
