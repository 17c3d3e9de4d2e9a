// The two entries of the board actions: one board, and the set of boards.
#include "actions/apply.hpp"

#include <stdexcept>
#include <type_traits>

#include "actions/create_board.hpp"
#include "actions/kinds.hpp"

namespace tv {

Result<void> apply_to_board(Board& board, Action action, const ActionContext& context) {
    return std::visit(
        [&](auto&& kind) -> Result<void> {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, action::CreateBoard> ||
                          std::is_same_v<Kind, action::DeleteBoard>) {
                throw std::logic_error(std::string(Kind::tag) +
                                       " works on the set of boards, not on one board");
            } else if constexpr (std::is_same_v<Kind, action::SetBoardBackground>) {
                return edits::apply_kind(board, std::move(kind), context);
            } else {
                return edits::apply_kind(board, std::move(kind));
            }
        },
        std::move(action));
}

// The edited board is worked on as a copy and put into the set only on
// success, so a failure leaves the set exactly as it was, and the boards that
// the action does not touch stay shared with every other copy of the set.
Result<void> apply_action(BoardSet& boards, std::optional<std::string_view> board_id,
                          Action action, const ActionContext& context) {
    if (const auto* create = std::get_if<action::CreateBoard>(&action)) {
        boards.push_back(create_board(*create));
        return success();
    }
    if (!board_id) return make_error("board id required");
    if (std::holds_alternative<action::DeleteBoard>(action)) {
        boards.erase_id(*board_id);
        return success();
    }
    const auto index = boards.index_of(*board_id);
    if (!index) return make_error("board not found");
    Board working = clone_board(boards[*index]);
    auto result = apply_to_board(working, std::move(action), context);
    if (result) boards.replace(*index, std::move(working));
    return result;
}

}  // namespace tv
