// Cost of one edit as the command handler makes it: copy the set of boards,
// apply one move_card (with the rules it sets off) to the copy, keep the copy.
// The data set is 20 boards with 5,000 cards in all, each card with 10-40
// activity entries, comments and checklists. The deep-copy variant shows what
// the shared, copy-on-write set of boards saves.
#include <benchmark/benchmark.h>

#include "dataset.hpp"

namespace {

using namespace bench;

struct Edit {
    std::string board_id;
    tv::Action action;
};

Edit make_edit(const std::vector<tv::Board>& boards) {
    const tv::Board& board = boards[kBoards / 2];
    return {board.id, move_to_done(board)};
}

const tv::ActionContext kContext{"http://127.0.0.1:8787"};

void BM_CopyAndApplyMoveCard(benchmark::State& state) {
    const tv::BoardSet boards(make_data_set());
    const Edit edit = make_edit(boards.to_vector());
    for (auto _ : state) {
        tv::BoardSet next = boards;
        auto result = tv::apply_action(next, edit.board_id, tv::clone_action(edit.action), kContext);
        if (!result) state.SkipWithError(result.message().c_str());
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(BM_CopyAndApplyMoveCard)->Unit(benchmark::kMicrosecond);

// The same edit on a deep copy of every board, as a plain vector of boards would need.
void BM_DeepCopyAndApplyMoveCard(benchmark::State& state) {
    const std::vector<tv::Board> boards = make_data_set();
    const Edit edit = make_edit(boards);
    for (auto _ : state) {
        std::vector<tv::Board> next = tv::clone_boards(boards);
        auto result = tv::apply_to_board(next[kBoards / 2], tv::clone_action(edit.action), kContext);
        if (!result) state.SkipWithError(result.message().c_str());
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(BM_DeepCopyAndApplyMoveCard)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
