// Small builders for boards in tests: a board with named lists, tags, members
// and cards whose ids are readable ("todo", "c1") rather than random.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "model/board.hpp"

namespace tv::testing {

inline Card make_card(std::string id, std::string list_id, bool archived = false) {
    Card c;
    c.id = std::move(id);
    c.list_id = std::move(list_id);
    c.title = c.id;
    c.archived = archived;
    c.created_at = "2024-01-01T00:00:00.000Z";
    return c;
}

// A board with lists "todo" (To Do), "doing" (Doing) and "done" (Done), tags
// "bug" and "ui", and members "m1" (Ann) and "m2" (Bo).
inline Board make_board(std::string id = "b1") {
    Board b;
    b.id = std::move(id);
    b.name = "Board";
    b.key = "BRD";
    b.color = "#6366f1";
    b.lists = {List{"todo", "To Do", false, {}, {}}, List{"doing", "Doing", false, {}, {}},
               List{"done", "Done", false, {}, {}}};
    b.tags = {Tag{"bug", "Bug", "#ef4444"}, Tag{"ui", "UI", "#3b82f6"}};
    b.members = {Member{"m1", "Ann", "#6e8bff"}, Member{"m2", "Bo", "#3ecf8e"}};
    b.kinds = make_default_kinds();
    b.next_number = 1;
    return b;
}

// The ids of the board's cards in stored order.
inline std::vector<std::string> card_order(const Board& b) {
    std::vector<std::string> ids;
    for (const Card& c : b.cards) ids.push_back(c.id);
    return ids;
}

// The texts of a card's activity log, oldest first.
inline std::vector<std::string> activity_texts(const Card& c) {
    std::vector<std::string> texts;
    for (const Activity& a : c.activity) texts.push_back(a.text);
    return texts;
}

}  // namespace tv::testing
