// The overdue sweep: which cards qualify, the once-per-due-date mark, and the
// boards it reports.
#include <gtest/gtest.h>

#include "engine/overdue_sweep.hpp"
#include "engine/rule_engine.hpp"
#include "support/builders.hpp"
#include "support/fakes.hpp"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::make_board;
using testing::make_card;
using V = std::vector<std::string>;

Card due_card(std::string id, std::optional<std::string> due) {
    Card c = make_card(std::move(id), "todo");
    c.due_date = std::move(due);
    return c;
}

// A card_overdue rule that tags the card "bug" and counts its runs.
Rule overdue_rule(std::vector<RuleAction> actions = {rule_action::AddTag{"bug"}}) {
    // Only the id, name, trigger and actions are set; everything else keeps Rule's defaults.
    Rule r;
    r.id = "od";
    r.name = "Overdue";
    r.trigger = trigger::CardOverdue{};
    r.actions = std::move(actions);
    return r;
}

// The fixed clock is declared first, so it exists before boards_ is built. boards_ starts as one
// board, "b1".
class Sweep : public ::testing::Test {
protected:
    // The clock stands at 10:00:00.000 UTC.
    testing::Deterministic fixed_{"2024-05-01T10:00:00.000Z"};
    std::vector<Board> boards_{make_board("b1")};
    // find_card_mut's result is dereferenced unchecked, so this must only be called with an id
    // that exists on that board.
    Card& card(std::string_view id, std::size_t board = 0) {
        return *find_card_mut(boards_[board].cards, id);
    }
};

TEST_F(Sweep, QualifyingDueDates) {
    struct Case {
        std::optional<std::string> due;
        bool overdue;
    } cases[] = {
        {"2024-05-01T09:59:59.999Z", true},
        {"2024-05-01T10:00:00.000Z", false},  // equal is not earlier
        {"2024-05-01T10:00:00.001Z", false},
        {"2024-05-01t09:00:00z", true},
        {"2024-05-01 11:59:00+02:00", true},
        {"2024-05-01 12:00:00+02:00", false},
        {"2024-05-01T09:00:00", false},  // no offset
        {"2024-05-01", false},
        {"yesterday", false},
        {"2024-02-30T10:00:00Z", false},
        {std::nullopt, false},
    };
    // Each case replaces the cards and rules, so run_count restarts at zero. A due date qualifies
    // only as a full timestamp with Z or an offset, strictly before now. Lower-case t and z and a
    // space separator are accepted. 11:59+02:00 is 09:59 UTC, one minute early, while 12:00+02:00
    // equals now. Dates without an offset and impossible dates never qualify.
    for (const Case& c : cases) {
        boards_[0].cards = {due_card("c1", c.due)};
        boards_[0].rules = {overdue_rule()};
        EXPECT_EQ(sweep_overdue(boards_), c.overdue ? V{"b1"} : V{}) << c.due.value_or("none");
        EXPECT_EQ(card("c1").overdue_fired, c.overdue);
        EXPECT_EQ(boards_[0].rules[0].run_count, c.overdue ? 1u : 0u);
    }
}

TEST_F(Sweep, FiresOncePerDueDate) {
    boards_[0].cards = {due_card("c1", "2024-05-01T09:59:59.999Z")};
    boards_[0].rules = {overdue_rule()};
    EXPECT_EQ(sweep_overdue(boards_), V{"b1"});
    EXPECT_EQ(card("c1").tag_ids, V{"bug"});
    // The card's mark is already set, so the second sweep reports nothing and the rule's count
    // stays at one.
    EXPECT_EQ(sweep_overdue(boards_), V{});
    EXPECT_EQ(boards_[0].rules[0].run_count, 1u);

    (void)set_card_due(boards_[0].cards, "c1", "2024-05-01T09:00:00.000Z");
    EXPECT_EQ(sweep_overdue(boards_), V{"b1"});
    EXPECT_EQ(boards_[0].rules[0].run_count, 2u);
}

TEST_F(Sweep, MarksCardsWithoutRules) {
    boards_[0].cards = {due_card("c1", "2024-04-01T00:00:00Z")};
    // The card is marked and its board reported even though no rule reacts to overdue cards.
    EXPECT_EQ(sweep_overdue(boards_), V{"b1"});
    EXPECT_TRUE(card("c1").overdue_fired);
}

TEST_F(Sweep, SkipsArchivedAndCompletedCards) {
    boards_[0].cards = {due_card("a", "2024-04-01T00:00:00Z"), due_card("c", "2024-04-01T00:00:00Z")};
    card("a").archived = true;
    card("c").completed = true;
    EXPECT_EQ(sweep_overdue(boards_), V{});
    EXPECT_FALSE(card("a").overdue_fired);
    EXPECT_FALSE(card("c").overdue_fired);

    card("c").completed = false;  // reopened with its mark still clear
    EXPECT_EQ(sweep_overdue(boards_), V{"b1"});
}

TEST_F(Sweep, ReportsEachBoardOnceInOrder) {
    boards_ = {make_board("b1"), make_board("b2"), make_board("b3")};
    for (const char* id : {"x", "y", "z"}) boards_[2].cards.push_back(due_card(id, "2024-04-01T00:00:00Z"));
    boards_[0].cards = {due_card("c1", "2024-04-01T00:00:00Z")};
    boards_[1].cards = {due_card("c1", "2099-01-01T00:00:00Z")};
    for (Board& b : boards_) b.rules = {overdue_rule()};
    // b2's only card is due in the future, so it is left out. b3 is reported once despite three
    // overdue cards, and boards come back in their stored order.
    EXPECT_EQ(sweep_overdue(boards_), (V{"b1", "b3"}));
    EXPECT_EQ(boards_[2].rules[0].run_count, 3u) << "one cascade per card";
}

TEST_F(Sweep, RulesThatMoveTheDueDate) {
    boards_[0].cards = {due_card("c1", "2024-05-01T09:00:00.000Z")};

    // SetDueIn{1} sets the due date one day past the clock: the sweep at 10:00 gives
    // 2024-05-02T10:00. The card is no longer overdue and its mark is clear for the new date.
    boards_[0].rules = {overdue_rule({rule_action::SetDueIn{1}})};
    EXPECT_EQ(sweep_overdue(boards_), V{"b1"});
    EXPECT_EQ(card("c1").due_date, "2024-05-02T10:00:00.000Z");
    EXPECT_FALSE(card("c1").overdue_fired);
    EXPECT_EQ(sweep_overdue(boards_), V{});
    // Moving the clock 1 ms past the new due date makes the card overdue again.
    fixed_.clock.advance(24h + 1ms);
    EXPECT_EQ(sweep_overdue(boards_), V{"b1"});

    // SetDueIn{-1} sets a date a day before now, which is still overdue. Each move clears the
    // mark, so every sweep fires again.
    boards_[0].rules = {overdue_rule({rule_action::SetDueIn{-1}})};
    (void)set_card_due(boards_[0].cards, "c1", "2024-05-01T09:00:00.000Z");
    EXPECT_EQ(sweep_overdue(boards_), V{"b1"});
    EXPECT_EQ(sweep_overdue(boards_), V{"b1"}) << "fires at every sweep while the rule moves it back";
}

TEST_F(Sweep, CardsSharingAnIdAreEachMarkedOnce) {
    // Ids read from files are not checked for uniqueness.
    boards_[0].cards = {due_card("dup", "2024-04-01T00:00:00Z"), due_card("dup", "2024-04-01T00:00:00Z")};
    boards_[0].rules = {overdue_rule()};
    // Both copies get marked, but the rule runs once, because the cascade starts once per distinct
    // id.
    EXPECT_EQ(sweep_overdue(boards_), V{"b1"});
    EXPECT_TRUE(boards_[0].cards[0].overdue_fired);
    EXPECT_TRUE(boards_[0].cards[1].overdue_fired);
    EXPECT_EQ(boards_[0].rules[0].run_count, 1u) << "one cascade per distinct id";
    EXPECT_EQ(sweep_overdue(boards_), V{}) << "the second card does not fire again";
}

TEST_F(Sweep, NothingToSweep) {
    std::vector<Board> none;
    EXPECT_EQ(sweep_overdue(none), V{});
    // With nothing due, the sweep must leave every board equal to its copy under Board's equality,
    // not just report nothing.
    const std::vector<Board> before = boards_;
    EXPECT_EQ(sweep_overdue(boards_), V{});
    EXPECT_EQ(boards_, before);
}

}  // namespace
}  // namespace tv
