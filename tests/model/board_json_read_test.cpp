// Reading the board-level records: accepted and refused inputs per reader.
#include <gtest/gtest.h>

#include "json_fixtures.hpp"

namespace tv {
namespace {

using testing::check_cases;
using testing::same;
using testing::skip;

constexpr std::string_view board_head = R"("id":"b","name":"n","key":"K","color":"#fff")";

std::string board_with(std::string_view extra) {
    return "{" + std::string(board_head) + (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

TEST(BoardJsonRead, BoardObjectAndArrayForms) {
    const std::string b12 = R"(["b","n","K","#fff",[],[],[],[],[],1,[],null])";
    const std::string b13 = R"(["b","n","K","#fff",[],[],[],[],[],1,[],null,0])";
    const std::string no_color = R"({"id":"b","name":"n","key":"K"})";
    const std::string kinds_null = board_with(R"("kinds":null)");
    const std::string dup_name = board_with(R"("name":"again")");
    check_cases<Board>({
        {R"({"name":"n"})", "missing field `id`"},
        {no_color, "missing field `color`"},
        {R"(["b","n","K"])", "invalid length 3, expected struct Board with 12 elements"},
        {R"(["b","n","K","#fff"])", "ok"},
        {b12, "ok"},
        {b13, "trailing characters", "invalid length 13, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct Board"},
        {R"("x")", R"(invalid type: string "x", expected struct Board)"},
        {"5", "invalid type: integer `5`, expected struct Board"},
        {"true", "invalid type: boolean `true`, expected struct Board"},
        {kinds_null, "invalid type: null, expected a sequence"},
        {dup_name, "duplicate field `name`", skip},
    });
}

TEST(BoardJsonRead, BoardDefaults) {
    auto b = json::read_text<Board>(board_with(""));
    ASSERT_TRUE(b) << b.message();
    EXPECT_TRUE(b->members.empty() && b->tags.empty() && b->lists.empty() && b->cards.empty() && b->rules.empty());
    EXPECT_EQ(b->next_number, 1U);
    EXPECT_EQ(b->kinds, make_default_kinds());
    EXPECT_EQ(b->background, std::nullopt);

    auto from_array = json::read_text<Board>(R"(["b","n","K","#fff"])");
    ASSERT_TRUE(from_array);
    EXPECT_EQ(*from_array, *b);

    auto no_kinds = json::read_value<Board>(nlohmann::json::parse(board_with(R"("kinds":[])")));
    ASSERT_TRUE(no_kinds);
    EXPECT_TRUE(no_kinds->kinds.empty());
}

TEST(BoardJsonRead, NextNumberIsU32) {
    const auto with = [](std::string_view n) { return board_with("\"next_number\":" + std::string(n)); };
    check_cases<Board>({
        {with("0"), "ok"},
        {with("4294967295"), "ok"},
        {with("-1"), "invalid value: integer `-1`, expected u32"},
        {with("4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {with("5.0"), "invalid type: floating point `5.0`, expected u32"},
        {with("5e0"), "invalid type: floating point `5.0`, expected u32"},
        {with("18446744073709551616"), "invalid type: floating point `1.8446744073709552e19`, expected u32"},
        {with("null"), "invalid type: null, expected u32"},
        {with(R"("1")"), R"(invalid type: string "1", expected u32)"},
    });
    EXPECT_EQ(json::read_text<Board>(with("0"))->next_number, 0U);
}

TEST(BoardJsonRead, Background) {
    const auto with = [](std::string_view bg) { return board_with("\"background\":" + std::string(bg)); };
    check_cases<Board>({
        {with("null"), "ok"},
        {with(R"({"kind":"image"})"), "missing field `value`"},
        {with(R"({"kind":"Image","value":"v"})"),
         "unknown variant `Image`, expected one of `color`, `preset`, `image`"},
        {with(R"({"kind":{"image":null},"value":"v"})"), "ok"},
        {with(R"({"kind":{"image":{}},"value":"v"})"), "invalid type: map, expected unit"},
        {with(R"({"kind":{"image":1},"value":"v"})"), "invalid type: integer `1`, expected unit"},
        {with(R"({"kind":2,"value":"v"})"), "expected value", "invalid type: integer `2`, expected string or map"},
        {with(R"({"kind":null,"value":"v"})"), "expected value", "invalid type: null, expected string or map"},
        {with(R"({"kind":{},"value":"v"})"), "expected value", "invalid value: map, expected map with a single key"},
        {with(R"({"kind":{"image":null,"color":null},"value":"v"})"), "expected value",
         "invalid value: map, expected map with a single key"},
        {with(R"({"kind":{"Image":null,"color":null},"value":"v"})"),
         "unknown variant `Image`, expected one of `color`, `preset`, `image`",
         "invalid value: map, expected map with a single key"},
        {with(R"(["color","#000"])"), "ok"},
        {with(R"(["color"])"), "invalid length 1, expected struct Background with 2 elements"},
    });
    auto b = json::read_text<Board>(with(R"({"kind":{"image":null},"value":"v"})"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->background, (Background{BackgroundKind::Image, "v"}));
}

TEST(BoardJsonRead, BufferedBackgroundAndSort) {
    check_cases<Background>({
        {R"({"kind":{"preset":{}},"value":"p1"})", "invalid type: map, expected unit", same, "ok"},
        {R"(["image","v","x"])", "trailing characters", "invalid length 3, expected fewer elements in array",
         "invalid length 3, expected 2 elements in sequence"},
        {R"({"kind":2,"value":"v"})", "expected value", "invalid type: integer `2`, expected string or map",
         same},
        {R"({"kind":"color"})", "missing field `value`", same, same},
    });
    check_cases<ListSort>({
        {R"(["due","desc"])", "ok", same, same},
        {R"({"key":"due"})", "missing field `dir`", same, same},
        {R"({"key":"due","dir":"DESC"})", "unknown variant `DESC`, expected `asc` or `desc`", same, same},
        {R"({"key":"size","dir":"asc"})",
         "unknown variant `size`, expected one of `priority`, `number`, `due`, `title`, `created`, `progress`",
         same, same},
    });
    auto sort = deserialize_list_sort_buffered(nlohmann::json::parse(R"(["due","desc"])"));
    ASSERT_TRUE(sort);
    EXPECT_EQ(*sort, (ListSort{SortKey::Due, SortDir::Desc}));
    EXPECT_EQ(deserialize_background_buffered(nlohmann::json::parse(R"({"kind":{"image":{}},"value":"v"})"))->kind,
              BackgroundKind::Image);
}

TEST(BoardJsonRead, ListTagKindDef) {
    check_cases<List>({
        {R"({"id":"l","name":"n"})", "ok"},
        {R"({"id":"l","name":"n","color":null,"sort":null})", "ok"},
        {R"({"id":"l","name":"n","archived":null})", "invalid type: null, expected a boolean"},
        {R"({"id":"l","name":"n","sort":{"key":"due","dir":"DESC"}})",
         "unknown variant `DESC`, expected `asc` or `desc`"},
        {R"({"id":"l","name":"n","sort":{"key":"due"}})", "missing field `dir`"},
        {R"(["l"])", "invalid length 1, expected struct List with 5 elements"},
        {R"(["l","n",false,null,["due","desc"]])", "ok"},
    });
    auto list = json::read_text<List>(R"({"id":"l","name":"n","sort":["due","desc"]})");
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (List{"l", "n", false, std::nullopt, ListSort{SortKey::Due, SortDir::Desc}}));

    check_cases<Tag>({
        {R"({"id":"t","name":"n","color":"c","extra":[1,{"deep":[null]}]})", "ok"},
        {R"({"id":"t","name":"n"})", "missing field `color`"},
        {R"(["t","n","c","x"])", "trailing characters", "invalid length 4, expected fewer elements in array"},
        {R"(["t","n"])", "invalid length 2, expected struct Tag with 3 elements"},
        {R"({"id":"t","name":5,"color":"c"})", "invalid type: integer `5`, expected a string"},
    });
    check_cases<Member>({{R"([])", "invalid length 0, expected struct Member with 3 elements"}});
    check_cases<KindDef>({
        {R"(["a","b","c"])", "invalid length 3, expected struct KindDef with 4 elements"},
        {R"({"id":"a","label":"b","color":"c"})", "missing field `section`"},
    });
}

TEST(BoardJsonRead, BoardsFromReader) {
    const std::string ok = "{\"boards\":[" + board_with("") + "," + board_with(R"("next_number":9)") + "]}";
    auto boards = deserialize_boards_from_reader(ok);
    ASSERT_TRUE(boards) << boards.message();
    ASSERT_EQ(boards->size(), 2U);
    EXPECT_EQ((*boards)[1].next_number, 9U);

    for (const char* empty : {"{}", "[]", R"({"boards":[]})", " [ [ ] ] "}) {
        auto none = deserialize_boards_from_reader(empty);
        ASSERT_TRUE(none) << empty << ": " << none.message();
        EXPECT_TRUE(none->empty());
    }
    EXPECT_EQ(deserialize_boards_from_reader(R"({"boards":null})").message(),
              "invalid type: null, expected a sequence at line 1 column 11");

    // One bad card anywhere fails the whole list, with that card's message.
    const std::string bad_card = "{\"boards\":[" + board_with("") + ",\n" +
                                 board_with(R"("cards":[{"id":"c","number":1,"list_id":"l","title":"t"}])") + "]}";
    EXPECT_EQ(deserialize_boards_from_reader(bad_card).message(), "missing field `created_at` at line 2 column 56");
}

TEST(BoardJsonRead, BoardFromValue) {
    auto b = deserialize_board_from_value(nlohmann::json::parse(board_with(R"("rules":[])")));
    ASSERT_TRUE(b) << b.message();
    EXPECT_EQ(b->id, "b");
    // A parsed value meets members in name order: `color` before `name`.
    EXPECT_EQ(deserialize_board_from_value(nlohmann::json::parse(R"({"name":1,"color":2})")).message(),
              "invalid type: integer `2`, expected a string");
    EXPECT_EQ(json::read_text<Board>(R"({"name":1,"color":2})").message(),
              "invalid type: integer `1`, expected a string at line 1 column 9");
}

}  // namespace
}  // namespace tv
