// The set of boards that edits apply to. Every edit is applied to a copy of the
// whole set and the copy is kept only on success, so copying must be cheap:
// boards are held as shared, immutable values, a copy of the set shares all of
// them, and an edit replaces only the board it changed with a new value. A board
// is never changed in place once it is in a set, so no copy can see another's
// edit. Because a value never changes, its compact JSON text is kept beside it
// once written: a View or a journal record re-serializes only the boards an
// edit replaced and copies the text of the rest.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "model/board.hpp"

namespace tv {

class BoardSet {
    // One board value, its revision and, once asked for, its compact JSON text.
    struct Slot {
        explicit Slot(Board b) : board(std::move(b)), revision(next_revision()) {}
        const Board board;
        const std::uint64_t revision;
        mutable std::once_flag written;
        mutable std::string compact;
    };
    using Slots = std::vector<std::shared_ptr<const Slot>>;

public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Board;
        using difference_type = std::ptrdiff_t;
        using pointer = const Board*;
        using reference = const Board&;

        const_iterator() = default;
        explicit const_iterator(Slots::const_iterator it) : it_(it) {}
        reference operator*() const { return (*it_)->board; }
        pointer operator->() const { return &(*it_)->board; }
        const_iterator& operator++() {
            ++it_;
            return *this;
        }
        const_iterator operator++(int) {
            auto old = *this;
            ++it_;
            return old;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        Slots::const_iterator it_;
    };

    BoardSet() = default;
    explicit BoardSet(std::vector<Board> boards);

    std::size_t size() const { return boards_.size(); }
    bool empty() const { return boards_.empty(); }
    const Board& operator[](std::size_t i) const { return boards_[i]->board; }
    // Board `i` as compact JSON, written at the first call for this value and
    // kept while any set holds it. Safe to call from several threads.
    const std::string& compact_json(std::size_t i) const;
    const_iterator begin() const { return const_iterator(boards_.begin()); }
    const_iterator end() const { return const_iterator(boards_.end()); }

    // Board `i`'s revision: a number no other board value of this process
    // had, so two sets hold the same value exactly when the revisions match.
    std::uint64_t revision(std::size_t i) const { return boards_[i]->revision; }

    // The position of the first board with this id.
    std::optional<std::size_t> index_of(std::string_view board_id) const;

    void push_back(Board board);
    // Puts `board` in place of the board at `i`; other copies of the set keep theirs.
    void replace(std::size_t i, Board board);
    // Removes every board with this id; answers how many went.
    std::size_t erase_id(std::string_view board_id);

    // Reorders the boards by `less`, keeping equal ones in their order; the
    // boards themselves stay shared.
    template <typename Less>
    void stable_sort(Less less) {
        std::stable_sort(boards_.begin(), boards_.end(),
                         [&](const auto& a, const auto& b) { return less(a->board, b->board); });
    }

    // Deep copies of the boards, in order.
    std::vector<Board> to_vector() const;

    // Equal when the boards are equal in order, field by field.
    bool operator==(const BoardSet& other) const;

    // Whether both sets hold the very same value for board `i` (unchanged
    // since one was copied from the other).
    bool shares(const BoardSet& other, std::size_t i) const { return shares(i, other, i); }
    // The same for board `i` here and board `j` of `other`.
    bool shares(std::size_t i, const BoardSet& other, std::size_t j) const {
        return boards_[i] == other.boards_[j];
    }

private:
    static std::uint64_t next_revision();

    Slots boards_;
};

}  // namespace tv
