// The overdue sweep: the one place a due date is interpreted. It marks every
// card whose due date has passed and runs that card's card_overdue rules once
// per due date (the mark is cleared whenever the due date changes).
#pragma once

#include <string>
#include <vector>

#include "model/board.hpp"
#include "model/timestamp.hpp"

namespace tv {

// Sweeps the boards in place; answers the ids of the boards in which a card
// was marked, in board order, each once.
std::vector<std::string> sweep_overdue(std::vector<Board>& boards);

// Sweeps one board; true when a card was marked.
bool sweep_board(Board& board, Instant now);

}  // namespace tv
