// Card, checklist and comment edits: placement, activity entries, and which
// edits run the rules with which events.
#include <gtest/gtest.h>

#include "helpers.hpp"

namespace tv::testing {
namespace {

using namespace action;

// A rule that tags the card "ui" for every event of one kind, so a test can
// see whether the edit ran the rules with that event.
Rule tag_on(Trigger trigger, std::string id = "watch") {
    // No conditions and one action, tagging ui; the id lets two such rules on one board be told
    // apart.
    return Rule{std::move(id), "Watch", true, std::move(trigger), {},
                {rule_action::AddTag{"ui"}}, 0, {}};
}

bool has_tag(const Card& card, std::string_view tag) {
    return std::find(card.tag_ids.begin(), card.tag_ids.end(), tag) != card.tag_ids.end();
}

// Throws instead of returning null, so a missing card fails the test at once rather than through a
// null pointer.
const Card& card_by_id(const Board& board, std::string_view id) {
    const Card* card = find_by_id(board.cards, id);
    if (!card) throw std::logic_error("no such card");
    return *card;
}

TEST(AddCard, AppendsLastInItsListAndRunsCreatedThenMoved) {
    Deterministic fixed;
    Board board = board_with_cards();
    // The target list is archived, yet the card is still added to it.
    board.lists[1].archived = true;
    // The first rule sees card_created and moves the card away; the second
    // reacts to card_moved into "doing" only if that event came after.
    board.rules = {Rule{"r1", "Created", true, trigger::CardCreated{}, {},
                        {rule_action::MoveToList{"done", Position::Bottom}}, 0, {}},
                   tag_on(trigger::CardMoved{"doing"}, "r2")};

    // The title is trimmed, the card takes number 4 from next_number, which moves to 5, and r1
    // moves it to done.
    ASSERT_TRUE(apply(board, AddCard{"doing", "  New task "}).ok());
    const Card& card = board.cards.back();
    EXPECT_EQ(card.title, "New task");
    EXPECT_EQ(card.number, 4u);
    EXPECT_EQ(board.next_number, 5u);
    EXPECT_EQ(card.list_id, "done");
    // The card got ui although it now sits in done, so the moved-into-doing event ran after r1 had
    // handled card_created; the activity shows the same order, each action's entry before its
    // rule's ran entry.
    EXPECT_TRUE(has_tag(card, "ui"));
    EXPECT_EQ(activity_texts(card),
              (std::vector<std::string>{"Card created",
                                        "Moved from \u201cDoing\u201d to \u201cDone\u201d",
                                        "Automation \u201cCreated\u201d ran",
                                        "Added tag \u201cUI\u201d", "Automation \u201cWatch\u201d ran"}));
}

TEST(CardEdits, TitleDescriptionAndArchive) {
    Deterministic fixed;
    Board board = board_with_cards();
    // Titles are trimmed but descriptions are stored as typed, and an empty description is
    // accepted.
    ASSERT_TRUE(apply(board, SetTitle{"c1", "  Better  "}).ok());
    ASSERT_TRUE(apply(board, SetDescription{"c2", "  kept as typed \n"}).ok());
    EXPECT_EQ(board.cards[0].title, "Better");
    EXPECT_EQ(board.cards[1].description, "  kept as typed \n");
    ASSERT_TRUE(apply(board, SetDescription{"c2", ""}).ok());
    EXPECT_EQ(board.cards[1].description, "");

    ASSERT_TRUE(apply(board, ArchiveCard{"c1"}).ok());
    // Archiving an already archived card still succeeds and still logs an entry, hence two
    // Archived lines.
    ASSERT_TRUE(apply(board, ArchiveCard{"c1"}).ok());
    EXPECT_TRUE(board.cards[0].archived);
    ASSERT_TRUE(apply(board, RestoreCard{"c1"}).ok());
    EXPECT_FALSE(board.cards[0].archived);
    EXPECT_EQ(activity_texts(board.cards[0]),
              (std::vector<std::string>{"Archived", "Archived", "Restored from archive"}));

    // DeleteCard drops the card outright, leaving the other two in order.
    ASSERT_TRUE(apply(board, DeleteCard{"c2"}).ok());
    EXPECT_EQ(card_order(board), (std::vector<std::string>{"c1", "c3"}));
}

TEST(MoveCard, Placements) {
    struct Case {
        const char* what;
        std::string card_id, list_id;
        std::optional<std::string> before_id;
        std::vector<std::string> expected;
    };
    // todo: a1, a2, a3 (archived); doing: b1.
    const Case cases[] = {
        {"before a card of the target list", "b1", "todo", "a2", {"a1", "b1", "a2", "a3"}},
        {"no before_id: after the last open card of the list", "b1", "todo", std::nullopt,
         {"a1", "a2", "b1", "a3"}},
        {"before_id in another list counts as none", "a1", "doing", "a2",
         {"a2", "a3", "b1", "a1"}},
        {"reorder within the list", "a2", "todo", "a1", {"a2", "a1", "a3", "b1"}},
        {"empty target list: the very end", "a1", "done", std::nullopt, {"a2", "a3", "b1", "a1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board = make_board();
        board.cards = {make_card("a1", "todo"), make_card("a2", "todo"),
                       make_card("a3", "todo", true), make_card("b1", "doing")};
        ASSERT_TRUE(apply(board, MoveCard{c.card_id, c.list_id, c.before_id}).ok());
        EXPECT_EQ(card_order(board), c.expected);
    }
}

TEST(MoveCard, RunsRulesOnlyWhenTheListChanges) {
    Deterministic fixed;
    Board board = board_with_cards();
    board.rules = {tag_on(trigger::CardMoved{})};
    ASSERT_TRUE(apply(board, MoveCard{"c2", "todo", "c1"}).ok());
    EXPECT_FALSE(has_tag(card_by_id(board, "c2"), "ui"));
    EXPECT_TRUE(card_by_id(board, "c2").activity.empty());

    // Moving into another list does, and the rule tags the card.
    ASSERT_TRUE(apply(board, MoveCard{"c2", "done", std::nullopt}).ok());
    EXPECT_TRUE(has_tag(card_by_id(board, "c2"), "ui"));
}

TEST(CardEdits, ToggleTagAndMemberRunTheirRules) {
    Deterministic fixed;
    Board board = board_with_cards();
    board.rules = {tag_on(trigger::MemberAssigned{"m1"}, "r1"),
                   Rule{"r2", "Urgent", true, trigger::TagAdded{"bug"}, {},
                        {rule_action::SetPriority{Priority::High}}, 0, {}}};

    // Adding bug fires the TagAdded rule, raising priority; the second toggle removes the tag.
    ASSERT_TRUE(apply(board, ToggleTag{"c1", "bug"}).ok());
    EXPECT_EQ(board.cards[0].priority, Priority::High);
    ASSERT_TRUE(apply(board, ToggleTag{"c1", "bug"}).ok());
    EXPECT_FALSE(has_tag(board.cards[0], "bug"));

    // Assigning m1 fires the MemberAssigned rule; toggling again unassigns and logs the member's
    // name.
    ASSERT_TRUE(apply(board, ToggleMember{"c2", "m1"}).ok());
    EXPECT_EQ(board.cards[1].member_ids, std::vector<std::string>{"m1"});
    EXPECT_TRUE(has_tag(board.cards[1], "ui"));
    ASSERT_TRUE(apply(board, ToggleMember{"c2", "m1"}).ok());
    EXPECT_TRUE(board.cards[1].member_ids.empty());
    EXPECT_EQ(activity_texts(board.cards[1]).back(), "Unassigned Ann");
}

TEST(CardEdits, CompleteAndPriorityRunRulesTypeDoesNot) {
    Deterministic fixed;
    Board board = board_with_cards();
    board.rules = {tag_on(trigger::PriorityChanged{Priority::Low}, "r1")};
    // SetPriority runs the rules with the new priority, so the Low rule tags c1.
    ASSERT_TRUE(apply(board, SetPriority{"c1", Priority::Low}).ok());
    EXPECT_TRUE(has_tag(board.cards[0], "ui"));

    ASSERT_TRUE(apply(board, SetComplete{"c2", true}).ok());
    // Marking an already complete card again adds no second entry; completed_at is the time fixed
    // by Deterministic.
    ASSERT_TRUE(apply(board, SetComplete{"c2", true}).ok());
    EXPECT_EQ(activity_texts(board.cards[1]), std::vector<std::string>{"Marked complete"});
    EXPECT_EQ(board.cards[1].completed_at, "2024-05-01T09:30:00.000Z");

    // SetKind logs the label in brackets when set and a plain entry when cleared.
    ASSERT_TRUE(apply(board, SetKind{"c3", "fix"}).ok());
    EXPECT_EQ(board.cards[2].kind, "fix");
    ASSERT_TRUE(apply(board, SetKind{"c3", std::nullopt}).ok());
    EXPECT_FALSE(board.cards[2].kind);
    EXPECT_EQ(activity_texts(board.cards[2]),
              (std::vector<std::string>{"Set type to [Fix]", "Cleared the type"}));
}

TEST(SetDates, StartAsSentDueThroughTheCardOperation) {
    Deterministic fixed;
    Board board = board_with_cards();
    board.rules = {tag_on(trigger::DueDateSet{})};
    board.cards[0].overdue_fired = true;

    // The start is stored as sent, even when it is not a date; setting a due date resets
    // overdue_fired and runs the DueDateSet rule.
    ASSERT_TRUE(apply(board, SetDates{"c1", "not a date", "2024-06-01T00:00:00.000Z"}).ok());
    const Card& card = board.cards[0];
    EXPECT_EQ(card.start_date, "not a date");
    EXPECT_EQ(card.due_date, "2024-06-01T00:00:00.000Z");
    EXPECT_FALSE(card.overdue_fired);
    EXPECT_TRUE(has_tag(card, "ui"));

    // Sending only a start clears the due date.
    ASSERT_TRUE(apply(board, SetDates{"c1", "2024-05-02T00:00:00.000Z", std::nullopt}).ok());
    EXPECT_FALSE(board.cards[0].due_date);
    EXPECT_EQ(activity_texts(board.cards[0]).back(), "Removed the due date");
}

TEST(DuplicateCard, CopiesContentButNotStateRightAfterTheSource) {
    Deterministic fixed;
    Board board = board_with_cards();
    board.rules = {tag_on(trigger::CardCreated{})};
    Card& source = board.cards[0];
    source.title = "Ship";
    source.description = "desc";
    source.tag_ids = {"bug"};
    source.member_ids = {"m2"};
    source.start_date = "2024-01-01T00:00:00.000Z";
    source.due_date = "2024-02-01T00:00:00.000Z";
    source.priority = Priority::Medium;
    source.kind = "fix";
    source.completed = true;
    source.completed_at = "2024-01-05T00:00:00.000Z";
    source.archived = true;
    source.overdue_fired = true;
    source.checklists = {Checklist{"cl", "Plan", {CheckItem{"i1", "a", true}, CheckItem{"i2", "b", true}}}};
    source.comments = {Comment{"k", std::nullopt, "hi", "2024-01-01T00:00:00.000Z"}};
    const Card before = source;

    // The copy is placed right after its source in card order, and the source itself is left
    // unchanged.
    ASSERT_TRUE(apply(board, DuplicateCard{"c1"}).ok());
    EXPECT_EQ(card_order(board)[0], "c1");
    EXPECT_EQ(board.cards[0], before);
    const Card& copy = board.cards[1];
    // The copy takes the next id in the sequence and number 4, advancing next_number to 5.
    EXPECT_EQ(copy.id, "00000000000040008000000000000001");
    EXPECT_EQ(copy.number, 4u);
    EXPECT_EQ(board.next_number, 5u);
    // " (copy)" is appended to the title; content fields carry over, and the CardCreated rule adds
    // ui to the copy's tags.
    EXPECT_EQ(copy.title, "Ship (copy)");
    EXPECT_EQ(copy.list_id, "todo");
    EXPECT_EQ(copy.description, "desc");
    EXPECT_EQ(copy.tag_ids, (std::vector<std::string>{"bug", "ui"}));
    EXPECT_EQ(copy.member_ids, std::vector<std::string>{"m2"});
    EXPECT_EQ(copy.start_date, before.start_date);
    EXPECT_EQ(copy.due_date, before.due_date);
    EXPECT_EQ(copy.priority, Priority::Medium);
    EXPECT_EQ(copy.kind, "fix");
    // State does not carry over: completion, its time, and the archive and overdue flags are
    // cleared, and comments are dropped.
    EXPECT_FALSE(copy.completed || copy.completed_at || copy.archived || copy.overdue_fired);
    EXPECT_TRUE(copy.comments.empty());
    // created_at is the time fixed by Deterministic.
    EXPECT_EQ(copy.created_at, "2024-05-01T09:30:00.000Z");
    // Ids: the card, its "Card created" entry, then the checklist and its items.
    EXPECT_EQ(copy.checklists,
              (std::vector<Checklist>{{"00000000000040008000000000000003", "Plan",
                                       {{"00000000000040008000000000000004", "a", false},
                                        {"00000000000040008000000000000005", "b", false}}}}));
    EXPECT_EQ(activity_texts(copy).front(), "Card created");

    board.cards[0].title = "";
    // An empty source title gives just (copy), with no leading space.
    ASSERT_TRUE(apply(board, DuplicateCard{"c1"}).ok());
    EXPECT_EQ(board.cards[1].title, "(copy)");
}

TEST(Checklists, AddRenameDeleteAndItems) {
    Deterministic fixed;
    Board board = board_with_cards();
    // A blank checklist title becomes Checklist; a blank rename keeps the current title.
    ASSERT_TRUE(apply(board, AddChecklist{"c1", "  "}).ok());
    const std::string cl = board.cards[0].checklists[0].id;
    EXPECT_EQ(board.cards[0].checklists[0].title, "Checklist");
    ASSERT_TRUE(apply(board, RenameChecklist{"c1", cl, " Plan "}).ok());
    ASSERT_TRUE(apply(board, RenameChecklist{"c1", cl, " "}).ok());
    EXPECT_EQ(board.cards[0].checklists[0].title, "Plan");

    ASSERT_TRUE(apply(board, AddCheckItem{"c1", cl, " one "}).ok());
    // An item sent to an unknown checklist on a known card succeeds and adds nothing.
    ASSERT_TRUE(apply(board, AddCheckItem{"c1", "nope", "lost"}).ok());
    const std::string item = board.cards[0].checklists[0].items[0].id;
    ASSERT_TRUE(apply(board, EditCheckItem{"c1", cl, item, " uno "}).ok());
    // Item text is trimmed, and a blank edit keeps the old text.
    ASSERT_TRUE(apply(board, EditCheckItem{"c1", cl, item, "  "}).ok());
    EXPECT_EQ(board.cards[0].checklists[0].items,
              (std::vector<CheckItem>{{item, "uno", false}}));

    ASSERT_TRUE(apply(board, DeleteCheckItem{"c1", cl, item}).ok());
    EXPECT_TRUE(board.cards[0].checklists[0].items.empty());
    ASSERT_TRUE(apply(board, DeleteChecklist{"c1", cl}).ok());
    EXPECT_TRUE(board.cards[0].checklists.empty());
    // None of the checklist edits adds an activity entry.
    EXPECT_TRUE(board.cards[0].activity.empty());
}

// ChecklistCompleted fires only on the tick that turns a nonempty checklist from partly done to
// all done, each time that happens.
TEST(ToggleCheckItem, OnlyTheTickThatCompletesTheChecklistRunsRules) {
    Deterministic fixed;
    Board board = board_with_cards();
    board.rules = {Rule{"r1", "Done", true, trigger::ChecklistCompleted{}, {},
                        {rule_action::MarkComplete{}}, 0, {}}};
    board.cards[0].checklists = {
        Checklist{"cl", "Plan", {CheckItem{"i1", "a", true}, CheckItem{"i2", "b", false}}},
        Checklist{"empty", "Empty", {}}};
    auto completions = [&] { return board.rules[0].run_count; };

    // An unknown item and an item sent to an empty checklist complete nothing, so the count stays
    // 0.
    ASSERT_TRUE(apply(board, ToggleCheckItem{"c1", "cl", "zz", true}).ok());
    ASSERT_TRUE(apply(board, ToggleCheckItem{"c1", "empty", "i1", true}).ok());
    EXPECT_EQ(completions(), 0u);

    // Ticking i2 finishes cl: the rule runs once and its MarkComplete completes the card.
    ASSERT_TRUE(apply(board, ToggleCheckItem{"c1", "cl", "i2", true}).ok());
    EXPECT_EQ(completions(), 1u);
    EXPECT_TRUE(board.cards[0].completed);
    // Ticking i2 again changes nothing, and unticking i1 breaks completion, so neither runs the
    // rule.
    ASSERT_TRUE(apply(board, ToggleCheckItem{"c1", "cl", "i2", true}).ok());
    ASSERT_TRUE(apply(board, ToggleCheckItem{"c1", "cl", "i1", false}).ok());
    EXPECT_EQ(completions(), 1u);
    EXPECT_FALSE(board.cards[0].checklists[0].items[0].done);

    // Ticking i1 again completes cl anew and the rule runs a second time.
    ASSERT_TRUE(apply(board, ToggleCheckItem{"c1", "cl", "i1", true}).ok());
    EXPECT_EQ(completions(), 2u);
}

TEST(AddComment, AddsTheAuthorAsMemberBeforeTheCardCheck) {
    Deterministic fixed;
    Board board = board_with_cards();

    // On a single Board the failure keeps the author u7, added before the card check, as a member
    // under the given name.
    EXPECT_EQ(outcome(apply(board, AddComment{"nope", "u7", "Zoe", "hi"})), "card not found");
    ASSERT_EQ(board.members.size(), 3u);
    EXPECT_EQ(board.members.back(), (Member{"u7", "Zoe", "#f59e42"}));

    // A known author is not renamed or added again, and the comment text is trimmed.
    ASSERT_TRUE(apply(board, AddComment{"c1", "u7", "Other name", "  hello  "}).ok());
    EXPECT_EQ(board.members.size(), 3u);
    // An author id without a name, or no author at all, adds no member; the comment keeps the id
    // or none.
    ASSERT_TRUE(apply(board, AddComment{"c1", "u8", std::nullopt, "by id only"}).ok());
    ASSERT_TRUE(apply(board, AddComment{"c1", std::nullopt, std::nullopt, "anonymous"}).ok());
    EXPECT_EQ(board.members.size(), 3u);
    // Comment ids come from the sequence in order, and each time is the one fixed by
    // Deterministic.
    EXPECT_EQ(board.cards[0].comments,
              (std::vector<Comment>{
                  {"00000000000040008000000000000001", "u7", "hello", "2024-05-01T09:30:00.000Z"},
                  {"00000000000040008000000000000002", "u8", "by id only", "2024-05-01T09:30:00.000Z"},
                  {"00000000000040008000000000000003", std::nullopt, "anonymous",
                   "2024-05-01T09:30:00.000Z"}}));

    const std::string first = board.cards[0].comments[0].id;
    // Deleting a comment removes only that one and, like adding, logs no activity.
    ASSERT_TRUE(apply(board, DeleteComment{"c1", first}).ok());
    EXPECT_EQ(board.cards[0].comments.size(), 2u);
    EXPECT_TRUE(board.cards[0].activity.empty());
}

}  // namespace
}  // namespace tv::testing
