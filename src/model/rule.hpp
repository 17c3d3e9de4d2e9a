// Automation rule records: a trigger, conditions and actions, each kind a small
// struct with its JSON tag, gathered in a variant whose alternative order is the
// kind's index (the positional JSON form and event matching rely on it). The
// records live beside the board they are stored in; the engine that runs them
// is in src/engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/values.hpp"

namespace tv {

// Gives each kind a static `tag`, which is written as its JSON "type" value. It also gives a
// defaulted ==, which lets the variants and Rule's own defaulted == compare kinds.
#define TV_KIND(Name, json_tag)                           \
    static constexpr std::string_view tag = json_tag;     \
    bool operator==(const Name&) const = default

namespace trigger {
struct CardCreated { TV_KIND(CardCreated, "card_created"); };
struct CardCompleted { TV_KIND(CardCompleted, "card_completed"); };
struct CardReopened { TV_KIND(CardReopened, "card_reopened"); };
// The payload is optional. rule_json.hpp declares it defaulted, so a missing "list_id" reads as an
// empty optional.
struct CardMoved { std::optional<std::string> list_id; TV_KIND(CardMoved, "card_moved"); };
struct TagAdded { std::optional<std::string> tag_id; TV_KIND(TagAdded, "tag_added"); };
struct TagRemoved { std::optional<std::string> tag_id; TV_KIND(TagRemoved, "tag_removed"); };
struct MemberAssigned {
    std::optional<std::string> member_id;
    TV_KIND(MemberAssigned, "member_assigned");
};
// An optional Priority, which the JSON form writes by its value name or as null when absent.
struct PriorityChanged {
    std::optional<Priority> priority;
    TV_KIND(PriorityChanged, "priority_changed");
};
struct DueDateSet { TV_KIND(DueDateSet, "due_date_set"); };
struct ChecklistCompleted { TV_KIND(ChecklistCompleted, "checklist_completed"); };
struct CardOverdue { TV_KIND(CardOverdue, "card_overdue"); };
}  // namespace trigger

using Trigger = std::variant<trigger::CardCreated, trigger::CardCompleted, trigger::CardReopened,
                             trigger::CardMoved, trigger::TagAdded, trigger::TagRemoved,
                             trigger::MemberAssigned, trigger::PriorityChanged,
                             trigger::DueDateSet, trigger::ChecklistCompleted,
                             trigger::CardOverdue>;

// What happened to a card; the same kinds, in the same order, as Trigger.
enum class EventKind : std::uint8_t {
    // The position here must equal the index of the same kind in Trigger. For example, CardMoved
    // is 3, and Trigger's alternative 3 is trigger::CardMoved.
    CardCreated,
    CardCompleted,
    CardReopened,
    CardMoved,
    TagAdded,
    TagRemoved,
    MemberAssigned,
    PriorityChanged,
    DueDateSet,
    ChecklistCompleted,
    CardOverdue,
};
// This checks only the count: CardOverdue is 10, so 10 + 1 must equal Trigger's 11 alternatives.
// Swapping two kinds in one list but not the other still compiles.
static_assert(std::variant_size_v<Trigger> == static_cast<std::size_t>(EventKind::CardOverdue) + 1);

namespace condition {
// Condition payloads are plain strings, and rule_json.hpp declares each one required, so a missing
// member is a read error.
struct HasTag { std::string tag_id; TV_KIND(HasTag, "has_tag"); };
struct NotHasTag { std::string tag_id; TV_KIND(NotHasTag, "not_has_tag"); };
struct InList { std::string list_id; TV_KIND(InList, "in_list"); };
struct NotInList { std::string list_id; TV_KIND(NotInList, "not_in_list"); };
struct HasMember { std::string member_id; TV_KIND(HasMember, "has_member"); };
struct Unassigned { TV_KIND(Unassigned, "unassigned"); };
struct HasDueDate { TV_KIND(HasDueDate, "has_due_date"); };
struct NoDueDate { TV_KIND(NoDueDate, "no_due_date"); };
struct IsComplete { TV_KIND(IsComplete, "is_complete"); };
struct NotComplete { TV_KIND(NotComplete, "not_complete"); };
// Defaults to Priority::None, which a default-constructed condition carries until a value is read
// into it.
struct PriorityIs { Priority priority = Priority::None; TV_KIND(PriorityIs, "priority_is"); };
struct KindIs { std::string kind; TV_KIND(KindIs, "kind_is"); };
}  // namespace condition

using Condition =
    std::variant<condition::HasTag, condition::NotHasTag, condition::InList, condition::NotInList,
                 condition::HasMember, condition::Unassigned, condition::HasDueDate,
                 condition::NoDueDate, condition::IsComplete, condition::NotComplete,
                 condition::PriorityIs, condition::KindIs>;

namespace rule_action {
struct AddTag { std::string tag_id; TV_KIND(AddTag, "add_tag"); };
struct RemoveTag { std::string tag_id; TV_KIND(RemoveTag, "remove_tag"); };
// The target list is required. The placement defaults to Position::Bottom when the struct is built
// in code, but its JSON declaration marks "position" required.
struct MoveToList {
    std::string list_id;
    Position position = Position::Bottom;
    TV_KIND(MoveToList, "move_to_list");
};
struct AssignMember { std::string member_id; TV_KIND(AssignMember, "assign_member"); };
struct UnassignMember { std::string member_id; TV_KIND(UnassignMember, "unassign_member"); };
struct UnassignAll { TV_KIND(UnassignAll, "unassign_all"); };
struct MarkComplete { TV_KIND(MarkComplete, "mark_complete"); };
struct MarkIncomplete { TV_KIND(MarkIncomplete, "mark_incomplete"); };
struct SetPriority { Priority priority = Priority::None; TV_KIND(SetPriority, "set_priority"); };
// This is the only action payload declared optional in JSON. Here an empty optional is a valid
// value and is written as null.
struct SetKind { std::optional<std::string> kind; TV_KIND(SetKind, "set_kind"); };
// The day count is a signed 64-bit value that defaults to 0. Nothing in this record limits its
// sign or size.
struct SetDueIn { std::int64_t days = 0; TV_KIND(SetDueIn, "set_due_in"); };
struct ClearDue { TV_KIND(ClearDue, "clear_due"); };
struct CompleteChecklists { TV_KIND(CompleteChecklists, "complete_checklists"); };
struct Archive { TV_KIND(Archive, "archive"); };
struct AddComment { std::string text; TV_KIND(AddComment, "add_comment"); };
}  // namespace rule_action

using RuleAction =
    std::variant<rule_action::AddTag, rule_action::RemoveTag, rule_action::MoveToList,
                 rule_action::AssignMember, rule_action::UnassignMember, rule_action::UnassignAll,
                 rule_action::MarkComplete, rule_action::MarkIncomplete, rule_action::SetPriority,
                 rule_action::SetKind, rule_action::SetDueIn, rule_action::ClearDue,
                 rule_action::CompleteChecklists, rule_action::Archive, rule_action::AddComment>;

#undef TV_KIND

// A Rule is stored as a plain value. Its defaulted == compares every member, including run_count
// and last_run, so two rules that differ only in run history compare unequal.
struct Rule {
    std::string id;
    std::string name;
    // Defaults to true, and the JSON declaration marks it defaulted, so a rule read without
    // "enabled" is on.
    bool enabled = true;
    // A default-constructed Trigger holds its first alternative, trigger::CardCreated.
    Trigger trigger;
    std::vector<Condition> conditions;
    std::vector<RuleAction> actions;
    // The run count is unsigned 32-bit and starts at 0. The JSON reader fills it when "run_count"
    // is present.
    std::uint32_t run_count = 0;
    std::optional<std::string> last_run;
    bool operator==(const Rule&) const = default;
};

// Rules are values: a copy is whole and independent.
inline Rule clone_rule(const Rule& rule) { return rule; }

}  // namespace tv
