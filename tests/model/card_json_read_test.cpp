// Reading cards and their parts: accepted and refused inputs per reader.
#include <gtest/gtest.h>

#include "json_fixtures.hpp"

namespace tv {
namespace {

using testing::check_cases;
using testing::skip;

constexpr std::string_view card_head = R"("id":"c","number":1,"list_id":"l","title":"t","created_at":"2024")";

std::string card_with(std::string_view extra) {
    return "{" + std::string(card_head) + (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

TEST(CardJsonRead, SmallestCardTakesDefaults) {
    auto c = json::read_text<Card>(card_with(""));
    ASSERT_TRUE(c) << c.message();
    Card expected;
    expected.id = "c";
    expected.number = 1;
    expected.list_id = "l";
    expected.title = "t";
    expected.created_at = "2024";
    EXPECT_EQ(*c, expected);
}

TEST(CardJsonRead, Members) {
    check_cases<Card>({
        {card_with(R"("start_date":null)"), "ok"},
        {card_with(R"("description":null)"), "invalid type: null, expected a string"},
        {card_with(R"("tag_ids":null)"), "invalid type: null, expected a sequence"},
        {card_with(R"("tag_ids":["a",1])"), "invalid type: integer `1`, expected a string"},
        {card_with(R"("completed":"yes")"), R"(invalid type: string "yes", expected a boolean)"},
        {card_with(R"("color":{"any":[1,2,{"x":null}]})"), "ok"},
        {card_with(R"("title":"again")"), "duplicate field `title`", skip},
        {R"({"number":1,"list_id":"l","title":"t"})", "missing field `id`"},
        {R"({"id":"c","list_id":"l","title":"t","created_at":"x"})", "missing field `number`"},
    });
}

TEST(CardJsonRead, Number) {
    const auto with = [](std::string_view n) {
        return "{\"id\":\"c\",\"number\":" + std::string(n) + R"(,"list_id":"l","title":"t","created_at":"x"})";
    };
    check_cases<Card>({
        {with("4294967295"), "ok"},
        {with("-1"), "invalid value: integer `-1`, expected u32"},
        {with("4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {with("1.0"), "invalid type: floating point `1.0`, expected u32"},
        {with("-2.5e-7"), "invalid type: floating point `-2.5e-7`, expected u32"},
        {with("0.001"), "invalid type: floating point `0.001`, expected u32"},
    });
}

TEST(CardJsonRead, Priority) {
    const auto with = [](std::string_view p) { return card_with("\"priority\":" + std::string(p)); };
    check_cases<Card>({
        {with(R"("high")"), "ok"},
        {with(R"({"high":null})"), "ok"},
        {with(R"("High")"), "unknown variant `High`, expected one of `none`, `low`, `medium`, `high`"},
        {with(R"({"2":null})"), "unknown variant `2`, expected one of `none`, `low`, `medium`, `high`"},
        {with(R"({"high":{}})"), "invalid type: map, expected unit"},
        {with(R"({"high":"x"})"), R"(invalid type: string "x", expected unit)"},
        {with("null"), "expected value", "invalid type: null, expected string or map"},
        {with("3"), "expected value", "invalid type: integer `3`, expected string or map"},
        {with("[\"high\"]"), "expected value", "invalid type: sequence, expected string or map"},
        {with("{}"), "expected value", "invalid value: map, expected map with a single key"},
        {with(R"({"low":null,"high":null})"), "expected value", "invalid value: map, expected map with a single key"},
    });
    EXPECT_EQ(json::read_text<Card>(with(R"({"high":null})"))->priority, Priority::High);
    const auto buffered = [](std::string_view p) {
        auto r = deserialize_priority_buffered(nlohmann::json::parse(p));
        return r ? std::string(value_name(*r)) : r.message();
    };
    EXPECT_EQ(buffered(R"({"medium":{}})"), "medium");
    EXPECT_EQ(buffered("null"), "invalid type: null, expected string or map");
    EXPECT_EQ(buffered("2"), "invalid type: integer `2`, expected string or map");
}

TEST(CardJsonRead, ArrayForm) {
    const std::string nineteen =
        R"(["c",1,"l","t","d",[],[],null,null,"low",null,false,null,false,false,[],[],[],"2024"])";
    const std::string eighteen = R"(["c",1,"l","t","d",[],[],null,null,"low",null,false,null,false,false,[],[],[]])";
    const std::string twenty =
        R"(["c",1,"l","t","d",[],[],null,null,"low",null,false,null,false,false,[],[],[],"2024",0])";
    check_cases<Card>({
        {nineteen, "ok"},
        {eighteen, "invalid length 18, expected struct Card with 19 elements"},
        {R"(["c",1,"l","t"])", "invalid length 18, expected struct Card with 19 elements"},
        {R"(["c",1,"l"])", "invalid length 3, expected struct Card with 19 elements"},
        {twenty, "trailing characters", "invalid length 20, expected fewer elements in array"},
    });
    auto from_array = json::read_text<Card>(nineteen);
    auto from_object = json::read_text<Card>(card_with(R"("description":"d","priority":"low")"));
    ASSERT_TRUE(from_array && from_object);
    from_object->created_at = "2024";
    EXPECT_EQ(*from_array, *from_object);
}

TEST(CardJsonRead, Parts) {
    check_cases<Comment>({
        {R"({"id":"o","text":"t","created_at":"x"})", "ok"},
        {R"(["o",null,"t","x"])", "ok"},
        {R"(["o","t","x"])", "invalid length 3, expected struct Comment with 4 elements"},
        {R"({"id":"o","created_at":"x"})", "missing field `text`"},
        {R"({"id":"o","author_id":5,"text":"t","created_at":"x"})", "invalid type: integer `5`, expected a string"},
    });
    check_cases<Checklist>({
        {R"({"id":"k","title":"t"})", "ok"},
        {R"(["k"])", "invalid length 1, expected struct Checklist with 3 elements"},
        {R"({"id":"k","title":"t","items":[{"id":"i"}]})", "missing field `text`"},
    });
    check_cases<CheckItem>({{R"(["i","t"])", "ok"}, {R"(["i"])", "invalid length 1, expected struct CheckItem with 3 elements"}});
    check_cases<Activity>({
        {R"(["a","t","x"])", "ok"},
        {R"({"id":"a","text":"t"})", "missing field `at`"},
        {R"(["a","t"])", "invalid length 2, expected struct Activity with 4 elements"},
    });
    auto comment = json::read_text<Comment>(R"(["o",null,"t","x"])");
    ASSERT_TRUE(comment);
    EXPECT_EQ(comment->author_id, std::nullopt);
}

TEST(CardJsonRead, LongActivityLogIsKept) {
    std::string entries;
    for (int i = 0; i < 160; ++i) entries += std::string(i ? "," : "") + R"(["a","t","x"])";
    auto c = json::read_text<Card>(card_with("\"activity\":[" + entries + "]"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->activity.size(), 160U);
}

}  // namespace
}  // namespace tv
