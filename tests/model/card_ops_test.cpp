// Card operations: what each writes to the activity log, which events it
// reports, and where a moved card lands.
#include <gtest/gtest.h>

#include "model/card_ops.hpp"
#include "support/builders.hpp"
#include "support/fakes.hpp"

namespace tv {
namespace {

using testing::activity_texts;
using testing::card_order;
using testing::make_board;
using testing::make_card;
using V = std::vector<std::string>;

class CardOps : public ::testing::Test {
protected:
    // Declared before board_, so it is constructed before make_board runs for the default board.
    testing::Deterministic fixed_;
    Board board_ = make_board();
    // Dereferences the lookup without a check, so callers pass only ids that are on board_. The
    // reference stays valid only until board_.cards is reassigned or resized.
    Card& card(std::string_view id) { return *find_card_mut(board_.cards, id); }
};

// The log stops at 150 entries once it reaches that size, but a longer log shrinks by only one per
// call. 149 grows to 150 and keeps id "0". 150 and 160 each gain "new" and lose their oldest
// entry, so the front becomes "1" and the size stays put.
TEST_F(CardOps, ActivityLogIsCappedAt150) {
    struct Case {
        std::size_t before, after;
    } cases[] = {{149, 150}, {150, 150}, {160, 160}};
    for (const Case& c : cases) {
        Card card;
        for (std::size_t i = 0; i < c.before; ++i)
            card.activity.push_back(Activity{std::to_string(i), "old", "t", false});
        log_activity(card, "new");
        ASSERT_EQ(card.activity.size(), c.after);
        EXPECT_EQ(card.activity.back().text, "new");
        EXPECT_EQ(card.activity.front().id, c.before < 150 ? "0" : "1");
    }
}

TEST_F(CardOps, CreateCardTakesTheNextNumber) {
    board_.next_number = 7;
    // Surrounding whitespace is trimmed, including the trailing no-break space, not just ASCII
    // spaces.
    Card c = create_card(board_, "todo", "  Write docs\u00a0");
    EXPECT_EQ(c.number, 7u);
    EXPECT_EQ(board_.next_number, 8u);
    EXPECT_EQ(c.title, "Write docs");
    EXPECT_EQ(activity_texts(c), V{"Card created"});
    EXPECT_EQ(c.created_at, "2024-05-01T09:30:00.000Z");
    EXPECT_TRUE(board_.cards.empty()) << "the caller places the card";

    // The counter is unsigned 32-bit: the card takes the maximum value and the counter wraps to 0
    // rather than failing.
    board_.next_number = 4294967295u;
    EXPECT_EQ(create_card(board_, "todo", "x").number, 4294967295u);
    EXPECT_EQ(board_.next_number, 0u);
}

// Each setter is first given the value the card already holds, and then every call names something
// absent. None of them may report an event or write activity, and the whole-board comparison at
// the end checks both.
TEST_F(CardOps, RepeatedChangesChangeNothing) {
    Card c = make_card("c1", "todo");
    c.completed = true;
    c.priority = Priority::High;
    c.due_date = "2024-06-01T00:00:00.000Z";
    c.overdue_fired = true;
    c.kind = "fix";
    c.tag_ids = {"bug"};
    c.member_ids = {"m1"};
    board_.cards = {c};
    const Board before = board_;

    EXPECT_TRUE(set_card_complete(board_.cards, "c1", true).empty());
    EXPECT_TRUE(set_card_priority(board_.cards, "c1", Priority::High).empty());
    EXPECT_TRUE(set_card_due(board_.cards, "c1", "2024-06-01T00:00:00.000Z").empty());
    EXPECT_TRUE(set_card_kind(board_, "c1", "fix").empty());
    EXPECT_TRUE(add_tag_to_card(board_, "c1", "bug").empty());
    EXPECT_TRUE(assign_member_to_card(board_, "c1", "m1").empty());
    // Unknown ids: no card, no tag, no member, no card type, no list.
    EXPECT_TRUE(set_card_complete(board_.cards, "nope", false).empty());
    EXPECT_TRUE(add_tag_to_card(board_, "c1", "nope").empty());
    EXPECT_TRUE(assign_member_to_card(board_, "c1", "nope").empty());
    EXPECT_TRUE(set_card_kind(board_, "c1", "nope").empty()) << "even though the card has a type";
    // An unknown target list leaves the card in place and reports nothing.
    EXPECT_TRUE(move_card(board_, "c1", "nope", std::nullopt).empty());
    EXPECT_TRUE(move_card(board_, "nope", "done", std::nullopt).empty());
    EXPECT_TRUE(remove_tag_from_card(board_, "c1", "ui").empty());
    EXPECT_TRUE(unassign_member_from_card(board_, "c1", "m2").empty());
    // Board equality covers the activity logs, so this also proves that no no-op wrote an entry.
    EXPECT_EQ(board_, before);
}

// Entries show names rather than ids (ui as UI, m2 as Bo, list ids as list names). Clearing the
// due date, setting or clearing the type, and unassigning log an entry but report no event.
TEST_F(CardOps, ChangesWriteTheirEntryAndEvent) {
    board_.cards = {make_card("c1", "todo")};
    auto& cards = board_.cards;
    // A braced initializer list is evaluated in order, so the thirteen calls change the same card
    // one after another. Its log therefore lines up index by index with this table.
    struct Step {
        CardEvents events;
        const char* entry;
        CardEvents expected;
    } steps[] = {
        {set_card_complete(cards, "c1", true), "Marked complete", {{EventKind::CardCompleted, "", Priority::None}}},
        {set_card_complete(cards, "c1", false), "Reopened", {{EventKind::CardReopened, "", Priority::None}}},
        {set_card_priority(cards, "c1", Priority::Medium), "Set priority to Medium",
         {{EventKind::PriorityChanged, "", Priority::Medium}}},
        {set_card_priority(cards, "c1", Priority::None), "Set priority to No priority",
         {{EventKind::PriorityChanged, "", Priority::None}}},
        {set_card_due(cards, "c1", "later"), "Changed the due date", {{EventKind::DueDateSet, "", Priority::None}}},
        {set_card_due(cards, "c1", std::nullopt), "Removed the due date", {}},
        {set_card_kind(board_, "c1", "add"), "Set type to [Add]", {}},
        {set_card_kind(board_, "c1", std::nullopt), "Cleared the type", {}},
        {add_tag_to_card(board_, "c1", "ui"), "Added tag \u201cUI\u201d", {{EventKind::TagAdded, "ui", Priority::None}}},
        {remove_tag_from_card(board_, "c1", "ui"), "Removed tag \u201cUI\u201d",
         {{EventKind::TagRemoved, "ui", Priority::None}}},
        {assign_member_to_card(board_, "c1", "m2"), "Assigned Bo",
         {{EventKind::MemberAssigned, "m2", Priority::None}}},
        {unassign_member_from_card(board_, "c1", "m2"), "Unassigned Bo", {}},
        {move_card(board_, "c1", "done", std::nullopt), "Moved from \u201cTo Do\u201d to \u201cDone\u201d",
         {{EventKind::CardMoved, "done", Priority::None}}},
    };
    // Taken after every step has run; no step adds or removes cards, so index 0 is still c1.
    const Card& c = board_.cards[0];
    ASSERT_EQ(c.activity.size(), std::size(steps));
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(c.activity[i].text, steps[i].entry);
        EXPECT_FALSE(c.activity[i].automated);
        EXPECT_EQ(steps[i].events, steps[i].expected) << steps[i].entry;
    }
}

// completed_at takes the current time on completion and returns to nullopt on reopening, rather
// than keeping the earlier completion time.
TEST_F(CardOps, CompletionTimeFollowsTheFlag) {
    board_.cards = {make_card("c1", "todo")};
    (void)set_card_complete(board_.cards, "c1", true);
    EXPECT_EQ(card("c1").completed_at, "2024-05-01T09:30:00.000Z");
    (void)set_card_complete(board_.cards, "c1", false);
    EXPECT_EQ(card("c1").completed_at, std::nullopt);
}

// Setting a due date and removing one both reset overdue_fired to false.
TEST_F(CardOps, DueDateChangesClearTheOverdueMark) {
    board_.cards = {make_card("c1", "todo")};
    card("c1").overdue_fired = true;
    (void)set_card_due(board_.cards, "c1", "2024-06-01T00:00:00.000Z");
    EXPECT_FALSE(card("c1").overdue_fired);
    card("c1").overdue_fired = true;
    (void)set_card_due(board_.cards, "c1", std::nullopt);
    EXPECT_FALSE(card("c1").overdue_fired);
}

// Ids that name no board tag or member can still be removed. Both copies of "gone" go, the tag
// removal still reports an event, the unassignment reports none, and each logged name is empty.
TEST_F(CardOps, StaleIdsAreRemovedWithAnEmptyName) {
    Card c = make_card("c1", "todo");
    c.tag_ids = {"gone", "bug", "gone"};
    c.member_ids = {"ghost"};
    board_.cards = {c};
    EXPECT_EQ(remove_tag_from_card(board_, "c1", "gone"),
              (CardEvents{{EventKind::TagRemoved, "gone", Priority::None}}));
    EXPECT_TRUE(unassign_member_from_card(board_, "c1", "ghost").empty());
    EXPECT_EQ(card("c1").tag_ids, V{"bug"});
    EXPECT_TRUE(card("c1").member_ids.empty());
    EXPECT_EQ(activity_texts(card("c1")), (V{"Removed tag \u201c\u201d", "Unassigned "}));
}

// A before-card in the target list puts the moved card in front of it, archived or not. Otherwise
// the card goes right after the target list's last open card, with that list's archived cards
// staying behind it. If the list has no open card, the card goes to the very end of the sequence.
// Staying in the same list reports no event and logs nothing.
TEST_F(CardOps, MovePlacement) {
    struct Case {
        const char* name;
        std::vector<Card> cards;
        const char* card;
        const char* list;
        std::optional<std::string_view> before;
        V order;
        bool moved;
    } cases[] = {
        {"before a card of the target list",
         {make_card("a", "todo"), make_card("b", "done"), make_card("c", "done")},
         "a", "done", "c", V{"b", "a", "c"}, true},
        {"before an archived card of the target list",
         {make_card("a", "todo"), make_card("b", "done", true)},
         "a", "done", "b", V{"a", "b"}, true},
        {"after the last open card; archived ones stay behind",
         {make_card("a", "todo"), make_card("b", "done"), make_card("x", "done", true),
          make_card("z", "todo")},
         "a", "done", std::nullopt, V{"b", "a", "x", "z"}, true},
        {"before-card of another list falls back",
         {make_card("a", "todo"), make_card("b", "done"), make_card("z", "todo")},
         "a", "done", "z", V{"b", "a", "z"}, true},
        {"before-card naming the moved card falls back",
         {make_card("a", "todo"), make_card("b", "todo"), make_card("z", "done")},
         "a", "todo", "a", V{"b", "a", "z"}, false},
        {"into a list of archived cards only: to the end",
         {make_card("x", "done", true), make_card("a", "todo"), make_card("z", "todo")},
         "a", "done", std::nullopt, V{"x", "z", "a"}, true},
        {"into an empty list: to the end",
         {make_card("a", "todo"), make_card("z", "todo")},
         "a", "doing", std::nullopt, V{"z", "a"}, true},
        {"within its own list: after the last open card, no event",
         {make_card("a", "todo"), make_card("b", "todo"), make_card("z", "done")},
         "a", "todo", std::nullopt, V{"b", "a", "z"}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the whole card sequence, so no state carries over between cases.
        board_.cards = c.cards;
        CardEvents events = move_card(board_, c.card, c.list, c.before);
        EXPECT_EQ(card_order(board_), c.order);
        // Even a fallback placement sets list_id to the target list.
        EXPECT_EQ(card(c.card).list_id, c.list);
        EXPECT_EQ(events.size(), c.moved ? 1u : 0u);
        EXPECT_EQ(card(c.card).activity.size(), c.moved ? 1u : 0u);
    }
}

// A card whose list id is not on the board logs "(deleted list)" as the source name.
TEST_F(CardOps, MoveOutOfADeletedList) {
    board_.cards = {make_card("a", "gone")};
    (void)move_card(board_, "a", "done", std::nullopt);
    EXPECT_EQ(activity_texts(card("a")), V{"Moved from \u201c(deleted list)\u201d to \u201cDone\u201d"});
}

TEST_F(CardOps, RequireCardNamesTheMissingCard) {
    board_.cards = {make_card("a", "todo")};
    // On success the result holds a pointer to the element inside the vector itself.
    EXPECT_EQ(*require_card(board_.cards, "a"), &board_.cards[0]);
    auto missing = require_card(board_.cards, "b");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.message(), "card not found");
}

}  // namespace
}  // namespace tv
