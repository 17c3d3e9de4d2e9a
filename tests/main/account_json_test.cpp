// The stored records in their positional form (each record an array of its
// members' values): the walking reader, which reads the cache file, reads and
// refuses them exactly as the text reader does.
#include <gtest/gtest.h>

#include "main/account.hpp"
#include "model/json_fixtures.hpp"

namespace tv::testing {
namespace {

// Reads the positional form of `value` with both readers, then the same form
// cut short at each member from the end and with one value too many: a
// record may only lose members with a default, and only at its end.
template <typename T>
void check_positional(const T& value) {
    SCOPED_TRACE(std::string(json::Record<T>::name));
    std::string want;
    json::write_compact(want, value);
    const nlohmann::ordered_json form = positional<T>(nlohmann::ordered_json::parse(want));
    for (auto read : {+[](std::string_view t) { return json::read_text<T>(t); },
                      +[](std::string_view t) { return json::read_text_streamed<T>(t); }}) {
        auto got = read(form.dump());
        ASSERT_TRUE(got) << got.message() << "\n" << form.dump();
        std::string again;
        json::write_compact(again, *got);
        EXPECT_EQ(again, want);
    }

    static constexpr auto presences = json::field_presences<T>();
    for (std::size_t n = presences.size(); n-- > 0;) {
        nlohmann::ordered_json cut = form;
        cut.erase(cut.begin() + static_cast<std::ptrdiff_t>(n), cut.end());
        const std::string text = cut.dump();
        SCOPED_TRACE(text);
        EXPECT_EQ(streamed_outcome<T>(text), whole_text_outcome<T>(text));
        // The first member left out that has no default is named.
        std::size_t missing = n;
        while (missing < presences.size() && presences[missing] == json::Presence::Defaulted) ++missing;
        const std::size_t count = presences.size();
        EXPECT_EQ(text_outcome<T>(text),
                  missing == count ? std::string("ok")
                                   : "invalid length " + std::to_string(missing) + ", expected " +
                                         std::string(json::Record<T>::name) + " with " + std::to_string(count) +
                                         (count == 1 ? " element" : " elements"));
    }
    nlohmann::ordered_json longer = form;
    longer.push_back(1);
    EXPECT_EQ(streamed_outcome<T>(longer.dump()), whole_text_outcome<T>(longer.dump()));
    EXPECT_EQ(text_outcome<T>(longer.dump()), "trailing characters");
}

TEST(PositionalForms, EveryRecordReadsTheSameWalkedAsParsed) {
    const Board board = full_board();
    const Card& card = board.cards[0];
    check_positional(board);
    check_positional(AppState{{board, board}});
    check_positional(board.lists[1]);
    check_positional(*board.lists[1].sort);
    check_positional(board.tags[0]);
    check_positional(board.members[0]);
    check_positional(board.kinds[0]);
    check_positional(*board.background);
    check_positional(card);
    check_positional(card.checklists[0]);
    check_positional(card.checklists[0].items[0]);
    check_positional(card.comments[0]);
    check_positional(card.activity[1]);
    for (const Rule& rule : board.rules) check_positional(rule);

    const User user{7, "ann@example.com", "Ann", true};
    check_positional(user);
    check_positional(Org{12, "Acme", "member", 3});
    check_positional(BoardMeta{"b1", "Road", "org", 12, "Acme", "Bo", "editor", 4, "2024-05-01", "Bo"});
    check_positional(Session{"token", user, true});
    auto action = json::read_text<Action>(R"({"type":"move_card","card_id":"c1","list_id":"done","before_id":null})");
    ASSERT_TRUE(action);
    check_positional(StoredChange{*action});
    check_positional(StoredUpload{"0123456789abcdef0123456789abcdef", UploadKind::Update, 2, 5});
    const DirtyBoard dirty{"b1", 12, true, {StoredChange{*action}, StoredChange{}},
                           StoredUpload{"0123456789abcdef0123456789abcdef", UploadKind::Create, 1, 0}};
    check_positional(dirty);
    Cache cache{7, AppState{{board}}, {{"b1", BoardMeta{"b1", "Road", "private", {}, {}, "Ann", "owner", 3, "", {}}}},
                {Org{12, "Acme", "member", 3}}, {dirty}};
    check_positional(cache);
}

// A cache file written by hand or by another program in the positional form:
// pending uploads as three values, organisations without their count.
TEST(PositionalForms, ACacheFileInThePositionalFormReads) {
    const std::string text =
        R"([42, {"boards": [["b1", "Road", "RD", "#123456"]]},)"
        R"( {"b1": ["b1", "Road", "private", null, null, "Ann", "owner", 3, "", null]},)"
        R"( [[12, "Acme", "member"]], [["b1", null, false]]])";
    for (auto read : {+[](std::string_view t) { return json::read_text<Cache>(t); },
                      +[](std::string_view t) { return json::read_text_streamed<Cache>(t); }}) {
        auto cache = read(text);
        ASSERT_TRUE(cache) << cache.message();
        EXPECT_EQ(cache->user_id, 42);
        ASSERT_EQ(cache->state.boards.size(), 1u);
        EXPECT_EQ(cache->state.boards[0].name, "Road");
        EXPECT_EQ(cache->meta.at("b1").version, 3);
        EXPECT_EQ(cache->orgs, (std::vector<Org>{Org{12, "Acme", "member", 0}}));
        EXPECT_EQ(cache->dirty, (std::vector<DirtyBoard>{DirtyBoard{"b1", std::nullopt, false, {}, std::nullopt}}));
    }
}

}  // namespace
}  // namespace tv::testing
