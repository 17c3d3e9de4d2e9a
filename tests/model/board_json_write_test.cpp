// Writing boards and rules: exact bytes of the compact and pretty texts, the
// name order of the value form, and round trips through every reader.
#include <gtest/gtest.h>

#include "json_fixtures.hpp"
#include "model/json/value.hpp"

namespace tv {
namespace {

Board small_board() {
    Board b;
    b.id = "b1";
    b.name = "Tab\there \"q\" é\n";
    b.key = "K";
    b.color = "#fff";
    b.tags = {Tag{"t", "T", "#1"}};
    b.lists = {List{"l", "L", false, std::nullopt, ListSort{SortKey::Due, SortDir::Desc}}};
    Card c;
    c.id = "c";
    c.number = 1;
    c.list_id = "l";
    c.title = "x";
    c.comments = {Comment{"o", std::nullopt, "hi", "t0"}};
    c.created_at = "t0";
    b.cards = {c};
    Rule r;
    r.id = "r";
    r.name = "R";
    r.trigger = trigger::CardCompleted{};
    r.actions = {rule_action::MoveToList{"l", Position::Top}, rule_action::SetKind{}, rule_action::SetDueIn{-2}};
    b.rules = {r};
    b.next_number = 2;
    return b;
}

TEST(BoardJsonWrite, EmptyBoardCompact) {
    Board b;
    b.id = "b";
    b.name = "n";
    b.key = "K";
    b.color = "#fff";
    b.next_number = 1;
    EXPECT_EQ(serialize_board(b),
              R"({"id":"b","name":"n","key":"K","color":"#fff","members":[],"tags":[],"lists":[],"cards":[],)"
              R"("rules":[],"next_number":1,"kinds":[],"background":null})");
    EXPECT_EQ(serialize_board_to_value(b).dump(),
              R"({"background":null,"cards":[],"color":"#fff","id":"b","key":"K","kinds":[],"lists":[],)"
              R"("members":[],"name":"n","next_number":1,"rules":[],"tags":[]})");
}

TEST(BoardJsonWrite, SmallBoardCompact) {
    EXPECT_EQ(serialize_board(small_board()),
              R"({"id":"b1","name":"Tab\there \"q\" é\n","key":"K","color":"#fff","members":[],)"
              R"("tags":[{"id":"t","name":"T","color":"#1"}],)"
              R"("lists":[{"id":"l","name":"L","archived":false,"color":null,"sort":{"key":"due","dir":"desc"}}],)"
              R"("cards":[{"id":"c","number":1,"list_id":"l","title":"x","description":"","tag_ids":[],)"
              R"("member_ids":[],"start_date":null,"due_date":null,"priority":"none","kind":null,)"
              R"("completed":false,"completed_at":null,"archived":false,"overdue_fired":false,"checklists":[],)"
              R"("comments":[{"id":"o","author_id":null,"text":"hi","created_at":"t0"}],"activity":[],)"
              R"("created_at":"t0"}],)"
              R"("rules":[{"id":"r","name":"R","enabled":true,"trigger":{"type":"card_completed"},)"
              R"("conditions":[],"actions":[{"type":"move_to_list","list_id":"l","position":"top"},)"
              R"({"type":"set_kind","kind":null},{"type":"set_due_in","days":-2}],"run_count":0,"last_run":null}],)"
              R"("next_number":2,"kinds":[],"background":null})");
}

TEST(BoardJsonWrite, SmallBoardPretty) {
    const std::string expected = R"({
  "id": "b1",
  "name": "Tab\there \"q\" é\n",
  "key": "K",
  "color": "#fff",
  "members": [],
  "tags": [
    {
      "id": "t",
      "name": "T",
      "color": "#1"
    }
  ],
  "lists": [
    {
      "id": "l",
      "name": "L",
      "archived": false,
      "color": null,
      "sort": {
        "key": "due",
        "dir": "desc"
      }
    }
  ],
  "cards": [
    {
      "id": "c",
      "number": 1,
      "list_id": "l",
      "title": "x",
      "description": "",
      "tag_ids": [],
      "member_ids": [],
      "start_date": null,
      "due_date": null,
      "priority": "none",
      "kind": null,
      "completed": false,
      "completed_at": null,
      "archived": false,
      "overdue_fired": false,
      "checklists": [],
      "comments": [
        {
          "id": "o",
          "author_id": null,
          "text": "hi",
          "created_at": "t0"
        }
      ],
      "activity": [],
      "created_at": "t0"
    }
  ],
  "rules": [
    {
      "id": "r",
      "name": "R",
      "enabled": true,
      "trigger": {
        "type": "card_completed"
      },
      "conditions": [],
      "actions": [
        {
          "type": "move_to_list",
          "list_id": "l",
          "position": "top"
        },
        {
          "type": "set_kind",
          "kind": null
        },
        {
          "type": "set_due_in",
          "days": -2
        }
      ],
      "run_count": 0,
      "last_run": null
    }
  ],
  "next_number": 2,
  "kinds": [],
  "background": null
})";
    EXPECT_EQ(write_board_pretty(small_board()), expected);
}

TEST(BoardJsonWrite, ValueFormOrdersMembersByName) {
    const auto v = serialize_board_to_value(small_board());
    EXPECT_EQ(v["lists"][0].dump(),
              R"({"archived":false,"color":null,"id":"l","name":"L","sort":{"dir":"desc","key":"due"}})");
    EXPECT_EQ(v["rules"][0]["actions"].dump(),
              R"([{"list_id":"l","position":"top","type":"move_to_list"},{"kind":null,"type":"set_kind"},)"
              R"({"days":-2,"type":"set_due_in"}])");
    EXPECT_EQ(v["rules"][0]["trigger"].dump(), R"({"type":"card_completed"})");
    EXPECT_EQ(v["cards"][0]["comments"][0].dump(), R"({"author_id":null,"created_at":"t0","id":"o","text":"hi"})");
    EXPECT_TRUE(v["next_number"].is_number_unsigned());
}

TEST(BoardJsonWrite, Escapes) {
    std::string out;
    json::append_string(out, std::string("q\" b\\ /\b\f\n\r\t\x01\x1f\x7f é ✓ ") + '\0' + "end of a longer tail");
    EXPECT_EQ(out, "\"q\\\" b\\\\ /\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é ✓ \\u0000end of a longer tail\"");
}

TEST(BoardJsonWrite, WritersComposeDocuments) {
    const Board b = small_board();
    std::string pretty;
    json::PrettyWriter w(pretty);
    w.begin_object();
    w.key("state");
    w.begin_object();
    w.key("boards");
    w.begin_array();
    write_board_pretty(std::vector<Board>{b, b}, w);
    w.end_array();
    w.key("empty");
    w.begin_array();
    w.end_array();
    w.end_object();
    w.end_object();
    std::string board_at_3;
    json::write_pretty(board_at_3, b, 3);
    EXPECT_EQ(pretty, "{\n  \"state\": {\n    \"boards\": [\n      " + board_at_3 + ",\n      " + board_at_3 +
                          "\n    ],\n    \"empty\": []\n  }\n}");
    auto back = deserialize_boards_from_reader(pretty.substr(pretty.find(": {") + 2, pretty.rfind(",\n    \"empty\"") -
                                                                                       pretty.find(": {") - 2) + "}");
    ASSERT_TRUE(back) << back.message();
    EXPECT_EQ(back->size(), 2U);

    std::string compact;
    json::CompactWriter cw(compact);
    cw.begin_array();
    serialize_board(b, cw);
    serialize_board(b, cw);
    cw.end_array();
    EXPECT_EQ(compact, "[" + serialize_board(b) + "," + serialize_board(b) + "]");
}

TEST(BoardJsonWrite, RoundTripsInEveryForm) {
    const Board b = testing::full_board();
    const auto compact = serialize_board(b);
    const auto pretty = write_board_pretty(b);
    const auto value = serialize_board_to_value(b);

    auto from_compact = json::read_text<Board>(compact);
    ASSERT_TRUE(from_compact) << from_compact.message();
    EXPECT_EQ(*from_compact, b);
    auto from_pretty = json::read_text<Board>(pretty);
    ASSERT_TRUE(from_pretty) << from_pretty.message();
    EXPECT_EQ(*from_pretty, b);
    auto from_value = deserialize_board_from_value(value);
    ASSERT_TRUE(from_value) << from_value.message();
    EXPECT_EQ(*from_value, b);
    auto from_value_text = json::read_text<Board>(value.dump());
    ASSERT_TRUE(from_value_text) << from_value_text.message();
    EXPECT_EQ(*from_value_text, b);
    // The compact and pretty texts hold the same JSON as the value.
    EXPECT_EQ(nlohmann::json::parse(compact), value);
    EXPECT_EQ(nlohmann::json::parse(pretty), value);

    for (const Rule& r : b.rules) {
        auto saved = deserialize_rule_buffered(json::to_value(r));
        ASSERT_TRUE(saved) << saved.message();
        EXPECT_EQ(*saved, r);
    }
    auto rules = deserialize_rules_from_value(serialize_rules_to_value(b.rules));
    ASSERT_TRUE(rules);
    EXPECT_EQ(*rules, b.rules);
}

}  // namespace
}  // namespace tv
