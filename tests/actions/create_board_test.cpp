// Board creation: names, card-number keys, and the sample board with its
// byte-exact texts and working rules.
#include <gtest/gtest.h>

#include "actions/create_board.hpp"
#include "helpers.hpp"

namespace tv::testing {
namespace {

struct KeyCase {
    const char* name;
    const char* key;
};

// Each case pins one key rule. Up to four words give one leading character each: "Mobile app
// launch plan review" gives MALP, and the fifth word is dropped. A single word gives its first
// three letters or digits: "Website" gives WEB and "x" gives X. Hyphens and underscores do not
// split words, so "a-b-c-d" gives ABC and "under_score" gives UND. Punctuation is skipped, so "#1
// priority list" gives 1PL. A name with no letter or digit at all falls back to "TV".
const KeyCase kKeyCases[] = {
    {"Untitled board", "UB"},
    {"Website", "WEB"},
    {"Sprint   planning", "SP"},
    {"Mobile app launch plan review", "MALP"},
    {"Q3 roadmap", "QR"},
    {"\U0001F680 Launch", "L"},
    {"a-b-c-d", "ABC"},
    {"#1 priority list", "1PL"},
    {"(beta) release", "BR"},
    {"x", "X"},
    {"!!!", "TV"},
    {"-- --", "TV"},
    {"\U0001F680", "TV"},
    {"Ma\u00dfe", "MASS"},                   // full upper-casing lengthens the key
    {"alpha\u00a0beta", "AB"},               // a no-break space separates words
    {"alpha\u200bbeta", "ALP"},              // a zero-width space does not
    {"under_score", "UND"},
    {"caf\u00e9 \u00e9t\u00e9", "C\u00c9"},  // letters beyond ASCII
    {"\u0661\u0662\u0663\u0664", "\u0661\u0662\u0663"},  // Arabic-Indic digits (Nd)
    {"\u00bd plan", "\u00bdP"},              // a vulgar fraction is No
};

// SCOPED_TRACE tags any failure with the name under test, so one loop can report every case on its
// own.
TEST(BoardKey, DerivedFromTheName) {
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(derive_board_key(c.name), c.key);
    }
}

TEST(CreateBoard, TrimsTheNameAndFillsEveryField) {
    Deterministic fixed;
    // The true flag in SampleBoard is what brings in the sample member, tags, lists, cards and
    // rules. With false, the board must come out with only the defaults checked here.
    Board board = create_board(action::CreateBoard{"  Team   tasks  ", false, 3});
    // The exact id can only be compared because the Deterministic object is alive while
    // create_board runs.
    EXPECT_EQ(board.id, "00000000000040008000000000000001");
    // Only the outer whitespace is trimmed, and the inner run of three spaces stays in the name.
    // The key still treats that run as one gap: two words give TT.
    EXPECT_EQ(board.name, "Team   tasks");
    EXPECT_EQ(board.key, "TT");
    EXPECT_EQ(board.color, "indigo");
    EXPECT_EQ(board.next_number, 1u);
    // A new board gets the default kinds, while every collection that the sample would fill stays
    // empty.
    EXPECT_EQ(board.kinds, make_default_kinds());
    EXPECT_TRUE(board.members.empty() && board.tags.empty() && board.lists.empty() &&
                board.cards.empty() && board.rules.empty());
    EXPECT_FALSE(board.background);

    // A name made only of whitespace, here a tab and an ideographic space, counts as blank. It
    // falls back to "Untitled board", and the key comes from that fallback, giving UB as in the
    // first key case.
    for (const char* blank : {"", " \t\u3000 "}) {
        Board untitled = create_board(action::CreateBoard{blank, false, {}});
        EXPECT_EQ(untitled.name, "Untitled board");
        EXPECT_EQ(untitled.key, "UB");
    }
}

// Every test gets a fresh sample board named "Demo". Members are built in declaration order, so
// fixed exists before create_board runs in board's initializer.
class SampleBoard : public ::testing::Test {
protected:
    Deterministic fixed;
    Board board = create_board(action::CreateBoard{"Demo", true, {}});

    // The first list with a matching name wins. A miss records a non-fatal failure and returns an
    // empty id, so the comparisons that use it fail too and the test goes on.
    std::string list_id(std::string_view name) const {
        for (const List& l : board.lists)
            if (l.name == name) return l.id;
        ADD_FAILURE() << "no list " << name;
        return {};
    }
    std::string tag_id(std::string_view name) const {
        for (const Tag& t : board.tags)
            if (t.name == name) return t.id;
        ADD_FAILURE() << "no tag " << name;
        return {};
    }
    // This returns a reference and has nothing to point at on a miss, so it throws instead.
    // Googletest reports the uncaught exception as a failure of that test.
    const Card& card(std::uint32_t number) const {
        for (const Card& c : board.cards)
            if (c.number == number) return c;
        throw std::logic_error("no such card");
    }
};

TEST_F(SampleBoard, HasItsMemberTagsListsAndRules) {
    ASSERT_EQ(board.members.size(), 1u);
    EXPECT_EQ(board.members[0].name, "You");
    EXPECT_EQ(board.members[0].color, "#6e8bff");

    // Name and color are kept as pairs in board order, so a reordered or recolored tag fails the
    // comparison.
    std::vector<std::pair<std::string, std::string>> tags;
    for (const Tag& t : board.tags) tags.emplace_back(t.name, t.color);
    EXPECT_EQ(tags, (std::vector<std::pair<std::string, std::string>>{
                        {"Bug", "#ef5b5b"},
                        {"Feature", "#3ecf8e"},
                        {"Chore", "#8b95a7"},
                        {"Blocked", "#f59e42"},
                        {"Needs review", "#a78bfa"},
                        {"Shipped", "#2dd4d4"}}));

    std::vector<std::string> lists;
    for (const List& l : board.lists) {
        lists.push_back(l.name);
        // Each list is checked inside the loop, so a failure names the offending pass.
        EXPECT_FALSE(l.archived || l.color || l.sort);
    }
    EXPECT_EQ(lists, (std::vector<std::string>{"Backlog", "To do", "In progress", "In review",
                                               "Done"}));

    using namespace rule_action;
    // Rules hold lists and tags only by id, so the expected values resolve names through the
    // fixture helpers. The rule ids themselves are generated, so they are copied from the board
    // and every other field is compared exactly.
    const std::string done = list_id("Done");
    const std::vector<Rule> expected{
        {board.rules[0].id, "Ship it", true, trigger::CardMoved{done}, {},
         {MarkComplete{}, AddTag{tag_id("Shipped")}, RemoveTag{tag_id("Blocked")},
          RemoveTag{tag_id("Needs review")}}, 0, std::nullopt},
        {board.rules[1].id, "Completed cards go to Done", true, trigger::CardCompleted{},
         {condition::NotInList{done}}, {MoveToList{done, Position::Top}}, 0, std::nullopt},
        {board.rules[2].id, "Request review", true, trigger::CardMoved{list_id("In review")}, {},
         {AddTag{tag_id("Needs review")}}, 0, std::nullopt},
        {board.rules[3].id, "Reopen cleanup", true, trigger::CardReopened{}, {},
         {RemoveTag{tag_id("Shipped")}, MoveToList{list_id("In progress"), Position::Top}}, 0,
         std::nullopt},
        {board.rules[4].id, "Flag overdue work", true, trigger::CardOverdue{}, {},
         {AddTag{tag_id("Blocked")}, SetPriority{Priority::High},
          rule_action::AddComment{"This card is past its due date."}},
         0, std::nullopt},
    };
    EXPECT_EQ(board.rules, expected);
    // Every generated rule id has 32 characters, the same length as the board id above.
    for (const Rule& r : board.rules) EXPECT_EQ(r.id.size(), 32u);
}

TEST_F(SampleBoard, HasFourCardsWithTheirExactTexts) {
    ASSERT_EQ(board.cards.size(), 4u);
    // next_number is one past the highest sample card number, so the next card made on this board
    // would get 5.
    EXPECT_EQ(board.next_number, 5u);
    // The single sample member is assigned to cards 1 and 2 only, as the loop at the end confirms
    // for cards 3 and 4.
    const std::string you = board.members[0].id;

    const Card& welcome = board.cards[0];
    EXPECT_EQ(welcome.number, 1u);
    EXPECT_EQ(welcome.list_id, list_id("To do"));
    // The texts are compared byte for byte, escaped UTF-8 sequences and Markdown marks included,
    // so any edit to the sample wording must be mirrored here.
    EXPECT_EQ(welcome.title, "Welcome to Tavrello \xF0\x9F\x91\x8B");
    EXPECT_EQ(welcome.description,
              "Drag cards between lists, open one to add **checklists**, comments and dates.\n\n"
              "Try it: check the circle on a card and watch the *automations* move it to Done "
              "and tag it `Shipped`.\n\n"
              "- Manage rules from the \xE2\x9A\xA1 button in the top bar\n"
              "- Add your own tags and members from the \xE2\x9A\x99 settings");
    EXPECT_EQ(welcome.tag_ids, std::vector<std::string>{tag_id("Feature")});
    EXPECT_EQ(welcome.member_ids, std::vector<std::string>{you});

    const Card& crash = board.cards[1];
    EXPECT_EQ(crash.number, 2u);
    EXPECT_EQ(crash.list_id, list_id("In progress"));
    EXPECT_EQ(crash.title, "Fix crash when saving an empty board");
    EXPECT_EQ(crash.description,
              "Steps to reproduce:\n1. Create a board\n2. Delete every list\n3. Press save\n\n"
              "```\nthread 'main' panicked at 'index out of bounds'\n```");
    EXPECT_EQ(crash.tag_ids, std::vector<std::string>{tag_id("Bug")});
    EXPECT_EQ(crash.member_ids, std::vector<std::string>{you});
    EXPECT_EQ(crash.priority, Priority::High);
    // The crash card's due date is a fixed string, not one computed from the clock.
    EXPECT_EQ(crash.due_date, "2024-05-03T09:30:00.000Z");
    ASSERT_EQ(crash.checklists.size(), 1u);
    EXPECT_EQ(crash.checklists[0].title, "Fix plan");
    std::vector<std::pair<std::string, bool>> items;
    for (const CheckItem& i : crash.checklists[0].items) items.emplace_back(i.text, i.done);
    EXPECT_EQ(items, (std::vector<std::pair<std::string, bool>>{
                         {"Write a failing test", true},
                         {"Guard the empty case", false},
                         {"Add regression test to CI", false}}));

    EXPECT_EQ(board.cards[2].title, "Dark mode for the settings page");
    EXPECT_EQ(board.cards[2].list_id, list_id("Backlog"));
    EXPECT_EQ(board.cards[2].tag_ids, std::vector<std::string>{tag_id("Feature")});
    EXPECT_EQ(board.cards[3].title, "Upgrade dependencies");
    EXPECT_TRUE(board.cards[3].tag_ids.empty());

    // These checks apply to all four cards: one "Card created" entry, no completion, archive,
    // start date, kind or comments. Only card 2 may carry a priority, a checklist and a due date.
    for (const Card& c : board.cards) {
        EXPECT_EQ(activity_texts(c), std::vector<std::string>{"Card created"});
        EXPECT_FALSE(c.completed || c.archived || c.start_date || c.kind);
        EXPECT_TRUE(c.comments.empty());
        if (c.number != 2) {
            EXPECT_EQ(c.priority, Priority::None);
            EXPECT_TRUE(c.checklists.empty());
            EXPECT_FALSE(c.due_date);
        }
        if (c.number > 2) {
            EXPECT_TRUE(c.member_ids.empty());
        }
    }
}

TEST_F(SampleBoard, CompletingCardOneMovesItToDoneAndShipsIt) {
    const std::string welcome = card(1).id;
    // The activity log below fixes the cascade order. The completion is logged first. Then
    // "Completed cards go to Done" moves the card, since its NotInList condition holds while the
    // card is in To do. That move into Done fires "Ship it", which adds Shipped. Its removals of
    // Blocked and Needs review log nothing, since the card never had those tags.
    ASSERT_TRUE(apply(board, action::SetComplete{welcome, true}).ok());

    const Card& c = card(1);
    EXPECT_TRUE(c.completed);
    EXPECT_EQ(c.list_id, list_id("Done"));
    // Shipped is appended after the card's existing Feature tag.
    EXPECT_EQ(c.tag_ids, (std::vector<std::string>{tag_id("Feature"), tag_id("Shipped")}));
    EXPECT_EQ(activity_texts(c),
              (std::vector<std::string>{"Card created", "Marked complete",
                                        "Moved from \u201cTo do\u201d to \u201cDone\u201d",
                                        "Automation \u201cCompleted cards go to Done\u201d ran",
                                        "Added tag \u201cShipped\u201d",
                                        "Automation \u201cShip it\u201d ran"}));
    // Each of the two rules that fired counts exactly one run.
    EXPECT_EQ(board.rules[0].run_count, 1u);
    EXPECT_EQ(board.rules[1].run_count, 1u);
}

TEST_F(SampleBoard, MovingToInReviewAsksForReviewAndReopeningCleansUp) {
    const std::string dark_mode = card(3).id;
    // Moving into "In review" fires "Request review", which appends Needs review after Feature.
    ASSERT_TRUE(apply(board, action::MoveCard{dark_mode, list_id("In review"), {}}).ok());
    EXPECT_EQ(card(3).tag_ids,
              (std::vector<std::string>{tag_id("Feature"), tag_id("Needs review")}));

    // Moving into Done fires "Ship it". It marks the card complete, adds Shipped and removes Needs
    // review, leaving Feature and Shipped.
    ASSERT_TRUE(apply(board, action::MoveCard{dark_mode, list_id("Done"), {}}).ok());
    EXPECT_TRUE(card(3).completed);
    EXPECT_EQ(card(3).tag_ids, (std::vector<std::string>{tag_id("Feature"), tag_id("Shipped")}));

    // Reopening fires "Reopen cleanup": Shipped is removed and the card moves to the top of In
    // progress.
    ASSERT_TRUE(apply(board, action::SetComplete{dark_mode, false}).ok());
    EXPECT_EQ(card(3).list_id, list_id("In progress"));
    EXPECT_EQ(card(3).tag_ids, std::vector<std::string>{tag_id("Feature")});
    // "top" puts it before the sample crash card already in progress.
    EXPECT_EQ(board.cards[1].number, 3u);
}

}  // namespace
}  // namespace tv::testing
