#include "engine/rule_engine.hpp"

#include <algorithm>
#include <utility>

#include "model/ids.hpp"
#include "model/timestamp.hpp"

namespace tv {
namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

bool contains(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// An absent filter matches every event of the kind.
bool filter_matches(const std::optional<std::string>& filter, const std::string& id) {
    return !filter || *filter == id;
}

bool condition_holds(const Condition& condition, const Card& card) {
    using namespace condition;
    return std::visit(
        Overloaded{
            [&](const HasTag& c) { return contains(card.tag_ids, c.tag_id); },
            [&](const NotHasTag& c) { return !contains(card.tag_ids, c.tag_id); },
            [&](const InList& c) { return card.list_id == c.list_id; },
            [&](const NotInList& c) { return card.list_id != c.list_id; },
            [&](const HasMember& c) { return contains(card.member_ids, c.member_id); },
            [&](const Unassigned&) { return card.member_ids.empty(); },
            [&](const HasDueDate&) { return card.due_date.has_value(); },
            [&](const NoDueDate&) { return !card.due_date.has_value(); },
            [&](const IsComplete&) { return card.completed; },
            [&](const NotComplete&) { return !card.completed; },
            [&](const PriorityIs& c) { return card.priority == c.priority; },
            [&](const KindIs& c) { return card.kind.has_value() && *card.kind == c.kind; },
        },
        condition);
}

// The first card of the target list, other than the moving card, that is not
// archived: a move "to the top" goes before it.
std::optional<std::string> top_of_list(const Board& board, std::string_view list_id,
                                       std::string_view card_id) {
    for (const Card& c : board.cards)
        if (c.list_id == list_id && !c.archived && c.id != card_id) return c.id;
    return std::nullopt;
}

// The due date `days` days from now, or nothing when it is not a timestamp.
std::optional<std::string> due_in_days(std::int64_t days) {
    std::int64_t seconds;
    if (__builtin_mul_overflow(days, std::int64_t{86'400}, &seconds)) return std::nullopt;
    auto due = add_seconds(to_instant(clock().now()), seconds);
    if (!due) return std::nullopt;
    return format_timestamp(*due);
}

CardEvents run_action(Board& board, std::string_view card_id, const RuleAction& action) {
    using namespace rule_action;
    auto& cards = board.cards;
    return std::visit(
        Overloaded{
            [&](const AddTag& a) { return add_tag_to_card(board, card_id, a.tag_id); },
            [&](const RemoveTag& a) { return remove_tag_from_card(board, card_id, a.tag_id); },
            [&](const MoveToList& a) {
                std::optional<std::string> before;
                if (a.position == Position::Top) before = top_of_list(board, a.list_id, card_id);
                return move_card(board, card_id, a.list_id,
                                 before ? std::optional<std::string_view>(*before) : std::nullopt);
            },
            [&](const AssignMember& a) { return assign_member_to_card(board, card_id, a.member_id); },
            [&](const UnassignMember& a) {
                return unassign_member_from_card(board, card_id, a.member_id);
            },
            [&](const UnassignAll&) {
                if (Card* card = find_card_mut(cards, card_id)) card->member_ids.clear();
                return CardEvents{};
            },
            [&](const MarkComplete&) { return set_card_complete(cards, card_id, true); },
            [&](const MarkIncomplete&) { return set_card_complete(cards, card_id, false); },
            [&](const SetPriority& a) { return set_card_priority(cards, card_id, a.priority); },
            [&](const SetKind& a) {
                return set_card_kind(board, card_id,
                                     a.kind ? std::optional<std::string_view>(*a.kind) : std::nullopt);
            },
            [&](const SetDueIn& a) {
                // A due date past the year 9999 cannot be written: leave it be.
                auto due = due_in_days(a.days);
                return due ? set_card_due(cards, card_id, std::move(due)) : CardEvents{};
            },
            [&](const ClearDue&) { return set_card_due(cards, card_id, std::nullopt); },
            [&](const CompleteChecklists&) {
                CardEvents events;
                Card* card = find_card_mut(cards, card_id);
                if (!card) return events;
                for (Checklist& list : card->checklists) {
                    bool had_open = false;
                    for (CheckItem& item : list.items) {
                        had_open |= !item.done;
                        item.done = true;
                    }
                    if (had_open) events.push_back(CardEvent{EventKind::ChecklistCompleted, {}, {}});
                }
                return events;
            },
            [&](const Archive&) {
                if (Card* card = find_card_mut(cards, card_id)) card->archived = true;
                return CardEvents{};
            },
            [&](const AddComment& a) {
                if (Card* card = find_card_mut(cards, card_id))
                    card->comments.push_back(
                        Comment{generate_id(), std::nullopt, a.text, format_now_rfc3339()});
                return CardEvents{};
            },
        },
        action);
}

}  // namespace

bool rule_matches(const Rule& rule, const CardEvent& event) {
    if (!rule.enabled || rule.trigger.index() != static_cast<std::size_t>(event.kind)) return false;
    using namespace trigger;
    return std::visit(
        Overloaded{
            [&](const CardMoved& t) { return filter_matches(t.list_id, event.id); },
            [&](const TagAdded& t) { return filter_matches(t.tag_id, event.id); },
            [&](const TagRemoved& t) { return filter_matches(t.tag_id, event.id); },
            [&](const MemberAssigned& t) { return filter_matches(t.member_id, event.id); },
            [&](const PriorityChanged& t) { return !t.priority || *t.priority == event.priority; },
            [&](const auto&) { return true; },
        },
        rule.trigger);
}

void run_rules(Board& board, std::string_view card_id, CardEvents events) {
    CascadeContext context;
    process_events(board, card_id, events, context);
}

void process_events(Board& board, std::string_view card_id, const CardEvents& events,
                    CascadeContext& context) {
    for (const CardEvent& event : events) {
        if (context.depth >= kCascadeDepthLimit) continue;

        // Every matching rule is chosen, as it stands now, before any of them runs.
        std::vector<Rule> matching;
        for (const Rule& rule : board.rules)
            if (rule_matches(rule, event)) matching.push_back(clone_rule(rule));

        for (const Rule& rule : matching) {
            // Read only: a card whose rule does not apply stays shared.
            const Card* card = find_by_id(std::as_const(board.cards), card_id);
            if (!card) break;
            const bool conditions_hold = std::all_of(
                rule.conditions.begin(), rule.conditions.end(),
                [&](const Condition& c) { return condition_holds(c, *card); });
            if (!conditions_hold) continue;
            if (!context.fired.emplace(rule.id, std::string(card_id)).second) continue;

            CardEvents caused;
            for (const RuleAction& action : rule.actions) {
                CardEvents more = run_action(board, card_id, action);
                caused.insert(caused.end(), std::make_move_iterator(more.begin()),
                              std::make_move_iterator(more.end()));
            }

            if (Rule* stored = find_by_id(board.rules, rule.id)) {
                stored->run_count += 1;  // wraps around, never an error
                stored->last_run = format_now_rfc3339();
            }
            if (Card* after = find_card_mut(board.cards, card_id))
                push_activity(*after, "Automation \u201c" + rule.name + "\u201d ran", true);

            context.depth += 1;
            process_events(board, card_id, caused, context);
            context.depth -= 1;
        }
    }
}

}  // namespace tv
