// Fixtures for the JSON tests: a board that uses every field and every rule
// kind, and helpers that run one input through each reader and give back "ok"
// or the message (the text readers, whole and walked, must agree).
#pragma once

#include <regex>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/board_json.hpp"
#include "model/json/read_streamed.hpp"
#include "model/json/write.hpp"
#include "support/positional.hpp"

namespace tv::testing {

inline Rule rule_with_every_kind_of(std::string id, Trigger trigger) {
    Rule r;
    r.id = std::move(id);
    r.name = "Rule \"quoted\"";
    r.trigger = std::move(trigger);
    return r;
}

// A board with two lists (one sorted), tags, members, a background, cards with
// checklists, comments and activity, and rules that between them use every
// trigger, condition and action kind.
inline Board full_board() {
    Board b;
    b.id = "b1";
    b.name = "Road map\t\"Q3\" é ✓";
    b.key = "RM";
    b.color = "#6366f1";
    b.members = {Member{"m1", "Ann", "#6e8bff"}, Member{"u7", "Bo", "#3ecf8e"}};
    b.tags = {Tag{"bug", "Bug", "#ef4444"}};
    b.lists = {List{"todo", "To Do", false, {}, {}},
               List{"done", "Done", true, "#112233", ListSort{SortKey::Due, SortDir::Desc}}};
    Card c;
    c.id = "c1";
    c.number = 4294967295U;
    c.list_id = "todo";
    c.title = "Line\nbreak \\ and \x01 control";
    c.description = "# Notes\n\n- one";
    c.tag_ids = {"bug"};
    c.member_ids = {"m1", "u7"};
    c.start_date = "2024-05-01T09:30:00.000Z";
    c.due_date = "2024-05-02T09:30:00.000Z";
    c.priority = Priority::High;
    c.kind = "fix";
    c.completed = true;
    c.completed_at = "2024-05-03T09:30:00.000Z";
    c.archived = true;
    c.overdue_fired = true;
    c.checklists = {Checklist{"k1", "Steps", {CheckItem{"i1", "one", true}, CheckItem{"i2", "two", false}}},
                    Checklist{"k2", "Empty", {}}};
    c.comments = {Comment{"o1", "m1", "Hi @Bo", "2024-05-01T10:00:00.000Z"},
                  Comment{"o2", std::nullopt, "anonymous", "2024-05-01T11:00:00.000Z"}};
    c.activity = {Activity{"a1", "Created", "2024-05-01T09:30:00.000Z", false},
                  Activity{"a2", "Automation “x” ran", "2024-05-01T09:31:00.000Z", true}};
    c.created_at = "2024-05-01T09:30:00.000Z";
    Card plain;
    plain.id = "c2";
    plain.number = 2;
    plain.list_id = "done";
    plain.title = "Plain";
    plain.created_at = "2024-05-01T09:30:00.000Z";
    b.cards = {c, plain};

    Rule all_conditions = rule_with_every_kind_of("r1", trigger::CardMoved{"done"});
    all_conditions.enabled = false;
    all_conditions.conditions = {condition::HasTag{"bug"},       condition::NotHasTag{"x"},
                                 condition::InList{"todo"},      condition::NotInList{"done"},
                                 condition::HasMember{"m1"},     condition::Unassigned{},
                                 condition::HasDueDate{},        condition::NoDueDate{},
                                 condition::IsComplete{},        condition::NotComplete{},
                                 condition::PriorityIs{Priority::Low}, condition::KindIs{"add"}};
    all_conditions.actions = {rule_action::AddTag{"bug"},
                              rule_action::RemoveTag{"bug"},
                              rule_action::MoveToList{"done", Position::Top},
                              rule_action::AssignMember{"m1"},
                              rule_action::UnassignMember{"m1"},
                              rule_action::UnassignAll{},
                              rule_action::MarkComplete{},
                              rule_action::MarkIncomplete{},
                              rule_action::SetPriority{Priority::Medium},
                              rule_action::SetKind{std::nullopt},
                              rule_action::SetKind{"fix"},
                              rule_action::SetDueIn{-2},
                              rule_action::ClearDue{},
                              rule_action::CompleteChecklists{},
                              rule_action::Archive{},
                              rule_action::AddComment{"done \"now\""}};
    all_conditions.run_count = 3;
    all_conditions.last_run = "2024-05-01T09:30:00.000Z";
    b.rules = {all_conditions,
               rule_with_every_kind_of("r2", trigger::CardCreated{}),
               rule_with_every_kind_of("r3", trigger::CardCompleted{}),
               rule_with_every_kind_of("r4", trigger::CardReopened{}),
               rule_with_every_kind_of("r5", trigger::CardMoved{}),
               rule_with_every_kind_of("r6", trigger::TagAdded{"bug"}),
               rule_with_every_kind_of("r7", trigger::TagRemoved{}),
               rule_with_every_kind_of("r8", trigger::MemberAssigned{"m1"}),
               rule_with_every_kind_of("r9", trigger::PriorityChanged{Priority::High}),
               rule_with_every_kind_of("r10", trigger::PriorityChanged{}),
               rule_with_every_kind_of("r11", trigger::DueDateSet{}),
               rule_with_every_kind_of("r12", trigger::ChecklistCompleted{}),
               rule_with_every_kind_of("r13", trigger::CardOverdue{})};
    b.next_number = 5;
    b.kinds = make_default_kinds();
    b.background = Background{BackgroundKind::Image, "https://example.test/bg.png"};
    return b;
}

// The message of a failed text read without its position, or "ok"; a message
// that lacks the position is marked so that the comparison fails.
inline std::string without_position(const std::string& message) {
    static const std::regex position(R"( at line \d+ column \d+$)");
    std::smatch m;
    if (!std::regex_search(message, m, position)) return message + " [no position]";
    return message.substr(0, static_cast<std::size_t>(m.position(0)));
}

template <typename T>
std::string text_outcome(std::string_view text) {
    auto r = json::read_text<T>(text);
    return r ? "ok" : without_position(r.message());
}

// The whole outcome of the text reader and of the walking reader, which
// must agree on every single fault, position included.
template <typename T>
std::string whole_text_outcome(std::string_view text) {
    auto r = json::read_text<T>(text);
    return r ? "ok" : r.message();
}
template <typename T>
std::string streamed_outcome(std::string_view text) {
    auto r = json::read_text_streamed<T>(text);
    return r ? "ok" : r.message();
}

template <typename T>
std::string value_outcome(std::string_view text) {
    auto r = json::read_value<T>(nlohmann::json::parse(text));
    return r ? "ok" : r.message();
}

template <typename T>
std::string buffered_outcome(std::string_view text) {
    auto r = json::read_buffered<T>(nlohmann::json::parse(text));
    return r ? "ok" : r.message();
}

// One row of a reader table: the input and what each reader makes of it;
// `same` repeats the text reader's outcome, `skip` leaves a reader out (a
// parsed value cannot hold a member twice).
inline constexpr std::string_view same = "=";
inline constexpr std::string_view skip = "-";

struct ReadCase {
    std::string_view json;
    std::string_view text;
    std::string_view value = same;
    std::string_view buffered = skip;
};

inline std::string show(const ReadCase& c) { return std::string(c.json); }

template <typename T>
void check_cases(std::initializer_list<ReadCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c));
        EXPECT_EQ(text_outcome<T>(c.json), c.text);
        EXPECT_EQ(streamed_outcome<T>(c.json), whole_text_outcome<T>(c.json)) << "walked";
        const auto value = c.value == same ? c.text : c.value;
        if (value != skip) {
            EXPECT_EQ(value_outcome<T>(c.json), value);
        }
        const auto buffered = c.buffered == same ? value : c.buffered;
        if (buffered != skip) {
            EXPECT_EQ(buffered_outcome<T>(c.json), buffered);
        }
    }
}

}  // namespace tv::testing
