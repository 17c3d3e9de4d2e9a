// The JSON declarations of the automation rules: the Rule record, the three
// tagged records Trigger, Condition and RuleAction, and the payload of every
// kind that has one. Payloads are always read by the buffered rules, so a
// trigger's payload reads the same from a file, a cloud reply or an edit.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/json/schema.hpp"
#include "model/result.hpp"
#include "model/rule.hpp"

namespace tv::json {

TV_JSON_RECORD(trigger::CardMoved, "struct variant Trigger::CardMoved",
               defaulted("list_id", &trigger::CardMoved::list_id));
TV_JSON_RECORD(trigger::TagAdded, "struct variant Trigger::TagAdded",
               defaulted("tag_id", &trigger::TagAdded::tag_id));
TV_JSON_RECORD(trigger::TagRemoved, "struct variant Trigger::TagRemoved",
               defaulted("tag_id", &trigger::TagRemoved::tag_id));
TV_JSON_RECORD(trigger::MemberAssigned, "struct variant Trigger::MemberAssigned",
               defaulted("member_id", &trigger::MemberAssigned::member_id));
TV_JSON_RECORD(trigger::PriorityChanged, "struct variant Trigger::PriorityChanged",
               defaulted("priority", &trigger::PriorityChanged::priority));

TV_JSON_RECORD(condition::HasTag, "struct variant Condition::HasTag",
               required("tag_id", &condition::HasTag::tag_id));
TV_JSON_RECORD(condition::NotHasTag, "struct variant Condition::NotHasTag",
               required("tag_id", &condition::NotHasTag::tag_id));
TV_JSON_RECORD(condition::InList, "struct variant Condition::InList",
               required("list_id", &condition::InList::list_id));
TV_JSON_RECORD(condition::NotInList, "struct variant Condition::NotInList",
               required("list_id", &condition::NotInList::list_id));
TV_JSON_RECORD(condition::HasMember, "struct variant Condition::HasMember",
               required("member_id", &condition::HasMember::member_id));
TV_JSON_RECORD(condition::PriorityIs, "struct variant Condition::PriorityIs",
               required("priority", &condition::PriorityIs::priority));
TV_JSON_RECORD(condition::KindIs, "struct variant Condition::KindIs",
               required("kind", &condition::KindIs::kind));

TV_JSON_RECORD(rule_action::AddTag, "struct variant RuleAction::AddTag",
               required("tag_id", &rule_action::AddTag::tag_id));
TV_JSON_RECORD(rule_action::RemoveTag, "struct variant RuleAction::RemoveTag",
               required("tag_id", &rule_action::RemoveTag::tag_id));
TV_JSON_RECORD(rule_action::MoveToList, "struct variant RuleAction::MoveToList",
               required("list_id", &rule_action::MoveToList::list_id),
               required("position", &rule_action::MoveToList::position));
TV_JSON_RECORD(rule_action::AssignMember, "struct variant RuleAction::AssignMember",
               required("member_id", &rule_action::AssignMember::member_id));
TV_JSON_RECORD(rule_action::UnassignMember, "struct variant RuleAction::UnassignMember",
               required("member_id", &rule_action::UnassignMember::member_id));
TV_JSON_RECORD(rule_action::SetPriority, "struct variant RuleAction::SetPriority",
               required("priority", &rule_action::SetPriority::priority));
TV_JSON_RECORD(rule_action::SetKind, "struct variant RuleAction::SetKind",
               optional("kind", &rule_action::SetKind::kind));
TV_JSON_RECORD(rule_action::SetDueIn, "struct variant RuleAction::SetDueIn",
               required("days", &rule_action::SetDueIn::days));
TV_JSON_RECORD(rule_action::AddComment, "struct variant RuleAction::AddComment",
               required("text", &rule_action::AddComment::text));

template <>
struct Tagged<Trigger> {
    static constexpr std::string_view name = "internally tagged enum Trigger";
};
template <>
struct Tagged<Condition> {
    static constexpr std::string_view name = "internally tagged enum Condition";
};
template <>
struct Tagged<RuleAction> {
    static constexpr std::string_view name = "internally tagged enum RuleAction";
};

TV_JSON_RECORD(Rule, "struct Rule",
               defaulted("id", &Rule::id), required("name", &Rule::name),
               defaulted("enabled", &Rule::enabled), required("trigger", &Rule::trigger),
               defaulted("conditions", &Rule::conditions), defaulted("actions", &Rule::actions),
               defaulted("run_count", &Rule::run_count), defaulted("last_run", &Rule::last_run));

}  // namespace tv::json

namespace tv {

// A board's `rules` from JSON text (messages end with the position), and from
// a parsed value.
Result<std::vector<Rule>> deserialize_rules_from_reader(std::string_view text);
Result<std::vector<Rule>> deserialize_rules_from_value(const nlohmann::json& value);
// The `rule` of a saved-rule edit: one rule by the buffered rules.
Result<Rule> deserialize_rule_buffered(const nlohmann::json& value);

// One rule in the compact form, appended to `out`.
void write_rule_compact(const Rule& rule, std::string& out);
// A `rules` array in the pretty form, its lines indented for nesting level
// `depth`.
void write_rules_pretty(const std::vector<Rule>& rules, std::string& out, int depth);
// The rules as a value whose objects list their members in ascending byte order.
nlohmann::json serialize_rules_to_value(const std::vector<Rule>& rules);

}  // namespace tv
