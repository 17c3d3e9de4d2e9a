// Shared set-up for the board action tests: a fixed cloud origin and short
// ways to apply an action to one board or to a set.
#pragma once

#include <optional>
#include <string>

#include "actions/apply.hpp"
#include "support/builders.hpp"
#include "support/fakes.hpp"

namespace tv::testing {

inline const ActionContext& test_context() {
    static const ActionContext context{"https://cloud.test"};
    return context;
}

inline Result<void> apply(Board& board, Action action) {
    return apply_to_board(board, std::move(action), test_context());
}

inline Result<void> apply(BoardSet& boards, std::optional<std::string_view> board_id,
                          Action action) {
    return apply_action(boards, board_id, std::move(action), test_context());
}

// The message of a failed result, or "" for success.
template <typename T>
std::string outcome(const Result<T>& result) {
    return result.ok() ? std::string() : result.message();
}

// make_board() with cards c1, c2 in "todo" and c3 in "doing".
inline Board board_with_cards() {
    Board b = make_board();
    b.cards = {make_card("c1", "todo"), make_card("c2", "todo"), make_card("c3", "doing")};
    b.next_number = 4;
    return b;
}

}  // namespace tv::testing
