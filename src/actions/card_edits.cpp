// Edits of one card, its checklists and its comments. Changes that rules react
// to go through the card operations, which write the activity entries and
// report the events; the kinds that report events then run the board's rules
// once for the card.
#include <algorithm>
#include <utility>

#include "actions/kinds.hpp"
#include "engine/rule_engine.hpp"
#include "model/card_ops.hpp"
#include "model/ids.hpp"
#include "model/text.hpp"
#include "model/timestamp.hpp"

namespace tv::edits {
namespace {

void run_rules_for(Board& board, std::string_view card_id, CardEvents events) {
    if (!events.empty()) run_rules(board, card_id, std::move(events));
}

// The events of a card that has just joined `list_id`, as a new card or a copy.
CardEvents created_in(std::string list_id) {
    return {CardEvent{EventKind::CardCreated, {}, Priority::None},
            CardEvent{EventKind::CardMoved, std::move(list_id), Priority::None}};
}

bool contains(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
    if (text) return std::string_view(*text);
    return std::nullopt;
}

// Ids are drawn checklist by checklist: the checklist's, then its items' in order.
std::vector<Checklist> copy_checklists_with_new_ids(const std::vector<Checklist>& checklists) {
    std::vector<Checklist> copies;
    copies.reserve(checklists.size());
    for (const Checklist& source : checklists) {
        Checklist copy{generate_id(), source.title, {}};
        copy.items.reserve(source.items.size());
        for (const CheckItem& item : source.items)
            copy.items.push_back(CheckItem{generate_id(), item.text, false});
        copies.push_back(std::move(copy));
    }
    return copies;
}

}  // namespace

Result<void> apply_kind(Board& board, action::AddCard&& a) {
    const std::string title = trim_to_string(a.title);
    if (title.empty()) return make_error("title required");
    if (!find_by_id(board.lists, a.list_id)) return make_error("list not found");
    Card card = create_card(board, a.list_id, title);
    const std::string card_id = card.id;
    board.cards.push_back(std::move(card));
    run_rules_for(board, card_id, created_in(std::move(a.list_id)));
    return success();
}

Result<void> apply_kind(Board& board, action::SetTitle&& a) {
    std::string title = trim_to_string(a.title);
    if (title.empty()) return success();
    Card* card = TV_TRY(require_card(board.cards, a.card_id));
    card->title = std::move(title);
    return success();
}

Result<void> apply_kind(Board& board, action::SetDescription&& a) {
    Card* card = TV_TRY(require_card(board.cards, a.card_id));
    card->description = std::move(a.description);
    return success();
}

Result<void> apply_kind(Board& board, action::MoveCard&& a) {
    run_rules_for(board, a.card_id, move_card(board, a.card_id, a.list_id, as_view(a.before_id)));
    return success();
}

Result<void> apply_kind(Board& board, action::ToggleTag&& a) {
    Card* card = TV_TRY(require_card(board.cards, a.card_id));
    CardEvents events = contains(card->tag_ids, a.tag_id)
                            ? remove_tag_from_card(board, a.card_id, a.tag_id)
                            : add_tag_to_card(board, a.card_id, a.tag_id);
    run_rules_for(board, a.card_id, std::move(events));
    return success();
}

Result<void> apply_kind(Board& board, action::ToggleMember&& a) {
    Card* card = TV_TRY(require_card(board.cards, a.card_id));
    CardEvents events = contains(card->member_ids, a.member_id)
                            ? unassign_member_from_card(board, a.card_id, a.member_id)
                            : assign_member_to_card(board, a.card_id, a.member_id);
    run_rules_for(board, a.card_id, std::move(events));
    return success();
}

// The start date is stored as sent and reported to nobody; only a change of
// the due date is logged and can run rules.
Result<void> apply_kind(Board& board, action::SetDates&& a) {
    Card* card = TV_TRY(require_card(board.cards, a.card_id));
    card->start_date = std::move(a.start);
    run_rules_for(board, a.card_id, set_card_due(board.cards, a.card_id, std::move(a.due)));
    return success();
}

Result<void> apply_kind(Board& board, action::SetComplete&& a) {
    run_rules_for(board, a.card_id, set_card_complete(board.cards, a.card_id, a.done));
    return success();
}

Result<void> apply_kind(Board& board, action::SetPriority&& a) {
    run_rules_for(board, a.card_id, set_card_priority(board.cards, a.card_id, a.priority));
    return success();
}

Result<void> apply_kind(Board& board, action::SetKind&& a) {
    TV_TRY(require_card(board.cards, a.card_id));
    // A type change is logged but is no event: no trigger watches it.
    (void)set_card_kind(board, a.card_id, as_view(a.kind));
    return success();
}

Result<void> apply_kind(Board& board, action::ArchiveCard&& a) {
    Card* card = TV_TRY(require_card(board.cards, a.card_id));
    card->archived = true;
    log_activity(*card, "Archived");
    return success();
}

Result<void> apply_kind(Board& board, action::RestoreCard&& a) {
    Card* card = TV_TRY(require_card(board.cards, a.card_id));
    card->archived = false;
    log_activity(*card, "Restored from archive");
    return success();
}

Result<void> apply_kind(Board& board, action::DeleteCard&& a) {
    board.cards.erase_if([&](const Card& c) { return c.id == a.card_id; });
    return success();
}

// The copy is a fresh card placed right below its source: it takes the
// content but not the state (completion, archive, overdue mark) nor the
// discussion and history.
Result<void> apply_kind(Board& board, action::DuplicateCard&& a) {
    const std::size_t at = board.cards.index_of(a.card_id);
    if (at == board.cards.size()) return make_card_not_found_error();
    const Card* source = &std::as_const(board.cards)[at];

    Card copy = create_card(board, source->list_id, source->title + " (copy)");
    copy.description = source->description;
    copy.tag_ids = source->tag_ids;
    copy.member_ids = source->member_ids;
    copy.start_date = source->start_date;
    copy.due_date = source->due_date;
    copy.priority = source->priority;
    copy.kind = source->kind;
    copy.checklists = copy_checklists_with_new_ids(source->checklists);

    const std::string copy_id = copy.id;
    std::string list_id = copy.list_id;
    board.cards.insert(board.cards.cbegin() + static_cast<std::ptrdiff_t>(at) + 1, std::move(copy));
    run_rules_for(board, copy_id, created_in(std::move(list_id)));
    return success();
}

Result<void> apply_kind(Board& board, action::AddChecklist&& a) {
    Card* card = TV_TRY(require_card(board.cards, a.card_id));
    std::string title = trim_to_string(a.title);
    if (title.empty()) title = "Checklist";
    card->checklists.push_back(Checklist{generate_id(), std::move(title), {}});
    return success();
}

Result<void> apply_kind(Board& board, action::RenameChecklist&& a) {
    Card* card = TV_TRY(require_card(board.cards, a.card_id));
    std::string title = trim_to_string(a.title);
    Checklist* checklist = find_by_id(card->checklists, a.checklist_id);
    if (checklist && !title.empty()) checklist->title = std::move(title);
    return success();
}

Result<void> apply_kind(Board& board, action::DeleteChecklist&& a) {
    Card* card = TV_TRY(require_card(board.cards, a.card_id));
    std::erase_if(card->checklists, [&](const Checklist& c) { return c.id == a.checklist_id; });
    return success();
}

Result<void> apply_kind(Board& board, action::AddCheckItem&& a) {
    std::string text = trim_to_string(a.text);
    if (text.empty()) return success();
    Card* card = TV_TRY(require_card(board.cards, a.card_id));
    if (Checklist* checklist = find_by_id(card->checklists, a.checklist_id))
        checklist->items.push_back(CheckItem{generate_id(), std::move(text), false});
    return success();
}

Result<void> apply_kind(Board& board, action::EditCheckItem&& a) {
    std::string text = trim_to_string(a.text);
    if (text.empty()) return success();
    Card* card = TV_TRY(require_card(board.cards, a.card_id));
    if (Checklist* checklist = find_by_id(card->checklists, a.checklist_id))
        if (CheckItem* item = find_by_id(checklist->items, a.item_id)) item->text = std::move(text);
    return success();
}

// Sets the item to the state sent (not a flip). Only the tick that completes
// the checklist reports checklist_completed, so re-sending it reports nothing.
Result<void> apply_kind(Board& board, action::ToggleCheckItem&& a) {
    Card* card = find_card_mut(board.cards, a.card_id);
    if (!card) return success();
    Checklist* checklist = find_by_id(card->checklists, a.checklist_id);
    if (!checklist || checklist->items.empty()) return success();
    auto all_done = [&] {
        return std::all_of(checklist->items.begin(), checklist->items.end(),
                           [](const CheckItem& i) { return i.done; });
    };
    const bool was_complete = all_done();
    CheckItem* item = find_by_id(checklist->items, a.item_id);
    if (!item) return success();
    item->done = a.done;
    if (!was_complete && all_done())
        run_rules(board, a.card_id, {CardEvent{EventKind::ChecklistCompleted, {}, Priority::None}});
    return success();
}

Result<void> apply_kind(Board& board, action::DeleteCheckItem&& a) {
    Card* card = TV_TRY(require_card(board.cards, a.card_id));
    if (Checklist* checklist = find_by_id(card->checklists, a.checklist_id))
        std::erase_if(checklist->items, [&](const CheckItem& i) { return i.id == a.item_id; });
    return success();
}

// The author joins the board's members before the card is looked up, so a
// missing card leaves the new member behind: callers apply edits to a copy.
Result<void> apply_kind(Board& board, action::AddComment&& a) {
    std::string text = trim_to_string(a.text);
    if (text.empty()) return success();
    if (a.author_id && a.author_name) ensure_member(board, *a.author_id, *a.author_name);
    Card* card = TV_TRY(require_card(board.cards, a.card_id));
    card->comments.push_back(
        Comment{generate_id(), std::move(a.author_id), std::move(text), format_now_rfc3339()});
    return success();
}

Result<void> apply_kind(Board& board, action::DeleteComment&& a) {
    Card* card = TV_TRY(require_card(board.cards, a.card_id));
    std::erase_if(card->comments, [&](const Comment& c) { return c.id == a.comment_id; });
    return success();
}

}  // namespace tv::edits
