// The card operations: every change to a card that automation rules react to
// goes through here, whether a user or a rule made it. Each operation writes the
// card's activity entry and returns the events the rule engine should see. None
// of them fails: an id that names nothing leaves the board as it was.
//
// Operations that take the board may reorder `cards` (move_card does): callers
// look a card up again by id afterwards instead of keeping a pointer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/board.hpp"
#include "model/result.hpp"

namespace tv {

// What an operation reports about its card: the kind, with the list, tag or
// member id (card_moved, tag_added, tag_removed, member_assigned) or the new
// priority (priority_changed).
struct CardEvent {
    EventKind kind = EventKind::CardCreated;
    std::string id;
    Priority priority = Priority::None;
    bool operator==(const CardEvent&) const = default;
};

using CardEvents = std::vector<CardEvent>;

// The most entries a card's activity log grows to.
inline constexpr std::size_t kActivityCap = 150;

void push_activity(Card& card, std::string text, bool automated);
void log_activity(Card& card, std::string text);

Card* find_card_mut(CardList& cards, std::string_view card_id);
Result<Card*> require_card(CardList& cards, std::string_view card_id);
Error make_card_not_found_error();

// The list's name, or "(deleted list)".
std::string lookup_list_name(const std::vector<List>& lists, std::string_view list_id);

// A new card with the board's next number; the caller places it and reports
// card_created itself.
Card create_card(Board& board, std::string_view list_id, std::string_view title);

CardEvents move_card(Board& board, std::string_view card_id, std::string_view list_id,
                     std::optional<std::string_view> before_id);
CardEvents set_card_complete(CardList& cards, std::string_view card_id, bool completed);
CardEvents set_card_priority(CardList& cards, std::string_view card_id,
                             Priority priority);
CardEvents set_card_due(CardList& cards, std::string_view card_id,
                        std::optional<std::string> due);
CardEvents set_card_kind(Board& board, std::string_view card_id,
                         std::optional<std::string_view> kind_id);
CardEvents add_tag_to_card(Board& board, std::string_view card_id, std::string_view tag_id);
CardEvents remove_tag_from_card(Board& board, std::string_view card_id, std::string_view tag_id);
CardEvents assign_member_to_card(Board& board, std::string_view card_id,
                                 std::string_view member_id);
CardEvents unassign_member_from_card(Board& board, std::string_view card_id,
                                     std::string_view member_id);

}  // namespace tv
