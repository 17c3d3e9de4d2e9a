// Applying one edit command: to a board (every kind but create_board and
// delete_board) or to the set of boards. Failures are the user-facing messages
// of the kinds; success means the whole action was applied.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "actions/action.hpp"
#include "actions/board_set.hpp"
#include "model/board.hpp"
#include "model/result.hpp"

namespace tv {

// The program-wide settings an edit needs, read once at start-up.
struct ActionContext {
    // Origin of the cloud service; background images must lie under it.
    std::string cloud_origin;
};

// Applies the action to the board in place. Every kind checks before it
// changes anything, except add_comment, which may add its author as a member
// and then fail with "card not found". create_board and delete_board are
// programming errors here (std::logic_error).
Result<void> apply_to_board(Board& board, Action action, const ActionContext& context);

// Applies the action to the set: create_board appends a new board (the board id
// is ignored), delete_board removes every board with the id, every other kind
// edits the first board with the id. On failure the set is as it was. Callers
// that keep the set only on success copy it first; the copy is cheap (see
// BoardSet):
//     BoardSet next = boards;
//     auto result = apply_action(next, board_id, clone_action(action), context);
//     if (result) boards = std::move(next);
Result<void> apply_action(BoardSet& boards, std::optional<std::string_view> board_id,
                          Action action, const ActionContext& context);

}  // namespace tv
