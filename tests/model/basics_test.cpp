// Ids, timestamps, trimming and the small board helpers.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "model/board.hpp"
#include "model/ids.hpp"
#include "model/text.hpp"
#include "model/timestamp.hpp"
#include "support/builders.hpp"
#include "support/fakes.hpp"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::FixedClock;

TEST(GenerateId, IsVersion4HexWithoutDashes) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = generate_id();
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        EXPECT_EQ(id[12], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
        EXPECT_TRUE(seen.insert(id).second) << "repeated id " << id;
    }
}

TEST(FormatNow, TruncatesToMillisecondsAndEndsInZ) {
    struct Case {
        SysTime time;
        const char* expected;
    } cases[] = {
        {at("2024-05-01T09:30:00.000Z") + 999'900us, "2024-05-01T09:30:00.999Z"},
        {at("2024-05-01T09:30:00.000Z"), "2024-05-01T09:30:00.000Z"},
        {at("1999-12-31T23:59:59.000Z") + 1ms + 999ns, "1999-12-31T23:59:59.001Z"},
        {SysTime{} - 1ms, "1969-12-31T23:59:59.999Z"},
    };
    for (const Case& c : cases) {
        FixedClock clock(c.time);
        ScopedClock scope(clock);
        EXPECT_EQ(format_now_rfc3339(), c.expected);
    }
}

TEST(FormatTimestamp, RefusesYearsBeyondFourDigits) {
    EXPECT_EQ(format_timestamp(Instant{253402300799, 0}), "9999-12-31T23:59:59.000Z");
    EXPECT_EQ(format_timestamp(Instant{253402300800, 0}), std::nullopt);
    EXPECT_EQ(format_timestamp(Instant{-62167219200, 0}), "0000-01-01T00:00:00.000Z");
    EXPECT_EQ(format_timestamp(Instant{-62167219201, 0}), std::nullopt);
}

TEST(Trim, RemovesOnlyWhiteSpaceCodePoints) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"\u00a0x\u3000", "x"},
        {"   ", ""},
        {"a b", "a b"},
        {"", ""},
        {"\t\n\v\f\r x \u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205f", "x"},
        // Zero-width space and byte-order mark are not white space.
        {"\u200bx\ufeff", "\u200bx\ufeff"},
        // Letters whose UTF-8 bytes resemble white-space bytes stay whole.
        {"\u00c5\u3001", "\u00c5\u3001"},
        {" \u00e9t\u00e9 ", "\u00e9t\u00e9"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_to_string(c.input), c.expected) << c.input;
}

TEST(SplitWhiteSpace, SplitsAtEveryWhiteSpaceRun) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_white_space("  my\u00a0new\u3000\u3000board "), (V{"my", "new", "board"}));
    EXPECT_EQ(split_white_space(" \t "), V{});
    EXPECT_EQ(split_white_space("one"), V{"one"});
}

TEST(EnsureMember, AddsOnceWithPaletteColour) {
    Board b;
    for (int i = 0; i < 8; ++i) ensure_member(b, "m" + std::to_string(i), "x");
    ensure_member(b, "n8", " Eve ");
    EXPECT_EQ(b.members.back().color, "#6e8bff");
    EXPECT_EQ(b.members.back().name, " Eve ") << "names are stored as given";
    ensure_member(b, "n9", "Flo");
    EXPECT_EQ(b.members.back().color, "#3ecf8e");

    ensure_member(b, "n8", "Renamed");
    EXPECT_EQ(b.members.size(), 10u);
    EXPECT_EQ(b.members[8].name, " Eve ");
}

TEST(DefaultKinds, AreFreshEachTime) {
    auto first = make_default_kinds();
    auto second = make_default_kinds();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], (KindDef{"add", "Add", "Added", "#3ecf8e"}));
    EXPECT_EQ(first[1], (KindDef{"fix", "Fix", "Fixed", "#f87171"}));
    EXPECT_EQ(first[2], (KindDef{"update", "Update", "Updated", "#60a5fa"}));
    first[0].label = "changed";
    EXPECT_EQ(second[0].label, "Add");
}

TEST(CloneBoard, SharesNothingWithTheOriginal) {
    Board original = testing::make_board();
    original.cards = {testing::make_card("c1", "todo"), testing::make_card("c2", "todo")};
    original.rules.push_back(Rule{"r1", "Rule", true, trigger::CardMoved{"done"}, {}, {}, 0, {}});
    const Board before = original;

    Board copy = clone_board(original);
    copy.lists[0].name = "Renamed";
    std::swap(copy.cards[0], copy.cards[1]);
    std::get<trigger::CardMoved>(copy.rules[0].trigger).list_id = "todo";
    EXPECT_EQ(original, before);
    EXPECT_NE(copy, before);
}

// Cards are shared between copies of a board until one copy changes them:
// every mutable path copies the card it reaches first, and reads copy nothing.
TEST(CardList, ACopysChangeNeverReachesTheOriginal) {
    using Change = void (*)(Board&);
    const Change changes[] = {
        [](Board& b) { b.cards[1].title = "changed"; },
        [](Board& b) { b.cards.back().title = "changed"; },
        [](Board& b) { (b.cards.begin() + 1)->title = "changed"; },
        [](Board& b) {
            if (Card* c = find_by_id(b.cards, "c2")) c->title = "changed";
        },
        [](Board& b) {
            for (Card& c : b.cards) c.title = "changed";
        },
        [](Board& b) { std::swap(b.cards[0], b.cards[1]); },
    };
    for (const Change change : changes) {
        Board original = testing::make_board();
        original.cards = {testing::make_card("c1", "todo"), testing::make_card("c2", "todo")};
        const Board before = clone_board(original);
        Board copy = original;
        change(copy);
        EXPECT_EQ(original, before);
        EXPECT_NE(copy, before);
    }

    Board original = testing::make_board();
    original.cards = {testing::make_card("c1", "todo"), testing::make_card("c2", "todo")};
    Board copy = original;
    copy.cards[1].title = "changed";
    EXPECT_TRUE(copy.cards.shares(0, original.cards, 0));
    EXPECT_FALSE(std::as_const(copy).cards.shares(1, original.cards, 1));
}

}  // namespace
}  // namespace tv

namespace tv {
namespace {

TEST(Utf8, ValidityAndReplacement) {
    struct Case {
        const char* bytes;
        bool valid;
        const char* replaced;
    } cases[] = {
        {"plain \u00e9\u4e2d\U0001f600", true, "plain \u00e9\u4e2d\U0001f600"},
        {"\xc0\xaf", false, "\ufffd\ufffd"},          // overlong "/"
        {"\xed\xa0\x80", false, "\ufffd\ufffd\ufffd"},  // a surrogate
        {"ab\xe4\xb8", false, "ab\ufffd\ufffd"},        // cut short
        {"\xf4\x90\x80\x80", false, "\ufffd\ufffd\ufffd\ufffd"},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.replaced;
        EXPECT_EQ(replace_invalid_utf8(c.bytes), c.replaced);
    }
}

}  // namespace
}  // namespace tv
