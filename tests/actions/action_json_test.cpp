// Reading edits from the page's JSON: accepted forms and the exact refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "actions/action_json.hpp"

namespace tv {
namespace {

using nlohmann::json;

// Records a test failure carrying the refusal message when the text does not read, then returns a
// default Action so the caller's comparison fails instead of reading a failed result.
Action read_ok(const char* text) {
    auto r = deserialize_action(json::parse(text));
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.message());
    return r ? *r : Action{};
}

TEST(DeserializeAction, AcceptedForms) {
    // A null before_id reads as none.
    EXPECT_EQ(read_ok(R"({"type":"move_card","card_id":"c","list_id":"l","before_id":null})"),
              Action(action::MoveCard{"c", "l", std::nullopt}));
    // Member order does not matter, and a before_id left out also reads as none.
    EXPECT_EQ(read_ok(R"({"list_id":"l","card_id":"c","type":"move_card"})"),
              Action(action::MoveCard{"c", "l", std::nullopt}));
    // Members the kind does not take are ignored whatever their type, as card_id here.
    EXPECT_EQ(read_ok(R"({"type":"add_tag","name":"n","color":"#fff","card_id":[1,{}]})"),
              Action(action::AddTag{"n", "#fff"}));
    // delete_board has no members; extra ones are ignored here too.
    EXPECT_EQ(read_ok(R"({"type":"delete_board","anything":{"x":[null]}})"), Action(action::DeleteBoard{}));
    // A null start and an end left out both read as none.
    EXPECT_EQ(read_ok(R"({"type":"set_dates","card_id":"c","start":null})"),
              Action(action::SetDates{"c", std::nullopt, std::nullopt}));
    // A null sort clears it; an object with key and dir sets it.
    EXPECT_EQ(read_ok(R"({"type":"set_list_sort","list_id":"l","sort":null})"),
              Action(action::SetListSort{"l", std::nullopt}));
    EXPECT_EQ(read_ok(R"({"type":"set_list_sort","list_id":"l","sort":{"key":"due","dir":"desc"}})"),
              Action(action::SetListSort{"l", ListSort{SortKey::Due, SortDir::Desc}}));
    // priority is a map whose one key names the variant; the value under it is null here.
    EXPECT_EQ(read_ok(R"({"type":"set_priority","card_id":"c","priority":{"high":null}})"),
              Action(action::SetPriority{"c", Priority::High}));
    EXPECT_EQ(read_ok(R"({"type":"create_board","name":"B","template":true})"),
              Action(action::CreateBoard{"B", true, std::nullopt}));
    // org_id is kept as given, negative values included.
    EXPECT_EQ(read_ok(R"({"type":"create_board","name":"B","template":false,"org_id":-1})"),
              Action(action::CreateBoard{"B", false, -1}));
    // The array form gives the kind first, then the members by position; before_id still needs its
    // slot, here null.
    EXPECT_EQ(read_ok(R"(["move_card","c","l",null])"), Action(action::MoveCard{"c", "l", std::nullopt}));
    // In this form create_board's trailing org_id may be left off and reads as none.
    EXPECT_EQ(read_ok(R"(["create_board","B",false])"), Action(action::CreateBoard{"B", false, std::nullopt}));
    EXPECT_EQ(read_ok(R"(["add_comment","c",null,null,"hi"])"),
              Action(action::AddComment{"c", std::nullopt, std::nullopt, "hi"}));
    EXPECT_EQ(read_ok(R"(["delete_board"])"), Action(action::DeleteBoard{}));
    // Only the rule's name is compared; the trigger is read but not checked here.
    auto rule = read_ok(R"({"type":"save_rule","rule":{"name":"R","trigger":{"type":"card_created"}}})");
    EXPECT_EQ(std::get<action::SaveRule>(rule).rule.name, "R");
}

TEST(DeserializeAction, Refusals) {
    // The tail of every unknown-kind message: each kind in backticks, in the order the reader
    // reports them.
    const std::string all_kinds =
        "`create_board`, `rename_board`, `set_board_color`, `set_board_background`, `delete_board`, "
        "`add_member`, `update_member`, `remove_member`, `add_tag`, `update_tag`, `delete_tag`, "
        "`add_list`, `rename_list`, `set_list_color`, `set_list_sort`, `move_list`, `archive_list`, "
        "`restore_list`, `delete_list`, `add_card`, `set_title`, `set_description`, `move_card`, "
        "`toggle_tag`, `toggle_member`, `set_dates`, `set_complete`, `set_priority`, `set_kind`, "
        "`add_kind`, `update_kind`, `delete_kind`, `archive_card`, `restore_card`, `delete_card`, "
        "`duplicate_card`, `add_checklist`, `rename_checklist`, `delete_checklist`, `add_check_item`, "
        "`edit_check_item`, `toggle_check_item`, `delete_check_item`, `add_comment`, `delete_comment`, "
        "`save_rule`, `delete_rule`, `set_rule_enabled`";
    // Each case pairs an input with its exact refusal. A kind's name must match exactly, so a
    // capital or a leading space makes it unknown; an array counts the members after the kind, so
    // ["move_card","c","l"] has length 2 against the 3 expected, and one member too many reports
    // how many the sequence takes.
    struct Case {
        const char* input;
        std::string message;
    } cases[] = {
        {"5", "invalid type: integer `5`, expected internally tagged enum Action"},
        {"null", "invalid type: null, expected internally tagged enum Action"},
        {R"("move_card")", "invalid type: string \"move_card\", expected internally tagged enum Action"},
        {R"({"card_id":"c"})", "missing field `type`"},
        {"[]", "missing field `type`"},
        {R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
        {R"({"type":"Move_card"})", "unknown variant `Move_card`, expected one of " + all_kinds},
        {R"({"type":" move_card"})", "unknown variant ` move_card`, expected one of " + all_kinds},
        {R"({"type":"add_card","title":"t"})", "missing field `list_id`"},
        {R"({"type":"add_card"})", "missing field `list_id`"},
        {R"({"type":"set_complete","card_id":"c","done":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"type":"set_title","card_id":"c","title":null})", "invalid type: null, expected a string"},
        {R"({"type":"create_board","name":"B","template":true,"org_id":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"type":"create_board","name":"B","template":true,"org_id":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"(["move_card","c","l"])", "invalid length 2, expected struct variant Action::MoveCard with 3 elements"},
        {R"(["move_card","c","l",null,1])", "invalid length 4, expected 3 elements in sequence"},
        {R"(["rename_board"])", "invalid length 0, expected struct variant Action::RenameBoard with 1 element"},
        {R"(["rename_board","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["delete_board",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["add_comment","c",null])", "invalid length 3, expected struct variant Action::AddComment with 4 elements"},
        {R"({"type":"save_rule"})", "missing field `rule`"},
        {R"({"type":"save_rule","rule":{"trigger":{"type":"card_created"}}})", "missing field `name`"},
        {R"({"type":"set_priority","card_id":"c","priority":null})",
         "invalid type: null, expected string or map"},
        // A faulty value is reported before a missing member, the first in name order first.
        {R"({"type":"update_tag","tag_id":1,"color":2})", "invalid type: integer `2`, expected a string"},
    };
    // Every input must be refused with exactly its message; ASSERT_FALSE ends the test at the
    // first one that reads, so message() is never asked of a success.
    for (const Case& c : cases) {
        auto r = deserialize_action(json::parse(c.input));
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(r.message(), c.message) << c.input;
    }
}

}  // namespace
}  // namespace tv

#include "actions/apply.hpp"
#include "support/fakes.hpp"

namespace tv {
namespace {

// An edit from the page's JSON text to the boards written back as JSON: read,
// applied to a copy of boards made from the template, the sample rules run.
TEST(ActionEndToEnd, MoveCardIntoReviewRunsTheSampleRule) {
    testing::Deterministic fixed;
    const ActionContext context{"http://127.0.0.1:8787"};
    BoardSet boards;
    // A board made from the template, with no organisation; the test relies on it holding a fourth
    // list, a first card, a Needs review tag and a rule that runs when a card moves into that
    // list.
    ASSERT_TRUE(apply_action(boards, std::nullopt, action::CreateBoard{"Team", true, std::nullopt}, context));
    const Board& board = boards[0];
    const std::string review = board.lists[3].id;
    const std::string card = board.cards[0].id;
    // Writes every board and joins the texts, both for inspecting the result and for comparing
    // states byte for byte.
    auto write_all = [](const BoardSet& set) {
        std::string out;
        for (const Board& b : set) out += serialize_board(b);
        return out;
    };

    // The JSON the page would send to move the first card into the review list.
    const std::string text = R"({"type":"move_card","card_id":")" + card + R"(","list_id":")" + review +
                             R"(","before_id":null})";
    auto edit = deserialize_action(json::parse(text));
    ASSERT_TRUE(edit) << edit.message();
    // The edit goes to a copy: board refers into boards, which stays as it was, and its ids still
    // match the copy's.
    BoardSet next = boards;
    ASSERT_TRUE(apply_action(next, board.id, clone_action(*edit), context));

    // next holds the one board, so its written text parses as a single object.
    const json written = json::parse(write_all(next));
    json moved;
    for (const json& c : written["cards"])
        if (c["id"] == card) moved = c;
    EXPECT_EQ(moved["list_id"], review);
    const json& log = moved["activity"];
    // The rule's run must be the card's last activity entry, marked as automated.
    EXPECT_EQ(log[log.size() - 1]["text"], "Automation \u201cRequest review\u201d ran");
    EXPECT_EQ(log[log.size() - 1]["automated"], true);
    std::string needs_review;
    // The tag's id is looked up by name in the board before the edit; the copy keeps the same ids.
    for (const Tag& tag : board.tags)
        if (tag.name == "Needs review") needs_review = tag.id;
    // The rule must have put that tag on the card.
    EXPECT_NE(std::find(moved["tag_ids"].begin(), moved["tag_ids"].end(), needs_review), moved["tag_ids"].end());

    // A refused edit leaves the boards byte-identical when written.
    const std::string before = write_all(next);
    // Tried on another copy so next stays the state to compare against.
    BoardSet attempt = next;
    // A toggle on a card that does not exist must fail with "card not found" and leave the written
    // text unchanged.
    auto refused = apply_action(attempt, board.id, action::ToggleTag{"no-such-card", needs_review}, context);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message(), "card not found");
    EXPECT_EQ(write_all(attempt), before);
}

}  // namespace
}  // namespace tv
