// Board creation: a new board with its card-number key and, on request, the
// sample content for a software team that a first board starts with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "actions/action.hpp"
#include "model/board.hpp"

namespace tv {

// The new board the action describes (appending it to a set is the caller's).
Board create_board(const action::CreateBoard& request);

// The card-number prefix for a board name: up to three letters or digits of a
// one-word name, or the first letter or digit of each of up to four words,
// upper-cased; "TV" when the name has none.
std::string derive_board_key(std::string_view name);

// Appends a tag with a new id and answers the id.
std::string push_named_item(std::vector<Tag>& tags, std::string_view name, std::string_view color);

// Appends a new card (next number, new id, "Card created") with the given
// description, tags and members, and answers its id.
std::string push_seed_card(Board& board, std::string_view list_id, std::string_view title,
                           std::string description, std::vector<std::string> tag_ids,
                           std::vector<std::string> member_ids);

// Adds the sample member, tags, lists, rules and cards to a new, empty board.
void add_sample_content(Board& board);

}  // namespace tv
