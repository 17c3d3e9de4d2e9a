// Claiming the local member "You" for the signed-in user.
#include <gtest/gtest.h>

#include "main/claim_member.hpp"
#include "support/builders.hpp"

namespace tv {
namespace {

using testing::make_card;

// The board has two members named "You". Only the first is claimed: its id becomes "u" plus the
// user number, its name becomes the given name, and its colour "#2" is kept.
TEST(ClaimLocalMember, TurnsYouIntoTheUser) {
    Board b;
    b.members = {Member{"x", "Ann", "#1"}, Member{"me", "You", "#2"}, Member{"me2", "You", "#3"}};
    b.cards = {make_card("c1", "l"), make_card("c2", "l")};
    // Every copy of a duplicated id on a card is rewritten, and the order is kept.
    b.cards[0].member_ids = {"me", "x", "me"};
    b.cards[1].member_ids = {"me"};
    b.cards[1].comments = {Comment{"k", "me", "hi", "t"}, Comment{"k2", "x", "yo", "t"}};
    // A rule trigger that names the old id still says "me" after the claim, as the last check
    // shows.
    b.rules = {Rule{"r", "R", true, trigger::MemberAssigned{"me"}, {}, {}, 0, {}}};
    claim_local_member(b, 42, "Dana");
    EXPECT_EQ(b.members[1], (Member{"u42", "Dana", "#2"}));
    EXPECT_EQ(b.members[2].id, "me2") << "only the first";
    EXPECT_EQ(b.cards[0].member_ids, (std::vector<std::string>{"u42", "x", "u42"}));
    EXPECT_EQ(b.cards[1].member_ids, std::vector<std::string>{"u42"});
    EXPECT_EQ(b.cards[1].comments[0].author_id, "u42");
    EXPECT_EQ(b.cards[1].comments[1].author_id, "x");
    EXPECT_EQ(std::get<trigger::MemberAssigned>(b.rules[0].trigger).member_id, "me");
}

TEST(ClaimLocalMember, AddsTheUserOtherwise) {
    // The name must match "You" exactly, so lower-case, padded or upper-case names make the user
    // be appended as a second member.
    for (const char* name : {"you", " You", "YOU"}) {
        Board b;
        b.members = {Member{"me", name, "#2"}};
        claim_local_member(b, 7, "Eve");
        ASSERT_EQ(b.members.size(), 2u) << name;
        // The colour given to an appended member here is not the one an empty board gets below.
        EXPECT_EQ(b.members[1], (Member{"u7", "Eve", "#3ecf8e"}));
    }
    Board empty;
    claim_local_member(empty, 7, "Eve");
    EXPECT_EQ(empty.members, std::vector<Member>{(Member{"u7", "Eve", "#6e8bff"})});

    Board claimed;
    claimed.members = {Member{"me", "You", "#2"}, Member{"u7", "Eve", "#3"}};
    // If a member with the user's id already exists, the board stays unchanged, even though a
    // "You" member remains.
    const Board before = claimed;
    claim_local_member(claimed, 7, "Eve");
    EXPECT_EQ(claimed, before);
}

}  // namespace
}  // namespace tv
