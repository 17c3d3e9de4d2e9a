// The JSON text parser: what it refuses, where it says the fault is, and the
// depth limit that every parse keeps; the walking reader against the parse.
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "json_fixtures.hpp"
#include "model/json/scan.hpp"

namespace tv {
namespace {

// Runs only the syntax parse. A fault is formatted as the readers format theirs: the message
// followed by the line and column that position_suffix works out from the byte offset.
std::string syntax(std::string_view text) {
    json::Doc doc;
    json::SyntaxError err;
    if (json::parse_text(text, doc, err)) return "ok";
    return err.message + json::position_suffix(text, err.offset);
}

// Depth d gives d opening brackets then d closing ones; for example, 3 gives [[[]]].
std::string nested_arrays(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

TEST(JsonText, SyntaxFaults) {
    const struct {
        std::string text;
        std::string_view expected;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"  \n ", "EOF while parsing a value at line 2 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"01", "trailing characters at line 1 column 2"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[1,\n 2", "EOF while parsing a list at line 2 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 5"},
        {"tru", "expected value at line 1 column 1"},
        {"\xef\xbb\xbf[]", "expected value at line 1 column 1"},
        {"-", "EOF while parsing a value at line 1 column 2"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "invalid number at line 1 column 3"},
        {"1e", "invalid number at line 1 column 3"},
        {"[\n\n  1e400]", "number out of range at line 3 column 3"},
        {"-1e400", "number out of range at line 1 column 1"},
        {"123456789e301", "number out of range at line 1 column 1"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xc0\xaf\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xe0\x80\xaf\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xf4\x90\x80\x80\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"abc\xe2\x82\"", "invalid UTF-8 in string at line 1 column 5"},
        {"\"\\ud800\"", "lone surrogate in hex escape at line 1 column 8"},
        {"\"\\udc00\"", "lone surrogate in hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone surrogate in hex escape at line 1 column 14"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 4"},
        {nested_arrays(129), "recursion limit exceeded at line 1 column 129"},
    };
    for (const auto& c : cases) EXPECT_EQ(syntax(c.text), c.expected) << c.text;
}

// Duplicate keys, -0, an escaped NUL and numbers too small to hold all pass the syntax step; what
// a repeated key means is left to each reader.
TEST(JsonText, Accepted) {
    for (const std::string text : {"1e-400", "-0", "0.5e-320", "\"\xf0\x9f\x98\x80 \xe2\x9c\x93 \xc3\xa9\"",
                                   "\"\\ud83d\\ude00\\u0000\"", " {\"a\":[],\"a\":{}}\r\n\t", "\"\x7f\""})
        EXPECT_EQ(syntax(text), "ok") << text;
    // 128 levels is the deepest nesting that is accepted.
    EXPECT_EQ(syntax(nested_arrays(128)), "ok");

    // Escapes decode to UTF-8: the surrogate pair becomes one four-byte character and \/ becomes a
    // slash.
    auto s = json::read_text<std::string>(R"("a\n\u00e9\ud83d\ude00\/")");
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, "a\né\xf0\x9f\x98\x80/");
}

TEST(JsonText, DepthLimitHoldsForEveryReader) {
    // A board is one level; an ignored member may nest 127 more, not 128.
    const auto board = [](int extra) {
        // The text before the extra value is 47 bytes long, so with 128 extra arrays the bracket
        // that opens level 129 sits at column 47 + 128 = 175.
        return R"({"id":"b","name":"n","key":"K","color":"c","x":)" + nested_arrays(extra) + "}";
    };
    EXPECT_TRUE(json::read_text<Board>(board(127)));
    EXPECT_EQ(json::read_text<Board>(board(128)).message(), "recursion limit exceeded at line 1 column 175");
    // The walking reader must fail at the same byte with the same message.
    EXPECT_TRUE(json::read_text_streamed<Board>(board(127)));
    EXPECT_EQ(json::read_text_streamed<Board>(board(128)).message(),
              "recursion limit exceeded at line 1 column 175");

    nlohmann::json deep = nlohmann::json::array();
    // Wrapping the empty array 126 times gives 127 levels; with the board object that makes 128,
    // the most allowed.
    for (int i = 0; i < 126; ++i) deep = nlohmann::json::array({deep});
    nlohmann::json value = {{"id", "b"}, {"name", "n"}, {"key", "K"}, {"color", "c"}, {"x", deep}};
    EXPECT_TRUE(deserialize_board_from_value(value));
    // One more wrap makes 129 levels. The value path fails with no position because it has no text
    // to point into.
    value["x"] = nlohmann::json::array({deep});
    EXPECT_EQ(deserialize_board_from_value(value).message(), "recursion limit exceeded");
    // A value nested 5000 deep, built by the library parser, is refused with the same message.
    EXPECT_EQ(deserialize_board_from_value(nlohmann::json::parse(nested_arrays(5000))).message(),
              "recursion limit exceeded");
}

// The structure of a text as its brackets and commas outside strings: what
// the depth check before a parse, and the service's count of a board's
// values, both judge a text by.
TEST(JsonText, StructureIsFoundOutsideStringsOnly) {
    const auto marks = [](std::string_view text) {
        std::string found;
        json::scan_structure(text, [&](char c, std::size_t) {
            found += c;
            return true;
        });
        return found;
    };
    // Colons are not reported, only brackets, braces and commas.
    EXPECT_EQ(marks(R"({"a":[1,2],"b":{}})"), "{[,],{}}");
    EXPECT_EQ(marks(R"(["[{,", "\"]", "\\", 3])"), "[,,,]");  // brackets, quotes and backslashes in strings
    EXPECT_EQ(marks(R"(["cut short \)"), "[");                  // an open string hides the rest
    // Any text, JSON or not, is walked as a byte-at-a-time reading would
    // (a backslash in a string skips the next byte): texts of quotes,
    // backslashes and brackets, against that reading.
    const auto read_bytewise = [](std::string_view text) {
        // The reference records only [ and , with their offsets, which is enough because the
        // random texts never contain ] or braces.
        std::string found;
        bool in_string = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (in_string) {
                // A backslash skips the following byte even when it is the last one; the skip then
                // simply ends the loop.
                if (c == '\\') ++i;
                else if (c == '"') in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (c == '[' || c == ',') {
                found += c;
                found += std::to_string(i);
            }
        }
        return found;
    };
    // A fixed seed makes any failing text the same on every run.
    std::mt19937 random(11);
    for (int n = 0; n < 3000; ++n) {
        // Lengths run from 0 to 23, and each byte is drawn from a quote, a backslash, an open
        // bracket, a comma and a letter.
        std::string text(random() % 24, ' ');
        for (char& c : text) c = "\"\\[,a"[random() % 5];
        std::string found;
        json::scan_structure(text, [&](char c, std::size_t at) {
            found += c;
            found += std::to_string(at);
            return true;
        });
        ASSERT_EQ(found, read_bytewise(text)) << text;
    }
    std::uint32_t at = 0;
    // Five thousand brackets inside one string add no depth.
    const std::string quoted_brackets = R"([")" + std::string(5000, '[') + R"("])";
    EXPECT_FALSE(json::nests_too_deep(quoted_brackets, at));
    // The bracket inside the string is skipped. The outer bracket at offset 0 is level 1, and the
    // k-th nested bracket sits at offset 4 + k as level k + 1. The first bracket that is too deep
    // is therefore at byte offset 4 + max_depth, which is what at receives.
    EXPECT_TRUE(json::nests_too_deep(R"(["]",)" + nested_arrays(200), at));
    EXPECT_EQ(at, static_cast<std::uint32_t>(4 + json::max_depth));
}

// The walking reader steps through objects and arrays itself; its faults in
// that stepping read as the whole-document parse reports them.
TEST(JsonText, WalkedContainersReportFaultsAsTheParse) {
    using Walked = std::map<std::string, std::vector<std::uint32_t>>;
    // Faults inside the walked containers, missing or wrong-typed members, and empty text must all
    // give the whole parse's exact message, position included.
    for (const std::string text : {
             R"({"a":[1,]})", R"({"a":[1 2]})", "{\"a\":[1,\n2", R"({"a":[1],})", R"({"a":[1] "b":[]})",
             R"({"a" [1]})", R"({1:[]})", R"({"a":[1])", R"({"a":[1]} x)", R"({"a":[)", R"({"a":)",
             R"({"a":[1,-]})", R"({"a\x":[]})", R"({"a":[],"b":5})", R"({"a":{}})", "[]", "",
         }) {
        SCOPED_TRACE(text);
        const auto walked = json::read_text_streamed<Walked>(text);
        const auto whole = json::read_text<Walked>(text);
        ASSERT_FALSE(whole);
        ASSERT_FALSE(walked);
        EXPECT_EQ(walked.message(), whole.message());
    }
    // Keys with escapes, given twice: the later value stays, as in every reader.
    const auto read = json::read_text_streamed<Walked>(R"( {"\u00e9":[1], "b":[], "\u00e9":[2,3]} )");
    // The escaped key decodes to é, its second occurrence replaces [1], and the map keeps its keys
    // in order.
    ASSERT_TRUE(read) << read.message();
    EXPECT_EQ(*read, (Walked{{"b", {}}, {"é", {2, 3}}}));
}

// Three tags fix the sequence size for the capacity check below; the full board covers every other
// field.
TEST(JsonText, WalkedBoardsEqualTheParsedOnes) {
    Board board = testing::full_board();
    board.tags = {Tag{"t1", "A", "#111111"}, Tag{"t2", "B", "#222222"}, Tag{"t3", "C", "#333333"}};
    const std::string text = write_board_pretty(board);
    const auto walked = json::read_text_streamed<Board>(text);
    ASSERT_TRUE(walked) << walked.message();
    // Boards are compared through their serialized text.
    EXPECT_EQ(serialize_board(*walked), serialize_board(board));
    // Sequences hold their elements and no spare room.
    EXPECT_EQ(walked->tags.capacity(), 3u);
}

// A type fault points at the value, a duplicate field at its second key, a missing field at the
// object's opening brace, and an extra array element at that element.
TEST(JsonText, PositionsPointAtTheValue) {
    EXPECT_EQ(json::read_text<Tag>("{\n  \"id\": 5\n}").message(),
              "invalid type: integer `5`, expected a string at line 2 column 9");
    EXPECT_EQ(json::read_text<Tag>("{\"id\":\"t\",\n \"id\":\"u\"}").message(),
              "duplicate field `id` at line 2 column 2");
    EXPECT_EQ(json::read_text<Tag>("\n\n   {\"id\":\"t\"}").message(), "missing field `name` at line 3 column 4");
    EXPECT_EQ(json::read_text<Tag>("[\"t\",\"n\",\"c\",\n \"x\"]").message(), "trailing characters at line 2 column 2");
}

// -0 reads as 0 into an unsigned member through the text, value and buffered readers, and into a
// signed 64-bit integer as well.
TEST(JsonText, MinusZeroIsZeroInEveryReader) {
    // A cache file written with -0 in an unsigned member must not lose its boards.
    const std::string text = R"({"boards":[{"id":"b","name":"n","key":"K","color":"c","next_number":-0}]})";
    auto from_text = deserialize_boards_from_reader(text);
    ASSERT_TRUE(from_text) << from_text.message();
    EXPECT_EQ(from_text->at(0).next_number, 0u);
    const auto value = nlohmann::json::parse(text)["boards"][0];
    auto from_value = json::read_value<Board>(value);
    auto buffered = json::read_buffered<Board>(value);
    ASSERT_TRUE(from_value) << from_value.message();
    ASSERT_TRUE(buffered) << buffered.message();
    EXPECT_EQ(from_value->next_number, 0u);
    EXPECT_EQ(buffered->next_number, 0u);
    auto i64 = json::read_text<std::int64_t>("-0");
    ASSERT_TRUE(i64) << i64.message();
    EXPECT_EQ(*i64, 0);
}

}  // namespace
}  // namespace tv
