// Reading automation rules: the Rule record, its tagged trigger, conditions
// and actions, and the payload rules shared by the three readers.
#include <gtest/gtest.h>

#include "json_fixtures.hpp"

namespace tv {
namespace {

using testing::check_cases;
using testing::same;
using testing::skip;

// Wraps a trigger in the smallest rule the reader accepts, the name "Auto" plus the trigger text
// inserted verbatim, so each case varies only the trigger.
std::string rule_with_trigger(std::string_view trigger) {
    return R"({"name":"Auto","trigger":)" + std::string(trigger) + "}";
}
// Puts one condition, inserted verbatim, as the only element of conditions, beside a trigger in
// array form that reads on its own.
std::string rule_with_condition(std::string_view c) {
    return R"({"name":"Auto","trigger":["card_created"],"conditions":[)" + std::string(c) + "]}";
}
// As for conditions, the action text becomes the only element of actions.
std::string rule_with_action(std::string_view a) {
    return R"({"name":"Auto","trigger":["card_created"],"actions":[)" + std::string(a) + "]}";
}

// The variant names in the order the unknown-variant message lists them. An integer type selects
// one of these eleven by its index, 0 to 10, so 3 picks card_moved and 10 picks card_overdue.
constexpr std::string_view trigger_names =
    "`card_created`, `card_completed`, `card_reopened`, `card_moved`, `tag_added`, `tag_removed`, "
    "`member_assigned`, `priority_changed`, `due_date_set`, `checklist_completed`, `card_overdue`";

// Each case gives the input, the expected message ("ok" for success), then an entry for each
// further reader: same where that reader agrees, or its own message where it differs, as for the
// nine-element array. In array form the length in the message is the position of the first
// required element that is absent, not the array's size. Name sits at 1 and trigger at 3, so []
// and ["r1"] both report 1 while ["r1","Auto"] reports 3, since id and enabled may be left out.
TEST(RuleJsonRead, RuleRecord) {
    // One element more than the eight a Rule has in array form, so every reader refuses it, each
    // in its own words.
    const std::string nine = R"(["r1","Auto",true,["card_created"],[],[],0,null,1])";
    check_cases<Rule>({
        {R"({"name":"Auto","trigger":{"type":"card_created"}})", "ok", same, same},
        {"{}", "missing field `name`", same, same},
        {R"({"trigger":{"type":"card_created"}})", "missing field `name`", same, same},
        {R"({"name":"Auto"})", "missing field `trigger`", same, same},
        {R"({"name":"Auto","trigger":null})", "invalid type: null, expected internally tagged enum Trigger",
         same, same},
        {R"({"name":"Auto","trigger":5})", "invalid type: integer `5`, expected internally tagged enum Trigger",
         same, same},
        {R"({"name":"Auto","trigger":["card_created"],"enabled":null})",
         "invalid type: null, expected a boolean", same, same},
        {R"({"name":"Auto","trigger":["card_created"],"conditions":null})",
         "invalid type: null, expected a sequence", same, same},
        {R"({"name":"Auto","trigger":["card_created"],"last_run":null})", "ok", same, same},
        {R"({"name":"Auto","trigger":["card_created"],"run_count":-1})",
         "invalid value: integer `-1`, expected u32", same, same},
        {R"({"name":"Auto","name":"B","trigger":["card_created"]})", "duplicate field `name`", skip, skip},
        {"null", "invalid type: null, expected struct Rule", same, same},
        {"[]", "invalid length 1, expected struct Rule with 8 elements", same, same},
        {R"(["r1"])", "invalid length 1, expected struct Rule with 8 elements", same, same},
        {R"(["r1","Auto"])", "invalid length 3, expected struct Rule with 8 elements", same, same},
        {R"(["r1","Auto",false])", "invalid length 3, expected struct Rule with 8 elements", same, same},
        {R"(["r1","Auto",false,{"type":"card_created"}])", "ok", same, same},
        {nine, "trailing characters", "invalid length 9, expected fewer elements in array",
         "invalid length 9, expected 8 elements in sequence"},
        // Of two faults, each reader reports the one it meets first: text order
        // for text, name order for a parsed value.
        {R"({"trigger":null,"enabled":null,"name":"x"})",
         "invalid type: null, expected internally tagged enum Trigger", "invalid type: null, expected a boolean",
         same},
    });

    // The minimal object must equal a default Rule with only the name set. So each omitted field,
    // id and trigger included, takes the value a default Rule holds, and enabled then reads as
    // true.
    auto r = json::read_text<Rule>(R"({"name":"Auto","trigger":{"type":"card_created"}})");
    ASSERT_TRUE(r);
    Rule expected;
    expected.name = "Auto";
    EXPECT_EQ(*r, expected);
    EXPECT_TRUE(r->enabled);

    // In array form the first element fills id and the third is enabled, so false here overrides
    // the default true.
    auto off = json::read_text<Rule>(R"(["r1","Auto",false,{"type":"card_created"}])");
    ASSERT_TRUE(off);
    EXPECT_EQ(off->id, "r1");
    EXPECT_FALSE(off->enabled);
}

// A trigger reads as an object keyed by type, wherever type stands among its keys, or as an array
// with the name first and the fields after it. Keys that a variant does not have are passed over
// in an object, but extra elements in an array are refused. An integer type is refused except by
// one reader, which takes it as an index into trigger_names and refuses 11 as past the end.
TEST(RuleJsonRead, Triggers) {
    check_cases<Rule>({
        {rule_with_trigger(R"({"list_id":"L1","type":"card_moved"})"), "ok", same, same},
        {rule_with_trigger(R"({"type":"card_moved","list_id":null})"), "ok", same, same},
        {rule_with_trigger(R"({"type":"card_created","list_id":"L1"})"), "ok", same, same},
        {rule_with_trigger(R"(["card_moved"])"), "ok", same, same},
        {rule_with_trigger(R"(["card_created","x"])"), "invalid length 1, expected 0 elements in sequence", same,
         same},
        {rule_with_trigger("[]"), "missing field `type`", same, same},
        {rule_with_trigger(R"({"list_id":"L1"})"), "missing field `type`", same, same},
        {rule_with_trigger(R"({"type":"CardCreated"})"),
         "unknown variant `CardCreated`, expected one of " + std::string(trigger_names), same, same},
        {rule_with_trigger(R"({"type":3})"), "invalid type: integer `3`, expected variant identifier", same, "ok"},
        {rule_with_trigger(R"({"type":11})"), "invalid type: integer `11`, expected variant identifier", same,
         "invalid value: integer `11`, expected variant index 0 <= i < 11"},
        {rule_with_trigger(R"({"type":-1})"), "invalid type: integer `-1`, expected variant identifier", same,
         same},
        {rule_with_trigger(R"({"type":"card_moved","type":"card_created"})"), "duplicate field `type`", skip,
         skip},
        {rule_with_trigger(R"({"type":"card_moved","list_id":"a","list_id":"b"})"), "duplicate field `list_id`",
         skip, skip},
        {rule_with_trigger(R"({"type":"priority_changed","priority":null})"), "ok", same, same},
        {rule_with_trigger(R"({"type":"priority_changed","priority":{"high":{}}})"), "ok", same, same},
        {rule_with_trigger(R"({"type":"priority_changed","priority":7})"),
         "invalid type: integer `7`, expected string or map", same, same},
        {rule_with_trigger(R"({"type":"tag_added","tag_id":5})"), "invalid type: integer `5`, expected a string",
         same, same},
    });

    // Positional fields follow the name, so "L1" fills list_id.
    auto moved = json::read_text<Rule>(rule_with_trigger(R"(["card_moved","L1"])"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->trigger, Trigger(trigger::CardMoved{"L1"}));
    // A parsed value with type 3 picks the fourth name, card_moved, and with list_id left out it
    // equals a default CardMoved.
    auto by_index = json::read_buffered<Rule>(nlohmann::json::parse(rule_with_trigger(R"({"type":3})")));
    ASSERT_TRUE(by_index);
    EXPECT_EQ(by_index->trigger, Trigger(trigger::CardMoved{}));
    // A null priority equals a PriorityChanged with none set, the same as leaving the field out.
    auto any = json::read_text<Rule>(rule_with_trigger(R"({"type":"priority_changed","priority":null})"));
    EXPECT_EQ(any->trigger, Trigger(trigger::PriorityChanged{}));
}

// Conditions take the trigger's two forms, and a variant's fields are required in both. The array
// message counts the fields given after the name, so ["has_tag"] reports 0 of 1. A variant without
// fields, such as unassigned, passes over unknown keys in an object but refuses any extra array
// element.
TEST(RuleJsonRead, Conditions) {
    check_cases<Rule>({
        {rule_with_condition(R"({"type":"has_tag","tag_id":"T1"})"), "ok", same, same},
        {rule_with_condition(R"({"type":"has_tag"})"), "missing field `tag_id`", same, same},
        {rule_with_condition(R"(["has_tag"])"),
         "invalid length 0, expected struct variant Condition::HasTag with 1 element", same, same},
        {rule_with_condition(R"(["has_tag","T1","x"])"), "invalid length 2, expected 1 element in sequence", same,
         same},
        {rule_with_condition(R"({"type":"has_tag","tag_id":null})"), "invalid type: null, expected a string", same,
         same},
        {rule_with_condition(R"({"type":"priority_is","priority":null})"),
         "invalid type: null, expected string or map", same, same},
        {rule_with_condition(R"({"type":"unassigned","tag_id":[1,2]})"), "ok", same, same},
        {rule_with_condition(R"(["unassigned",1,2])"), "invalid length 2, expected 0 elements in sequence", same,
         same},
        {rule_with_condition("null"), "invalid type: null, expected internally tagged enum Condition", same, same},
        {rule_with_condition(R"({"type":"is_done"})"),
         "unknown variant `is_done`, expected one of `has_tag`, `not_has_tag`, `in_list`, `not_in_list`, "
         "`has_member`, `unassigned`, `has_due_date`, `no_due_date`, `is_complete`, `not_complete`, "
         "`priority_is`, `kind_is`",
         same, same},
    });
}

// move_to_list needs both list_id and position, and position is top or bottom, written as a string
// or as a one-key map. set_kind may leave kind out of an object, but in an array kind must be
// given, even as null. days is an i64: one past the largest, 9223372036854775808, is refused as
// out of range.
TEST(RuleJsonRead, Actions) {
    check_cases<Rule>({
        {rule_with_action(R"({"type":"move_to_list","list_id":"L1"})"), "missing field `position`", same, same},
        {rule_with_action(R"({"type":"move_to_list"})"), "missing field `list_id`", same, same},
        {rule_with_action(R"({"type":"move_to_list","list_id":"L1","position":"left"})"),
         "unknown variant `left`, expected `top` or `bottom`", same, same},
        {rule_with_action(R"({"type":"move_to_list","list_id":"L1","position":0})"),
         "invalid type: integer `0`, expected string or map", same, same},
        {rule_with_action(R"({"type":"move_to_list","list_id":"L1","position":{"bottom":null}})"), "ok", same,
         same},
        {rule_with_action(R"(["move_to_list","L1"])"),
         "invalid length 1, expected struct variant RuleAction::MoveToList with 2 elements", same, same},
        {rule_with_action(R"(["move_to_list","L1","top",0])"), "invalid length 3, expected 2 elements in sequence",
         same, same},
        {rule_with_action(R"({"type":"set_kind"})"), "ok", same, same},
        {rule_with_action(R"({"type":"set_kind","kind":null})"), "ok", same, same},
        {rule_with_action(R"(["set_kind"])"),
         "invalid length 0, expected struct variant RuleAction::SetKind with 1 element", same, same},
        {rule_with_action(R"(["set_kind",null])"), "ok", same, same},
        {rule_with_action(R"({"type":"set_due_in","days":-3})"), "ok", same, same},
        {rule_with_action(R"({"type":"set_due_in","days":1.5})"), "invalid type: floating point `1.5`, expected i64",
         same, same},
        {rule_with_action(R"({"type":"set_due_in","days":9223372036854775808})"),
         "invalid value: integer `9223372036854775808`, expected i64", same, same},
        {rule_with_action(R"({"type":"set_due_in","days":-9223372036854775809})"),
         "invalid type: floating point `-9.223372036854776e18`, expected i64", same, same},
        {rule_with_action(R"({"type":"set_due_in","days":null})"), "invalid type: null, expected i64", same, same},
        {rule_with_action(R"({"type":"add_comment"})"), "missing field `text`", same, same},
    });
    // The smallest i64 still reads exactly. The value just below it, -9223372036854775809, is
    // taken as floating point, which is why its message shows -9.223372036854776e18.
    auto r = json::read_text<Rule>(rule_with_action(R"({"type":"set_due_in","days":-9223372036854775808})"));
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ(r->actions.at(0), RuleAction(rule_action::SetDueIn{INT64_MIN}));
}

// A rules list may mix object and array rules; the second here is a four-element array whose
// trigger is card_overdue. In the text case the integer 1 sits on the third line after two spaces
// and 39 characters, hence column 42.
TEST(RuleJsonRead, RulesList) {
    auto rules = deserialize_rules_from_reader(R"([{"name":"A","trigger":["card_created"]},["r","B",true,["card_overdue"]]])");
    ASSERT_TRUE(rules) << rules.message();
    ASSERT_EQ(rules->size(), 2U);
    EXPECT_EQ((*rules)[1].trigger, Trigger(trigger::CardOverdue{}));
    // A payload fault from text carries the position of the faulty value.
    EXPECT_EQ(deserialize_rules_from_reader("[\n {\"name\":\"A\",\n  \"trigger\":{\"type\":\"tag_added\",\"tag_id\":1}}]")
                  .message(),
              "invalid type: integer `1`, expected a string at line 3 column 42");
    // The value reader wants a sequence at the top, so an object is refused for its type.
    EXPECT_EQ(deserialize_rules_from_value(nlohmann::json::parse("{}")).message(),
              "invalid type: map, expected a sequence");
    // Type 10 picks the last of the eleven names, card_overdue.
    auto saved = deserialize_rule_buffered(nlohmann::json::parse(R"({"name":"A","trigger":{"type":10}})"));
    ASSERT_TRUE(saved) << saved.message();
    EXPECT_EQ(saved->trigger, Trigger(trigger::CardOverdue{}));
}

}  // namespace
}  // namespace tv
