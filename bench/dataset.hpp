// The data set the benchmarks share: 20 sample boards (lists, tags, rules)
// with 5,000 generated cards in all, each with 10-40 activity entries,
// comments and checklists; the same every run.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "actions/apply.hpp"
#include "actions/create_board.hpp"
#include "model/card_ops.hpp"
#include "model/ids.hpp"

namespace bench {

constexpr int kBoards = 20;
constexpr int kCardsPerBoard = 250;

inline std::string words(std::mt19937& rng, int min_words, int max_words) {
    static const char* const kWords[] = {"fix",    "crash", "when",  "saving", "board",
                                         "update", "list",  "card",  "render", "slow",
                                         "the",    "login", "flow",  "page",   "sync",
                                         "offline", "cache", "retry", "theme",  "dark"};
    std::uniform_int_distribution<int> count(min_words, max_words);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    std::string text;
    for (int i = count(rng); i > 0; --i) {
        if (!text.empty()) text += ' ';
        text += kWords[pick(rng)];
    }
    return text;
}

inline tv::Card make_card(tv::Board& board, std::mt19937& rng, const std::string& list_id) {
    tv::Card card = tv::create_card(board, list_id, words(rng, 3, 8));
    card.description = words(rng, 20, 80);
    card.tag_ids = {board.tags[rng() % board.tags.size()].id};
    card.member_ids = {board.members[0].id};
    card.due_date = "2030-01-01T00:00:00.000Z";
    card.activity.clear();
    const int activity = std::uniform_int_distribution<int>(10, 40)(rng);
    for (int i = 0; i < activity; ++i)
        card.activity.push_back(tv::Activity{tv::generate_id(), "Moved from \u201cTo do\u201d to \u201cIn progress\u201d",
                                             "2024-05-01T09:30:00.000Z", i % 5 == 0});
    const int comments = std::uniform_int_distribution<int>(0, 4)(rng);
    for (int i = 0; i < comments; ++i)
        card.comments.push_back(tv::Comment{tv::generate_id(), board.members[0].id, words(rng, 5, 30),
                                            "2024-05-01T09:30:00.000Z"});
    const int checklists = std::uniform_int_distribution<int>(0, 2)(rng);
    for (int i = 0; i < checklists; ++i) {
        tv::Checklist checklist{tv::generate_id(), words(rng, 1, 3), {}};
        for (int j = std::uniform_int_distribution<int>(2, 6)(rng); j > 0; --j)
            checklist.items.push_back(tv::CheckItem{tv::generate_id(), words(rng, 2, 6), rng() % 2 == 0});
        card.checklists.push_back(std::move(checklist));
    }
    return card;
}

// The sample boards (lists, tags, rules) filled with generated cards:
// `boards` boards of `cards_per_board` cards each.
inline std::vector<tv::Board> make_data_set(int board_count = kBoards, int cards_per_board = kCardsPerBoard) {
    std::mt19937 rng(42);
    std::vector<tv::Board> boards;
    for (int b = 0; b < board_count; ++b) {
        tv::Board board = tv::create_board(tv::action::CreateBoard{"Board " + std::to_string(b), true, {}});
        board.cards.clear();
        board.next_number = 1;
        for (int c = 0; c < cards_per_board; ++c) {
            const auto& list = board.lists[static_cast<std::size_t>(c) % 4];  // all but Done
            board.cards.push_back(make_card(board, rng, list.id));
        }
        boards.push_back(std::move(board));
    }
    return boards;
}

// A card in the middle of the middle board, moved to Done: the sample rules
// complete it and tag it.
inline tv::action::MoveCard move_to_done(const tv::Board& board) {
    return tv::action::MoveCard{board.cards[kCardsPerBoard / 2].id, board.lists[4].id, {}};
}

}  // namespace bench
