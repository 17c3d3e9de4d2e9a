#include "actions/board_set.hpp"

#include <algorithm>

namespace tv {

BoardSet::BoardSet(std::vector<Board> boards) {
    boards_.reserve(boards.size());
    for (Board& board : boards) boards_.push_back(std::make_shared<const Board>(std::move(board)));
}

std::optional<std::size_t> BoardSet::index_of(std::string_view board_id) const {
    for (std::size_t i = 0; i < boards_.size(); ++i)
        if (boards_[i]->id == board_id) return i;
    return std::nullopt;
}

void BoardSet::push_back(Board board) {
    boards_.push_back(std::make_shared<const Board>(std::move(board)));
}

void BoardSet::replace(std::size_t i, Board board) {
    boards_.at(i) = std::make_shared<const Board>(std::move(board));
}

std::size_t BoardSet::erase_id(std::string_view board_id) {
    return std::erase_if(boards_, [&](const auto& board) { return board->id == board_id; });
}

std::vector<Board> BoardSet::to_vector() const {
    std::vector<Board> boards;
    boards.reserve(boards_.size());
    for (const auto& board : boards_) boards.push_back(clone_board(*board));
    return boards;
}

bool BoardSet::operator==(const BoardSet& other) const {
    return std::equal(boards_.begin(), boards_.end(), other.boards_.begin(), other.boards_.end(),
                      [](const auto& a, const auto& b) { return a == b || *a == *b; });
}

}  // namespace tv
