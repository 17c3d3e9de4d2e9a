// Rule cascades: matching, conditions, the once-per-cascade rule, the depth
// limit and what each rule action does to the card.
#include <gtest/gtest.h>

#include "engine/rule_engine.hpp"
#include "support/builders.hpp"
#include "support/fakes.hpp"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::activity_texts;
using testing::card_order;
using testing::make_board;
using testing::make_card;
using V = std::vector<std::string>;

// Builds an enabled rule whose name is "Rule " plus its id, so `ran(id)` reproduces the activity
// text it leaves. The conditions default to none, and the tests below expect such a rule to run on
// any matching event.
Rule make_rule(std::string id, Trigger trigger, std::vector<RuleAction> actions,
               std::vector<Condition> conditions = {}) {
    Rule r;
    r.id = id;
    r.name = "Rule " + id;
    r.enabled = true;
    r.trigger = std::move(trigger);
    r.conditions = std::move(conditions);
    r.actions = std::move(actions);
    return r;
}

// The activity entry a rule leaves when it runs, with its name in curly quotes. It must agree with
// the name `make_rule` gives, or every activity expectation below fails.
std::string ran(std::string_view id) { return "Automation \u201cRule " + std::string(id) + "\u201d ran"; }

// `fixed_` is declared first, so it is constructed before `board_` and the cards, since members
// are initialised in declaration order. The timestamps the tests expect, such as
// 2024-05-01T09:30:00.000Z, come from it.
class RuleEngine : public ::testing::Test {
protected:
    testing::Deterministic fixed_;
    Board board_ = make_board();
    RuleEngine() { board_.cards = {make_card("c1", "todo"), make_card("c2", "todo")}; }
    // Returns a reference into `board_.cards`. Tests that replace the vector call it again
    // afterwards rather than keeping an older reference.
    Card& card(std::string_view id = "c1") { return *find_card_mut(board_.cards, id); }
    // Marks the card complete and hands the events that `set_card_complete` returns to `run_rules`
    // as the cascade's starting events.
    void complete(std::string_view id = "c1") {
        run_rules(board_, id, set_card_complete(board_.cards, id, true));
    }
};

// A completes then reopens the card, and B's reopen trigger completes it again. Each rule runs at
// most once per cascade, so the loop stops after B and the card ends complete.
TEST_F(RuleEngine, PingPongPairRunsEachRuleOnce) {
    board_.rules = {make_rule("A", trigger::CardCompleted{}, {rule_action::MarkIncomplete{}}),
                    make_rule("B", trigger::CardReopened{}, {rule_action::MarkComplete{}})};
    complete();
    EXPECT_TRUE(card().completed);
    // A rule's action entries come before its own "ran" entry: "Reopened" precedes ran("A"), and
    // B's "Marked complete" precedes ran("B").
    EXPECT_EQ(activity_texts(card()), (V{"Marked complete", "Reopened", ran("A"), "Marked complete", ran("B")}));
    EXPECT_EQ(board_.rules[0].run_count, 1u);
    EXPECT_EQ(board_.rules[1].run_count, 1u);
    EXPECT_EQ(board_.rules[0].last_run, "2024-05-01T09:30:00.000Z");
    // Only the "ran" entry is flagged automated. Entry 3, the completion made by B's action, is
    // not.
    EXPECT_TRUE(card().activity[2].automated);
    EXPECT_FALSE(card().activity[3].automated);
}

// Nine rules chain through tags: R1 adds T1 on creation, and each Rk adds Tk when T(k-1) is added.
// R8 runs, but R9, which would be the ninth step, never does.
TEST_F(RuleEngine, ChainStopsAtDepthEight) {
    // All nine tags exist, so the missing T9 comes from the depth limit and not from a stale tag
    // id, which `AddTag` would skip silently.
    for (int k = 1; k <= 9; ++k) board_.tags.push_back(Tag{"T" + std::to_string(k), "T", "#000000"});
    board_.rules.push_back(make_rule("R1", trigger::CardCreated{}, {rule_action::AddTag{"T1"}}));
    for (int k = 2; k <= 9; ++k)
        board_.rules.push_back(make_rule("R" + std::to_string(k),
                                         trigger::TagAdded{"T" + std::to_string(k - 1)},
                                         {rule_action::AddTag{"T" + std::to_string(k)}}));
    run_rules(board_, "c1", {CardEvent{EventKind::CardCreated, {}, {}}});
    EXPECT_EQ(card().tag_ids, (V{"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8"}));
    EXPECT_EQ(board_.rules[7].run_count, 1u);
    EXPECT_EQ(board_.rules[8].run_count, 0u);
}

TEST_F(RuleEngine, FailedConditionsMayHoldOnALaterEvent) {
    // "tagger" needs the card in Done; it fails on the completion event, and
    // holds on the move that the second rule makes.
    board_.rules = {
        make_rule("tagger", trigger::CardCompleted{}, {rule_action::AddTag{"bug"}}, {condition::InList{"done"}}),
        make_rule("mover", trigger::CardCompleted{}, {rule_action::MoveToList{"done", Position::Bottom}}),
        make_rule("again", trigger::CardMoved{"done"}, {rule_action::MarkIncomplete{}, rule_action::MarkComplete{}}),
    };
    complete();
    EXPECT_EQ(card().tag_ids, V{"bug"});
    EXPECT_EQ(board_.rules[0].run_count, 1u);
    EXPECT_EQ(board_.rules[1].run_count, 1u) << "mover runs once though completion repeats";
    EXPECT_EQ(board_.rules[2].run_count, 1u);
}

// Rules with the same trigger run in board order, and each sees the card as the previous one left
// it: second's PriorityIs condition holds only because first just set High.
TEST_F(RuleEngine, SameTriggerRunsInOrderOnTheCardAsLeft) {
    board_.rules = {
        make_rule("first", trigger::CardCompleted{}, {rule_action::SetPriority{Priority::High}}),
        make_rule("second", trigger::CardCompleted{}, {rule_action::AddTag{"bug"}},
                  {condition::PriorityIs{Priority::High}}),
    };
    complete();
    EXPECT_EQ(card().tag_ids, V{"bug"});
}

// An empty list id in a `CardMoved` trigger matches any list, and a given id matches only that
// list. A disabled rule never matches. A different event kind does not match even when its payload
// equals the trigger's.
TEST_F(RuleEngine, TriggerPayloadsFilterEvents) {
    Rule any = make_rule("any", trigger::CardMoved{}, {});
    Rule done = make_rule("done", trigger::CardMoved{"done"}, {});
    Rule high = make_rule("high", trigger::PriorityChanged{Priority::High}, {});
    Rule off = make_rule("off", trigger::CardMoved{}, {});
    off.enabled = false;
    // The event is built as kind, then a list or tag id, then a priority, as the later cases show.
    const CardEvent to_doing{EventKind::CardMoved, "doing", {}};
    const CardEvent to_done{EventKind::CardMoved, "done", {}};
    EXPECT_TRUE(rule_matches(any, to_doing));
    EXPECT_FALSE(rule_matches(done, to_doing));
    EXPECT_TRUE(rule_matches(done, to_done));
    EXPECT_FALSE(rule_matches(off, to_done));
    EXPECT_FALSE(rule_matches(done, CardEvent{EventKind::TagAdded, "done", {}}));
    EXPECT_TRUE(rule_matches(high, CardEvent{EventKind::PriorityChanged, {}, Priority::High}));
    EXPECT_FALSE(rule_matches(high, CardEvent{EventKind::PriorityChanged, {}, Priority::Low}));
}

// Each condition is tried alone on a one-rule board. The rule's run count is 1 exactly when the
// condition holds for c1.
TEST_F(RuleEngine, ConditionsCompareWithTheCard) {
    Card& c = card();
    c.tag_ids = {"bug"};
    c.member_ids = {"m1"};
    c.kind = "fix";
    c.priority = Priority::Low;
    struct Case {
        Condition condition;
        bool holds;
    } cases[] = {
        {condition::HasTag{"bug"}, true},        {condition::HasTag{"gone"}, false},
        {condition::NotHasTag{"gone"}, true},    {condition::InList{"todo"}, true},
        {condition::NotInList{"todo"}, false},   {condition::HasMember{"m1"}, true},
        {condition::Unassigned{}, false},        {condition::HasDueDate{}, false},
        {condition::NoDueDate{}, true},          {condition::IsComplete{}, false},
        {condition::NotComplete{}, true},        {condition::PriorityIs{Priority::Low}, true},
        {condition::KindIs{"fix"}, true},        {condition::KindIs{"add"}, false},
    };
    for (auto& tc : cases) {
        board_.rules = {make_rule("r", trigger::CardCompleted{}, {}, {tc.condition})};
        // Every pass replaces the rule, so the count is checked from zero for each condition.
        board_.rules[0].run_count = 0;
        // The completion event is injected without completing the card, which is why IsComplete
        // fails and NotComplete holds.
        run_rules(board_, "c1", {CardEvent{EventKind::CardCompleted, {}, {}}});
        // On failure, the message names the condition by its alternative index.
        EXPECT_EQ(board_.rules[0].run_count, tc.holds ? 1u : 0u) << tc.condition.index();
    }
}

// x is built with the flag the archived-only test below relies on. Top places c1 just before d1
// and behind x, giving x, c1, d1.
TEST_F(RuleEngine, MoveToTopGoesBeforeTheFirstOpenCard) {
    board_.cards = {make_card("x", "done", true), make_card("d1", "done"), make_card("c1", "todo")};
    board_.rules = {make_rule("r", trigger::CardCompleted{}, {rule_action::MoveToList{"done", Position::Top}})};
    complete();
    EXPECT_EQ(card_order(board_), (V{"x", "c1", "d1"}));
}

TEST_F(RuleEngine, MoveToTopOfItsOwnListChangesNothingButCounts) {
    board_.cards = {make_card("c1", "todo"), make_card("c2", "todo")};
    board_.rules = {make_rule("r", trigger::CardCompleted{}, {rule_action::MoveToList{"todo", Position::Top}})};
    complete();
    EXPECT_EQ(card_order(board_), (V{"c1", "c2"}));
    EXPECT_EQ(activity_texts(card()), (V{"Marked complete", ran("r")}));
}

// done holds only the archived x, so Top behaves as Bottom: c1 lands after every other card,
// giving x, c2, c1.
TEST_F(RuleEngine, MoveToTopOfArchivedOnlyListActsAsBottom) {
    board_.cards = {make_card("x", "done", true), make_card("c1", "todo"), make_card("c2", "todo")};
    board_.rules = {make_rule("r", trigger::CardCompleted{}, {rule_action::MoveToList{"done", Position::Top}})};
    complete();
    EXPECT_EQ(card_order(board_), (V{"x", "c2", "c1"}));
}

// Seven days after the fixed instant: 2024-05-01T09:30 plus 7 days is 2024-05-08T09:30.
TEST_F(RuleEngine, SetDueInComputesOnTheInstant) {
    board_.rules = {make_rule("r", trigger::CardCompleted{}, {rule_action::SetDueIn{7}})};
    complete();
    EXPECT_EQ(card().due_date, "2024-05-08T09:30:00.000Z");

    // Values that no timestamp can hold leave the due date alone.
    for (std::int64_t days : {std::int64_t{3'000'000}, INT64_MAX, INT64_MIN, std::int64_t{-800'000}}) {
        board_.rules = {make_rule("big", trigger::CardReopened{}, {rule_action::SetDueIn{days}})};
        // Reopening produces the CardReopened event for "big". After the check, the card is
        // re-completed outside `run_rules`, so the next pass can reopen it again.
        run_rules(board_, "c1", set_card_complete(board_.cards, "c1", false));
        EXPECT_EQ(card().due_date, "2024-05-08T09:30:00.000Z") << days;
        // The rule is replaced on every pass, so each count starts from zero.
        EXPECT_EQ(board_.rules[0].run_count, 1u);
        (void)set_card_complete(board_.cards, "c1", true);
    }
}

// SetDueIn{-1} gives a day before 2024-05-01T09:30, which is 2024-04-30T09:30.
TEST_F(RuleEngine, RepeatedSetDueInFiresAgain) {
    board_.rules = {make_rule("r", trigger::CardCompleted{}, {rule_action::SetDueIn{-1}}),
                    make_rule("seen", trigger::DueDateSet{}, {})};
    complete();
    EXPECT_EQ(card().due_date, "2024-04-30T09:30:00.000Z");
    // Moving the clock by 1ms makes the second due date differ from the first, and DueDateSet
    // fires again, giving a count of 2.
    fixed_.clock.advance(1ms);
    run_rules(board_, "c1", {CardEvent{EventKind::CardCompleted, {}, {}}});
    EXPECT_EQ(card().due_date, "2024-04-30T09:30:00.001Z");
    EXPECT_EQ(board_.rules[1].run_count, 2u);
}

// UnassignAll, CompleteChecklists, Archive and AddComment add no activity entries of their own;
// only the two "ran" entries appear.
TEST_F(RuleEngine, ActionsWithoutEntriesOfTheirOwn) {
    Card& c = card();
    c.member_ids = {"m1", "m2"};
    c.checklists = {Checklist{"k1", "Open", {CheckItem{"i1", "a", true}, CheckItem{"i2", "b", false}}},
                    Checklist{"k2", "Done", {CheckItem{"i3", "c", true}}}, Checklist{"k3", "Empty", {}}};
    board_.rules = {
        make_rule("r", trigger::CardCompleted{},
                  {rule_action::UnassignAll{}, rule_action::CompleteChecklists{},
                   rule_action::Archive{}, rule_action::AddComment{"  as saved "}}),
        make_rule("lists", trigger::ChecklistCompleted{}, {}),
    };
    // ChecklistCompleted fires only for k1, whose item i2 was open. k2 was already done and the
    // empty k3 does not fire.
    complete();
    EXPECT_TRUE(card().member_ids.empty());
    EXPECT_TRUE(card().checklists[0].items[1].done);
    EXPECT_TRUE(card().archived);
    ASSERT_EQ(card().comments.size(), 1u);
    // The comment is stored as given, with its spaces kept, and has no author.
    EXPECT_EQ(card().comments[0].text, "  as saved ");
    EXPECT_EQ(card().comments[0].author_id, std::nullopt);
    EXPECT_EQ(activity_texts(card()), (V{"Marked complete", ran("r"), ran("lists")}));
    EXPECT_EQ(board_.rules[1].run_count, 1u) << "one checklist had an open item";
}

// Actions naming ids the board lacks (tag, member, kind, list) do nothing. RemoveTag still drops
// "gone" from the card and logs it with an empty name.
TEST_F(RuleEngine, StaleIdsInActions) {
    card().tag_ids = {"gone"};
    board_.rules = {make_rule("r", trigger::CardCompleted{},
                              {rule_action::AddTag{"nope"}, rule_action::RemoveTag{"gone"},
                               rule_action::AssignMember{"nope"}, rule_action::SetKind{"nope"},
                               rule_action::MoveToList{"nope", Position::Top}})};
    complete();
    EXPECT_TRUE(card().tag_ids.empty());
    EXPECT_EQ(card().list_id, "todo");
    EXPECT_EQ(activity_texts(card()), (V{"Marked complete", "Removed tag \u201c\u201d", ran("r")}));
}

// With no such card, no rule runs, and neither the run count nor last_run changes.
TEST_F(RuleEngine, MissingCardRunsNothing) {
    board_.rules = {make_rule("r", trigger::CardCompleted{}, {})};
    run_rules(board_, "nope", {CardEvent{EventKind::CardCompleted, {}, {}}});
    EXPECT_EQ(board_.rules[0].run_count, 0u);
    EXPECT_EQ(board_.rules[0].last_run, std::nullopt);
}

// The count is unsigned 32-bit: one run past 4294967295 wraps it to 0.
TEST_F(RuleEngine, RunCountWrapsAround) {
    board_.rules = {make_rule("r", trigger::CardCompleted{}, {})};
    board_.rules[0].run_count = 4294967295u;
    complete();
    EXPECT_EQ(board_.rules[0].run_count, 0u);
}

// Two rules sharing an id count as one for the once-per-cascade rule, so only the first, which
// adds "bug", runs.
TEST_F(RuleEngine, RulesSharingAnIdCountAsOne) {
    board_.rules = {make_rule("dup", trigger::CardCompleted{}, {rule_action::AddTag{"bug"}}),
                    make_rule("dup", trigger::CardCompleted{}, {rule_action::AddTag{"ui"}})};
    complete();
    EXPECT_EQ(card().tag_ids, V{"bug"});
    EXPECT_EQ(board_.rules[0].run_count, 1u);
    EXPECT_EQ(board_.rules[1].run_count, 0u);
}

// A disabled rule is skipped even when its trigger matches.
TEST_F(RuleEngine, DisabledRulesNeverRun) {
    board_.rules = {make_rule("r", trigger::CardCompleted{}, {rule_action::AddTag{"bug"}})};
    board_.rules[0].enabled = false;
    complete();
    EXPECT_TRUE(card().tag_ids.empty());
}

}  // namespace
}  // namespace tv
