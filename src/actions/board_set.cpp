#include "actions/board_set.hpp"

#include <algorithm>
#include <atomic>

#include "model/board_json.hpp"

namespace tv {

std::uint64_t BoardSet::next_revision() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

BoardSet::BoardSet(std::vector<Board> boards) {
    boards_.reserve(boards.size());
    for (Board& board : boards) boards_.push_back(std::make_shared<const Slot>(std::move(board)));
}

std::optional<std::size_t> BoardSet::index_of(std::string_view board_id) const {
    for (std::size_t i = 0; i < boards_.size(); ++i)
        if (boards_[i]->board.id == board_id) return i;
    return std::nullopt;
}

void BoardSet::push_back(Board board) {
    boards_.push_back(std::make_shared<const Slot>(std::move(board)));
}

void BoardSet::replace(std::size_t i, Board board) {
    boards_.at(i) = std::make_shared<const Slot>(std::move(board));
}

std::size_t BoardSet::erase_id(std::string_view board_id) {
    return std::erase_if(boards_, [&](const auto& board) { return board->board.id == board_id; });
}

const std::string& BoardSet::compact_json(std::size_t i) const {
    const Slot& slot = *boards_.at(i);
    std::call_once(slot.written, [&] { slot.compact = serialize_board(slot.board); });
    return slot.compact;
}

std::vector<Board> BoardSet::to_vector() const {
    std::vector<Board> boards;
    boards.reserve(boards_.size());
    for (const auto& board : boards_) boards.push_back(clone_board(board->board));
    return boards;
}

bool BoardSet::operator==(const BoardSet& other) const {
    return std::equal(boards_.begin(), boards_.end(), other.boards_.begin(), other.boards_.end(),
                      [](const auto& a, const auto& b) { return a == b || a->board == b->board; });
}

}  // namespace tv
