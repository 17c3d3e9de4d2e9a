// Long answers in ASCII: the same JSON value, every character beyond ASCII
// as its escape.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/reply_text.hpp"

namespace tv::shell {
namespace {

TEST(ReplyText, EscapesEveryCharacterBeyondAscii) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {R"({"a":"plain \"text\" \\ \n"})", R"({"a":"plain \"text\" \\ \n"})"},
        {"\"caf\xc3\xa9\"", R"("caf\u00e9")"},                          // two bytes
        {"\"\xe2\x9c\x93 \xe2\x80\x9cx\xe2\x80\x9d\"", R"("\u2713 \u201cx\u201d")"},  // three
        {"\"\xf0\x9f\x98\x80!\"", R"("\ud83d\ude00!")"},                // four: a surrogate pair
        {"[\"\xef\xbf\xbf\",\"\xf4\x8f\xbf\xbf\"]", R"(["\uffff","\udbff\udfff"])"},
        {"\"\xff\xc3\"", "\"\xff\xc3\""},                              // not UTF-8: kept
        {"\"\xe2\x82\"", "\"\xe2\x82\""},                              // cut short: kept
        {"\"\xc0\xaf\xed\xa0\x80\"", "\"\xc0\xaf\xed\xa0\x80\""},      // overlong, surrogate: kept
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_json(c.in), c.out) << c.in;
}

TEST(ReplyText, GivesTheSameValue) {
    const std::string text =
        "{\"board\":{\"name\":\"Road map \\\"Q3\\\" \xc3\xa9 \xe2\x9c\x93\",\"cards\":[{\"title\":\"\xf0\x9f\x9a\x80 "
        "launch\",\"n\":4294967295}]},\"sync\":\"saving\"}";
    const std::string ascii = ascii_json(text);
    for (const char c : ascii) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    EXPECT_EQ(nlohmann::json::parse(ascii), nlohmann::json::parse(text));
}

}  // namespace
}  // namespace tv::shell
