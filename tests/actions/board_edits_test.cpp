// Board-level edits: background checks, list order, card types, rules, and
// deletions that reach into the cards.
#include <gtest/gtest.h>

#include "helpers.hpp"

namespace tv::testing {
namespace {

using namespace action;

// Collects list ids in board order, for comparing placements.
std::vector<std::string> list_order(const Board& b) {
    std::vector<std::string> ids;
    for (const List& l : b.lists) ids.push_back(l.id);
    return ids;
}

struct BackgroundCase {
    BackgroundKind kind;
    std::string value;
    bool accepted;
};

// Color takes # plus six hex digits of either case; Preset takes 1 to 32 characters and, among
// these cases, rejects uppercase and underscores; Image takes only the media prefix used here, 32
// hex digits and a lowercase .png, .jpg or .webp, rejecting other hosts, a longer host name, query
// strings, doubled extensions and path steps.
TEST(SetBoardBackground, AcceptsOnlyWellFormedValues) {
    const std::string hex32 = "0123456789abcdefABCDEF0123456789";
    const std::string media = "https://cloud.test/media/bg/";
    const BackgroundCase cases[] = {
        {BackgroundKind::Color, "#a1B2c3", true},
        {BackgroundKind::Color, "#12345", false},
        {BackgroundKind::Color, "1234567", false},
        {BackgroundKind::Color, "#12345g", false},
        {BackgroundKind::Preset, "aurora-2", true},
        {BackgroundKind::Preset, std::string(32, 'a'), true},
        {BackgroundKind::Preset, std::string(33, 'a'), false},
        {BackgroundKind::Preset, "", false},
        {BackgroundKind::Preset, "Aurora", false},
        {BackgroundKind::Preset, "a_b", false},
        {BackgroundKind::Image, media + hex32 + ".png", true},
        {BackgroundKind::Image, media + hex32 + ".jpg", true},
        {BackgroundKind::Image, media + hex32 + ".webp", true},
        {BackgroundKind::Image, media + hex32 + ".jpeg", false},
        {BackgroundKind::Image, media + hex32 + ".PNG", false},
        {BackgroundKind::Image, media + hex32 + ".png?x=1", false},
        {BackgroundKind::Image, media + hex32 + ".png.png", false},
        {BackgroundKind::Image, media + hex32.substr(1) + ".png", false},
        {BackgroundKind::Image, media + "g" + hex32.substr(1) + ".png", false},
        {BackgroundKind::Image, "https://elsewhere.test/media/bg/" + hex32 + ".png", false},
        {BackgroundKind::Image, "https://cloud.test.evil/media/bg/" + hex32 + ".png", false},
        {BackgroundKind::Image, "https://cloud.test/media/bg/../" + hex32 + ".png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Board board = make_board();
        // Every case starts from the same Preset background so a rejected value visibly leaves it
        // in place.
        board.background = Background{BackgroundKind::Preset, "old"};
        const Background sent{c.kind, c.value};
        const auto result = apply(board, SetBoardBackground{sent});
        EXPECT_EQ(outcome(result), c.accepted ? "" : "That background isn't supported.");
        const Background old{BackgroundKind::Preset, "old"};
        // An accepted value is stored exactly as sent; a rejected one changes nothing.
        EXPECT_EQ(board.background, c.accepted ? sent : old);
    }

    Board board = make_board();
    board.background = Background{BackgroundKind::Preset, "old"};
    // Sending no background at all clears it and succeeds.
    ASSERT_TRUE(apply(board, SetBoardBackground{std::nullopt}).ok());
    EXPECT_FALSE(board.background);
}

TEST(BoardEdits, RenamesKeepTheOldNameWhenBlank) {
    Board board = make_board();
    // Names are trimmed, including the ideographic space U+3000, but SetBoardColor stores its
    // value untrimmed.
    ASSERT_TRUE(apply(board, RenameBoard{"  Roadmap\u3000"}).ok());
    ASSERT_TRUE(apply(board, RenameList{"todo", " Next "}).ok());
    ASSERT_TRUE(apply(board, SetBoardColor{" teal "}).ok());
    EXPECT_EQ(board.name, "Roadmap");
    EXPECT_EQ(board.lists[0].name, "Next");
    EXPECT_EQ(board.color, " teal ");

    // A blank new name succeeds yet keeps the old board and list names.
    ASSERT_TRUE(apply(board, RenameBoard{" "}).ok());
    ASSERT_TRUE(apply(board, RenameList{"todo", "\t"}).ok());
    EXPECT_EQ(board.name, "Roadmap");
    EXPECT_EQ(board.lists[0].name, "Next");
}

TEST(BoardEdits, MembersAndTags) {
    Deterministic fixed;
    Board board = board_with_cards();
    board.cards[0].member_ids = {"m1", "m2", "m1"};
    board.cards[1].tag_ids = {"bug", "ui"};
    // Deleting a tag or a member is no card event: this rule must stay idle.
    board.rules.push_back(Rule{"r1", "R", true, trigger::TagRemoved{"bug"}, {},
                               {rule_action::SetPriority{Priority::High}}, 0, {}});

    // With Deterministic in scope each new id comes next in one sequence, so the member gets the
    // first and the tag the second; names are trimmed.
    ASSERT_TRUE(apply(board, AddMember{" Ann ", "#111111"}).ok());
    ASSERT_TRUE(apply(board, AddTag{" Bug ", "#222222"}).ok());
    EXPECT_EQ(board.members.back(), (Member{"00000000000040008000000000000001", "Ann", "#111111"}));
    EXPECT_EQ(board.tags.back(), (Tag{"00000000000040008000000000000002", "Bug", "#222222"}));

    // A blank name on update keeps the member's old name while the colour still changes.
    ASSERT_TRUE(apply(board, UpdateMember{"m2", " ", "#333333"}).ok());
    ASSERT_TRUE(apply(board, UpdateTag{"ui", " Front end ", "#444444"}).ok());
    EXPECT_EQ(board.members[1], (Member{"m2", "Bo", "#333333"}));
    EXPECT_EQ(board.tags[1], (Tag{"ui", "Front end", "#444444"}));

    // Removing a member or deleting a tag also strips it from every card; both duplicate m1
    // entries on card 0 go.
    ASSERT_TRUE(apply(board, RemoveMember{"m1"}).ok());
    ASSERT_TRUE(apply(board, DeleteTag{"bug"}).ok());
    EXPECT_EQ(board.cards[0].member_ids, std::vector<std::string>{"m2"});
    EXPECT_EQ(board.cards[1].tag_ids, std::vector<std::string>{"ui"});
    EXPECT_EQ(board.members.size(), 2u);
    EXPECT_EQ(board.tags.size(), 2u);
    // The TagRemoved rule keeps its trigger and never ran: no run count, no priority change, no
    // activity on the card.
    EXPECT_EQ(board.rules[0].trigger, Trigger{trigger::TagRemoved{"bug"}});
    EXPECT_EQ(board.rules[0].run_count, 0u);
    EXPECT_EQ(board.cards[1].priority, Priority::None);
    EXPECT_TRUE(board.cards[1].activity.empty());
}

TEST(BoardEdits, ListSettingsAndDeletion) {
    Deterministic fixed;
    Board board = board_with_cards();
    board.cards[1].archived = true;

    ASSERT_TRUE(apply(board, AddList{" Later "}).ok());
    EXPECT_EQ(board.lists.back(), (List{"00000000000040008000000000000001", "Later", false, {}, {}}));

    const ListSort sort{SortKey::Due, SortDir::Desc};
    ASSERT_TRUE(apply(board, SetListColor{"doing", "#abcdef"}).ok());
    ASSERT_TRUE(apply(board, SetListSort{"doing", sort}).ok());
    // Archiving a list sets only the list's flag; its card c3 stays unarchived.
    ASSERT_TRUE(apply(board, ArchiveList{"doing"}).ok());
    EXPECT_EQ(board.lists[1], (List{"doing", "Doing", true, "#abcdef", sort}));
    EXPECT_EQ(board.cards[2].archived, false);
    // Sending nullopt clears the colour and the sort, and restore clears the flag, giving back the
    // plain list.
    ASSERT_TRUE(apply(board, SetListColor{"doing", std::nullopt}).ok());
    ASSERT_TRUE(apply(board, SetListSort{"doing", std::nullopt}).ok());
    ASSERT_TRUE(apply(board, RestoreList{"doing"}).ok());
    EXPECT_EQ(board.lists[1], (List{"doing", "Doing", false, {}, {}}));

    ASSERT_TRUE(apply(board, DeleteList{"todo"}).ok());
    EXPECT_EQ(card_order(board), std::vector<std::string>{"c3"});
    EXPECT_EQ(board.lists.front().id, "doing");
}

// Without a usable before_id (none, its own id or an unknown one) the list goes after the last
// open list, so A ends between C and archived D; archived lists can still be moved, as D to the
// front shows.
TEST(MoveList, Placements) {
    struct Case {
        const char* what;
        std::string list_id;
        std::optional<std::string> before_id;
        std::vector<std::string> expected;
    };
    // Lists A, B (archived), C, D (archived).
    const Case cases[] = {
        {"no before_id: after the last open list", "A", std::nullopt, {"B", "C", "A", "D"}},
        {"own id as before_id: the same", "A", "A", {"B", "C", "A", "D"}},
        {"unknown before_id: the same", "A", "zz", {"B", "C", "A", "D"}},
        {"before a list", "C", "A", {"C", "A", "B", "D"}},
        {"before an archived list", "A", "D", {"B", "C", "A", "D"}},
        {"to the very front", "D", "A", {"D", "A", "B", "C"}},
        {"unknown list changes nothing", "zz", "A", {"A", "B", "C", "D"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board = make_board();
        board.lists = {List{"A", "A", false, {}, {}}, List{"B", "B", true, {}, {}},
                       List{"C", "C", false, {}, {}}, List{"D", "D", true, {}, {}}};
        // Every move succeeds, even for an unknown list, which simply leaves the order alone.
        ASSERT_TRUE(apply(board, MoveList{c.list_id, c.before_id}).ok());
        EXPECT_EQ(list_order(board), c.expected);
    }

    Board all_archived = make_board();
    all_archived.lists = {List{"A", "A", true, {}, {}}, List{"B", "B", true, {}, {}}};
    // With no open list at all, the moved list goes to the very end.
    ASSERT_TRUE(apply(all_archived, MoveList{"A", std::nullopt}).ok());
    EXPECT_EQ(list_order(all_archived), (std::vector<std::string>{"B", "A"}));
}

TEST(CardTypes, LabelsAreCleanedOfBlanksAndBrackets) {
    Deterministic fixed;
    Board board = board_with_cards();
    // Outer blanks and brackets are stripped from the label, " [[ Fix ]] " giving Fix, and a blank
    // section falls back to that label; brackets inside the text are kept.
    ASSERT_TRUE(apply(board, AddKind{" [[ Fix ]] ", "  ", "#1"}).ok());
    EXPECT_EQ(board.kinds.back(), (KindDef{"00000000000040008000000000000001", "Fix", "Fix", "#1"}));
    ASSERT_TRUE(apply(board, AddKind{"Fix [a] b", " Notes ", "#2"}).ok());
    EXPECT_EQ(board.kinds.back().label, "Fix [a] b");
    EXPECT_EQ(board.kinds.back().section, "Notes");

    // A label that is empty once cleaned, such as [], and a blank section keep the old values
    // while the colour still updates.
    ASSERT_TRUE(apply(board, UpdateKind{"fix", "[]", " ", "#3"}).ok());
    EXPECT_EQ(board.kinds[1], (KindDef{"fix", "Fix", "Fixed", "#3"}));
    ASSERT_TRUE(apply(board, UpdateKind{"fix", "[Bug]", " Bugs ", "#4"}).ok());
    EXPECT_EQ(board.kinds[1], (KindDef{"fix", "Bug", "Bugs", "#4"}));

    board.cards[0].kind = "fix";
    board.cards[1].kind = "add";
    // Deleting a kind clears it only from cards that used it, adds no activity, and leaves four
    // kinds: the helper's ones plus two added, minus this one.
    ASSERT_TRUE(apply(board, DeleteKind{"fix"}).ok());
    EXPECT_FALSE(board.cards[0].kind);
    EXPECT_EQ(board.cards[1].kind, "add");
    EXPECT_TRUE(board.cards[0].activity.empty());
    EXPECT_EQ(board.kinds.size(), 4u);
}

TEST(Rules, SaveEnableAndDelete) {
    Deterministic fixed;
    Board board = make_board();
    board.rules = {Rule{"r1", "One", true, trigger::CardCreated{}, {}, {}, 5,
                        "2024-01-01T00:00:00.000Z"},
                   Rule{"r2", "Two", true, trigger::CardCreated{}, {}, {}, 0, {}}};

    Rule fresh{"", "  ", false, trigger::CardOverdue{}, {condition::HasDueDate{}},
               {rule_action::Archive{}}, 9, {}};
    // An empty id makes SaveRule add a rule with a new id; a blank name becomes Untitled
    // automation, while the run count of 9 is kept as sent.
    ASSERT_TRUE(apply(board, SaveRule{fresh}).ok());
    EXPECT_EQ(board.rules.back().id, "00000000000040008000000000000001");
    EXPECT_EQ(board.rules.back().name, "Untitled automation");
    EXPECT_EQ(board.rules.back().run_count, 9u);

    Rule edited{"r1", " Renamed ", false, trigger::CardReopened{}, {}, {}, 0, {}};
    // Saving over r1 replaces the trimmed name, the enabled flag and the trigger but keeps the
    // stored run count 5 and the stored timestamp.
    ASSERT_TRUE(apply(board, SaveRule{edited}).ok());
    EXPECT_EQ(board.rules[0], (Rule{"r1", "Renamed", false, trigger::CardReopened{}, {}, {}, 5,
                                    "2024-01-01T00:00:00.000Z"}));

    Rule foreign{"rx", "Foreign", true, trigger::CardCreated{}, {}, {}, 2, {}};
    // An id no rule has is appended unchanged, keeping its own id and count.
    ASSERT_TRUE(apply(board, SaveRule{foreign}).ok());
    EXPECT_EQ(board.rules.back(), foreign);

    ASSERT_TRUE(apply(board, SetRuleEnabled{"r2", false}).ok());
    EXPECT_FALSE(board.rules[1].enabled);
    ASSERT_TRUE(apply(board, DeleteRule{"r2"}).ok());
    EXPECT_EQ(board.rules.size(), 3u);
    // With r2 gone, the rule first added by SaveRule moves up to index 1.
    EXPECT_EQ(board.rules[1].id, "00000000000040008000000000000001");
}

}  // namespace
}  // namespace tv::testing
