// The entry for the set of boards: which message wins when several checks
// fail, that nothing changes on failure, and that copies of the set stay apart.
#include <gtest/gtest.h>

#include "helpers.hpp"

namespace tv::testing {
namespace {

using namespace action;

// One row of the table: a label for the trace, the board id passed to apply (nullopt for none),
// the action, and the message outcome should report.
struct CheckCase {
    const char* what;
    std::optional<std::string> board_id;
    Action action;
    std::string expected;  // "" for success
};

// Every case below leaves the set as it was, whether it fails or succeeds.
const CheckCase kCheckCases[] = {
    {"no board id beats every kind's own check", std::nullopt, AddCard{"nope", "  "},
     "board id required"},
    {"delete_board needs a board id too", std::nullopt, DeleteBoard{}, "board id required"},
    {"unknown board beats the kind's checks", "nope", AddCard{"nope", ""}, "board not found"},
    {"add_card: blank title beats missing list", "b1", AddCard{"nope", " \u3000"},
     "title required"},
    {"add_card: missing list", "b1", AddCard{"nope", "Task"}, "list not found"},
    {"set_title: blank title is a no-op before the card check", "b1", SetTitle{"nope", "  "}, ""},
    {"set_title: missing card", "b1", SetTitle{"nope", "New"}, "card not found"},
    {"add_check_item: blank text is a no-op before the card check", "b1",
     AddCheckItem{"nope", "cl", "\t"}, ""},
    {"edit_check_item: blank text is a no-op before the card check", "b1",
     EditCheckItem{"nope", "cl", "i", " "}, ""},
    {"add_comment: blank text adds no member and skips the card check", "b1",
     AddComment{"nope", "u7", "Zoe", "  "}, ""},
    {"add_comment: missing card fails, its member does not stay", "b1",
     AddComment{"nope", "u7", "Zoe", "hi"}, "card not found"},
    {"add_checklist: missing card whatever the title", "b1", AddChecklist{"nope", ""},
     "card not found"},
    {"rename_checklist: missing card whatever the title", "b1",
     RenameChecklist{"nope", "cl", ""}, "card not found"},
    {"set_kind: missing card beats unknown type", "b1", SetKind{"nope", "nokind"},
     "card not found"},
    {"set_kind: unknown type on a known card changes nothing", "b1", SetKind{"c1", "nokind"},
     ""},
    {"toggle_tag: missing card", "b1", ToggleTag{"nope", "bug"}, "card not found"},
    {"set_dates: missing card", "b1", SetDates{"nope", "2024-01-01T00:00:00.000Z", {}},
     "card not found"},
    {"duplicate_card: missing card", "b1", DuplicateCard{"nope"}, "card not found"},
    {"move_card: missing card is a no-op", "b1", MoveCard{"nope", "done", {}}, ""},
    {"move_card: missing list is a no-op", "b1", MoveCard{"c1", "nope", {}}, ""},
    {"set_complete: missing card is a no-op", "b1", SetComplete{"nope", true}, ""},
    {"set_priority: missing card is a no-op", "b1", SetPriority{"nope", Priority::High}, ""},
    {"toggle_check_item: missing card is a no-op", "b1", ToggleCheckItem{"nope", "cl", "i", true},
     ""},
    {"delete_card: missing card is a no-op", "b1", DeleteCard{"nope"}, ""},
    {"add_list: blank name", "b1", AddList{" "}, "name required"},
    {"add_tag: blank name", "b1", AddTag{"", "#fff"}, "name required"},
    {"add_member: blank name", "b1", AddMember{"\u00a0", "#fff"}, "name required"},
    {"add_kind: label of brackets only", "b1", AddKind{" [ ] ", "Fixed", "#fff"},
     "label required"},
    {"set_board_background: bad colour", "b1",
     SetBoardBackground{Background{BackgroundKind::Color, "#12345"}},
     "That background isn't supported."},
    {"rename_board: blank name keeps the old one", "b1", RenameBoard{"  "}, ""},
    {"delete_board: unknown id succeeds", "nope", DeleteBoard{}, ""},
    {"update_tag: unknown tag", "b1", UpdateTag{"nope", "X", "#000"}, ""},
    {"set_rule_enabled: unknown rule", "b1", SetRuleEnabled{"nope", false}, ""},
};

// The table order pins which check wins: a missing board id comes first, then an unknown board,
// then the kind's own checks, so AddCard with a blank title and an unknown list reports the title.
TEST(ApplyAction, ChecksComeInOrderAndChangeNothing) {
    Deterministic fixed;
    const BoardSet original({board_with_cards(), make_board("b2")});
    for (const CheckCase& c : kCheckCases) {
        SCOPED_TRACE(c.what);
        // Each case works on a fresh copy of the same set, so a change leaked by one case cannot
        // hide or cause a failure in the next.
        BoardSet boards = original;
        // apply is handed a clone, leaving the const table entry untouched.
        EXPECT_EQ(outcome(apply(boards, c.board_id, clone_action(c.action))), c.expected);
        // Both the set's own comparison and its boards as a vector must show no change, on success
        // and on failure alike.
        EXPECT_TRUE(boards == original);
        EXPECT_EQ(boards.to_vector(), original.to_vector());
    }
}

TEST(ApplyAction, EmptySetHasNoBoardToFind) {
    BoardSet boards;
    // With no boards at all, any edit naming a board id reports it missing and the set stays
    // empty.
    EXPECT_EQ(outcome(apply(boards, "b1", RenameBoard{"X"})), "board not found");
    EXPECT_TRUE(boards.empty());
}

TEST(ApplyAction, EditGoesToTheFirstBoardWithTheIdAndDeleteRemovesAll) {
    Board first = make_board("dup");
    Board second = make_board("dup");
    second.name = "Second";
    BoardSet boards({first, make_board("other"), second});

    // Two boards share the id dup: a rename reaches only the first match, index 0, and the outer
    // spaces are trimmed.
    ASSERT_TRUE(apply(boards, "dup", RenameBoard{" Renamed "}).ok());
    EXPECT_EQ(boards[0].name, "Renamed");
    EXPECT_EQ(boards[2].name, "Second");

    // Delete removes every board with the id, so of three boards only "other" is left.
    ASSERT_TRUE(apply(boards, "dup", DeleteBoard{}).ok());
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].id, "other");
}

TEST(ApplyAction, CreateBoardIgnoresTheBoardIdAndAppends) {
    Deterministic fixed;
    BoardSet boards({make_board("b1")});
    // CreateBoard ignores the board id it is given and appends; both calls with the name Roadmap
    // get key ROA, so keys may repeat while ids differ.
    ASSERT_TRUE(apply(boards, "b1", CreateBoard{"Roadmap", false, 7}).ok());
    ASSERT_TRUE(apply(boards, std::nullopt, CreateBoard{"Roadmap", false, {}}).ok());
    ASSERT_EQ(boards.size(), 3u);
    EXPECT_EQ(boards[0], make_board("b1"));
    EXPECT_EQ(boards[1].key, "ROA");
    EXPECT_EQ(boards[2].key, "ROA");
    EXPECT_NE(boards[1].id, boards[2].id);
}

// A caller applies to a copy and keeps it on success: the copy must never
// leak an edit into the set it came from, and untouched boards stay shared.
TEST(ApplyAction, CopiesOfTheSetStayIndependent) {
    Deterministic fixed;
    BoardSet kept({board_with_cards(), make_board("b2")});
    const std::vector<Board> before = kept.to_vector();

    BoardSet next = kept;
    // The edit goes to next only; kept must still equal its snapshot.
    ASSERT_TRUE(apply(next, "b1", MoveCard{"c1", "done", {}}).ok());
    EXPECT_EQ(kept.to_vector(), before);
    EXPECT_EQ(next[0].cards[2].list_id, "done");
    // shares(kept, i) tells whether board i is still held in common: the edited board 0 was split
    // off, the untouched board 1 was not.
    EXPECT_FALSE(next.shares(kept, 0));
    EXPECT_TRUE(next.shares(kept, 1));

    // The failing add_comment would add its author to the board it works on.
    BoardSet failed = next;
    EXPECT_EQ(outcome(apply(failed, "b1", AddComment{"nope", "u9", "Zed", "hi"})),
              "card not found");
    // A failed apply leaves failed still sharing board 0 with next and with two members, so the
    // author u9 added before the card check is gone.
    EXPECT_TRUE(failed.shares(next, 0));
    EXPECT_EQ(failed[0].members.size(), 2u);
}

TEST(ApplyToBoard, BoardSetKindsAreProgrammingErrors) {
    Board board = make_board();
    // Applied to a single Board, the two kinds that act on the whole set throw logic_error rather
    // than returning a failed result.
    EXPECT_THROW((void)apply(board, CreateBoard{"x", false, {}}), std::logic_error);
    EXPECT_THROW((void)apply(board, DeleteBoard{}), std::logic_error);
}

}  // namespace
}  // namespace tv::testing
