#include "model/card_ops.hpp"

#include <algorithm>
#include <iterator>

#include "model/ids.hpp"
#include "model/text.hpp"
#include "model/timestamp.hpp"

namespace tv {
namespace {

std::string quoted(std::string_view text) {
    std::string out = "\u201c";
    out += text;
    out += "\u201d";
    return out;
}

std::string_view priority_word(Priority p) {
    switch (p) {
        case Priority::None: return "No priority";
        case Priority::Low: return "Low";
        case Priority::Medium: return "Medium";
        case Priority::High: return "High";
    }
    return "";
}

bool contains(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Removes every occurrence of `id`; true when there was one.
bool erase_all(std::vector<std::string>& ids, std::string_view id) {
    return std::erase(ids, id) > 0;
}

CardEvents one(EventKind kind, std::string id = {}, Priority priority = Priority::None) {
    return {CardEvent{kind, std::move(id), priority}};
}

}  // namespace

void push_activity(Card& card, std::string text, bool automated) {
    const std::size_t before = card.activity.size();
    card.activity.push_back(Activity{generate_id(), std::move(text), format_now_rfc3339(), automated});
    // A log read from a file may be longer than the cap; it loses one entry per
    // new one rather than being cut at once.
    if (before >= kActivityCap) card.activity.erase(card.activity.begin());
}

void log_activity(Card& card, std::string text) { push_activity(card, std::move(text), false); }

Card* find_card_mut(CardList& cards, std::string_view card_id) {
    return find_by_id(cards, card_id);
}

Error make_card_not_found_error() { return make_error("card not found"); }

Result<Card*> require_card(CardList& cards, std::string_view card_id) {
    if (Card* card = find_card_mut(cards, card_id)) return card;
    return make_card_not_found_error();
}

std::string lookup_list_name(const std::vector<List>& lists, std::string_view list_id) {
    if (const List* list = find_by_id(lists, list_id)) return list->name;
    return "(deleted list)";
}

Card create_card(Board& board, std::string_view list_id, std::string_view title) {
    Card card;
    card.number = board.next_number;
    board.next_number += 1;  // wraps at 2^32 by design of the unsigned counter
    card.id = generate_id();
    card.list_id = std::string(list_id);
    card.title = trim_to_string(title);
    card.created_at = format_now_rfc3339();
    log_activity(card, "Card created");
    return card;
}

CardEvents move_card(Board& board, std::string_view card_id, std::string_view list_id,
                     std::optional<std::string_view> before_id) {
    const List* target = find_by_id(board.lists, list_id);
    if (!target) return {};
    // Places are found by reading (no card is copied), then the one card
    // changes and moves.
    const CardList& cards = board.cards;
    const std::size_t from = cards.index_of(card_id);
    if (from == cards.size()) return {};

    // Positions among the other cards, as if the moving one were taken out.
    auto in_target = [&](const Card& c) { return c.list_id == list_id; };
    bool before_seen = false;
    std::optional<std::size_t> before;
    std::optional<std::size_t> after_last;  // just after the last card of the target list not archived
    for (std::size_t i = 0, at = 0; i < cards.size(); ++i) {
        if (i == from) continue;
        const Card& c = cards[i];
        if (before_id && !before_seen && c.id == *before_id) {
            before_seen = true;
            if (in_target(c)) before = at;
        }
        if (in_target(c) && !c.archived) after_last = at + 1;
        ++at;
    }
    // A `before` that is not in the target list counts as absent.
    const std::size_t to = before ? *before : after_last ? *after_last : cards.size() - 1;

    const bool changed_list = cards[from].list_id != list_id;
    if (changed_list) {
        Card& card = board.cards[from];
        log_activity(card, "Moved from " + quoted(lookup_list_name(board.lists, card.list_id)) + " to " +
                               quoted(target->name));
        card.list_id = std::string(list_id);
    }
    board.cards.move(from, to);

    if (!changed_list) return {};
    return one(EventKind::CardMoved, std::string(list_id));
}

CardEvents set_card_complete(CardList& cards, std::string_view card_id, bool completed) {
    Card* card = find_card_mut(cards, card_id);
    if (!card || card->completed == completed) return {};
    card->completed = completed;
    if (completed) {
        card->completed_at = format_now_rfc3339();
        log_activity(*card, "Marked complete");
        return one(EventKind::CardCompleted);
    }
    card->completed_at.reset();
    log_activity(*card, "Reopened");
    return one(EventKind::CardReopened);
}

CardEvents set_card_priority(CardList& cards, std::string_view card_id,
                             Priority priority) {
    Card* card = find_card_mut(cards, card_id);
    if (!card || card->priority == priority) return {};
    card->priority = priority;
    log_activity(*card, "Set priority to " + std::string(priority_word(priority)));
    return one(EventKind::PriorityChanged, {}, priority);
}

CardEvents set_card_due(CardList& cards, std::string_view card_id,
                        std::optional<std::string> due) {
    Card* card = find_card_mut(cards, card_id);
    if (!card || card->due_date == due) return {};
    card->overdue_fired = false;
    const bool set = due.has_value();
    card->due_date = std::move(due);
    if (set) {
        log_activity(*card, "Changed the due date");
        return one(EventKind::DueDateSet);
    }
    log_activity(*card, "Removed the due date");
    return {};
}

CardEvents set_card_kind(Board& board, std::string_view card_id,
                         std::optional<std::string_view> kind_id) {
    const KindDef* kind = nullptr;
    if (kind_id) {
        kind = find_by_id(board.kinds, *kind_id);
        if (!kind) return {};
    }
    Card* card = find_card_mut(board.cards, card_id);
    if (!card) return {};
    if (card->kind.has_value() == kind_id.has_value() && (!kind_id || *card->kind == *kind_id))
        return {};
    if (kind) {
        card->kind = std::string(*kind_id);
        log_activity(*card, "Set type to [" + kind->label + "]");
    } else {
        card->kind.reset();
        log_activity(*card, "Cleared the type");
    }
    return {};
}

CardEvents add_tag_to_card(Board& board, std::string_view card_id, std::string_view tag_id) {
    const Tag* tag = find_by_id(board.tags, tag_id);
    if (!tag) return {};
    Card* card = find_card_mut(board.cards, card_id);
    if (!card || contains(card->tag_ids, tag_id)) return {};
    card->tag_ids.emplace_back(tag_id);
    log_activity(*card, "Added tag " + quoted(tag->name));
    return one(EventKind::TagAdded, std::string(tag_id));
}

CardEvents remove_tag_from_card(Board& board, std::string_view card_id, std::string_view tag_id) {
    const Tag* tag = find_by_id(board.tags, tag_id);
    Card* card = find_card_mut(board.cards, card_id);
    if (!card || !erase_all(card->tag_ids, tag_id)) return {};
    log_activity(*card, "Removed tag " + quoted(tag ? std::string_view(tag->name) : ""));
    return one(EventKind::TagRemoved, std::string(tag_id));
}

CardEvents assign_member_to_card(Board& board, std::string_view card_id,
                                 std::string_view member_id) {
    const Member* member = find_by_id(board.members, member_id);
    if (!member) return {};
    Card* card = find_card_mut(board.cards, card_id);
    if (!card || contains(card->member_ids, member_id)) return {};
    card->member_ids.emplace_back(member_id);
    log_activity(*card, "Assigned " + member->name);
    return one(EventKind::MemberAssigned, std::string(member_id));
}

CardEvents unassign_member_from_card(Board& board, std::string_view card_id,
                                     std::string_view member_id) {
    const Member* member = find_by_id(board.members, member_id);
    Card* card = find_card_mut(board.cards, card_id);
    if (!card || !erase_all(card->member_ids, member_id)) return {};
    log_activity(*card, "Unassigned " + (member ? member->name : std::string()));
    return {};
}

}  // namespace tv
