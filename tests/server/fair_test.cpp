// The fair shares of the transport's memory budgets and the workers' queue
// that takes its jobs in turns.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "server/http/fair_queue.hpp"
#include "server/http/budget.hpp"
#include "server/http/make_room.hpp"
#include "server/http/run_shares.hpp"
#include "server/http/session_users.hpp"

namespace tv::server {
namespace {

using transport::Budget;
using transport::Hold;
using transport::Holder;
using transport::Newcomer;
using transport::Progress;
using transport::Refusal;
using transport::Runner;
using transport::RunShares;

// A Hold always has its budget to give back to: there is no Hold of none.
static_assert(!std::is_default_constructible_v<Hold>);

// A budget of 100 bytes with shares of 25.
struct Shares : ::testing::Test {
    Budget budget{100, 25};
    Hold hold(const std::string& client, const std::string& account = {}) {
        Hold h(budget);
        h.owe_to(budget.share_of(client), account.empty() ? nullptr : budget.share_of(account));
        return h;
    }
};

TEST_F(Shares, AClientHoldsItsShareOrOneRequestAlone) {
    Hold first = hold("203.0.113.9");
    EXPECT_TRUE(first.try_grow(60)) << "alone, past the share";
    Hold second = hold("203.0.113.9");
    EXPECT_FALSE(second.try_grow(1)) << "the client's share is spent";
    Hold other = hold("198.51.100.4"), other_too = hold("198.51.100.4");
    EXPECT_TRUE(other.try_grow(20));
    EXPECT_TRUE(other_too.try_grow(5));
    EXPECT_FALSE(other_too.try_grow(1));
    Hold third = hold("192.0.2.1");
    EXPECT_TRUE(third.try_grow(15));
    EXPECT_FALSE(third.try_grow(1)) << "the budget is spent";
    EXPECT_EQ(budget.total().used(), budget.limit());
    first.shrink(50);
    EXPECT_TRUE(second.try_grow(10)) << "back within the share";
    EXPECT_FALSE(second.try_grow(6));
}

TEST_F(Shares, AnAccountFromManyClientsHoldsOneShare) {
    Hold a = hold("203.0.113.1", "session:1");
    Hold b = hold("203.0.113.2", "session:1");
    Hold c = hold("203.0.113.3", "session:2");
    EXPECT_TRUE(a.try_grow(20));
    EXPECT_TRUE(b.try_grow(5));
    EXPECT_FALSE(b.try_grow(1));
    EXPECT_TRUE(c.try_grow(25));
    // A failed try takes nothing from anyone.
    EXPECT_EQ(budget.total().used(), 50u);
    EXPECT_EQ(budget.share_of("203.0.113.2")->used(), 5u);
}

TEST_F(Shares, WhatAHoldHasMovesWithItAndComesBack) {
    {
        Hold h(budget);
        h.grow(10);  // before its client is known
        h.owe_to(budget.share_of("203.0.113.9"), budget.share_of("session:1"));
        EXPECT_EQ(budget.share_of("203.0.113.9")->used(), 10u);
        Hold moved = std::move(h);
        EXPECT_TRUE(moved.try_hold(30));
        EXPECT_EQ(budget.share_of("session:1")->used(), 30u);
        EXPECT_TRUE(moved.try_hold(5));
        EXPECT_EQ(budget.total().used(), 5u);
    }
    EXPECT_EQ(budget.total().used(), 0u);
    EXPECT_EQ(budget.share_of("203.0.113.9")->used(), 0u);
}

// Several requests of one account at once, each more than its share: the
// first to hold goes through whole, the others are refused, never all.
TEST_F(Shares, TheFirstOfAnAccountsRequestsGoesThrough) {
    std::vector<Hold> holds;
    for (int i = 0; i < 4; ++i) {
        holds.push_back(hold("203.0.113." + std::to_string(i), "user:7"));
        ASSERT_TRUE(holds.back().try_grow(1)) << "a packed body each";
    }
    EXPECT_TRUE(holds[0].try_grow(40)) << "the first unpacks past the share";
    for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(holds[i].try_grow(40));
    holds[0].release();
    EXPECT_TRUE(holds[1].try_grow(40)) << "then the next in order";
}

// Anonymous work shares a quarter of the budget, each client a share of that
// quarter; signed-in work keeps the rest.
TEST_F(Shares, AnonymousWorkSharesAQuarter) {
    std::vector<Hold> anonymous;
    for (int i = 0; i < 8; ++i) {
        anonymous.emplace_back(budget);
        budget.assign(anonymous.back(), "203.0.113." + std::to_string(i), "");
        (void)anonymous.back().try_grow(6);
    }
    EXPECT_LE(budget.anonymous().used(), 25u) << "a quarter of 100 in all";
    EXPECT_EQ(budget.anonymous().used(), 24u);
    Hold more(budget);
    budget.assign(more, "203.0.113.0", "");
    EXPECT_FALSE(more.try_grow(1)) << "the client's share of the quarter (6) is spent";
    Hold signed_in(budget);
    budget.assign(signed_in, "198.51.100.4", "user:1");
    EXPECT_TRUE(signed_in.try_grow(25));
}

// A refusal says what was spent, so that only a full pool makes room: ending
// another's holder does not refill one's own share.
TEST_F(Shares, ARefusalSaysWhatIsSpent) {
    Hold first = hold("203.0.113.9"), second = hold("203.0.113.9");
    ASSERT_TRUE(first.try_grow(30));
    EXPECT_EQ(second.grow_within(1), Refusal::Share);
    std::vector<Hold> anonymous;
    for (int i = 0; i < 4; ++i) {
        anonymous.emplace_back(budget);
        budget.assign(anonymous.back(), "192.0.2." + std::to_string(i), "");
        ASSERT_TRUE(anonymous.back().try_grow(6));
    }
    Hold newcomer(budget);
    budget.assign(newcomer, "192.0.2.99", "");
    EXPECT_EQ(newcomer.grow_within(2), Refusal::AnonymousPart) << "24 of the quarter's 25 are held";
    Hold late = hold("198.51.100.4", "user:2"), later = hold("198.51.100.5", "user:3");
    ASSERT_TRUE(late.try_grow(25));
    EXPECT_EQ(later.grow_within(25), Refusal::Budget);
    EXPECT_EQ(later.grow_within(21), Refusal::None);
}

// Which holder a full pool ends for a newcomer: of the group (client or
// account) holding the most, more than the newcomer's would, what moves the
// least; a signed-in account within its share never for anonymous work;
// nothing when nothing qualifies.
TEST(MakeRoom, TheStillestOfWhoHoldsTheMostIsEnded) {
    const Newcomer stranger{"198.51.100.9", false, 1};
    const Newcomer member{"user:9", true, 1};
    constexpr std::size_t kShare = 4;
    auto idle = [](std::uint64_t id, const char* group, bool signed_in = false) {
        return Holder{id, group, signed_in, 1, false, Progress::Idle, 0};
    };
    auto moving = [](std::uint64_t id, const char* group, double rate, bool signed_in = false) {
        return Holder{id, group, signed_in, 1, false, Progress::Moving, rate};
    };
    auto working = [](std::uint64_t id, const char* group) {
        return Holder{id, group, false, 1, true, Progress::Moving, 0};
    };
    struct Case {
        const char* what;
        std::vector<Holder> holders;
        Newcomer newcomer;
        std::optional<std::uint64_t> ended;
    };
    const std::vector<Case> cases{
        {"the oldest idle one of the client holding the most",
         {moving(1, "a", 5), idle(7, "a"), idle(3, "a"), idle(2, "b"), idle(4, "b")}, stranger, 3},
        {"one closing anyway before an idle one",
         {idle(1, "a"), Holder{8, "a", false, 1, false, Progress::Closing, 0}, idle(2, "a")}, stranger, 8},
        {"a head begun after every idle one", {Holder{1, "a", false, 1, false, Progress::HeadBegun, 0}, idle(2, "a")},
         stranger, 2},
        {"the slowest of those moving", {moving(1, "a", 900), moving(2, "a", 20), moving(3, "a", 400)}, stranger, 2},
        {"never one a worker has", {working(1, "a"), working(2, "a"), working(3, "a"), idle(4, "b"), idle(5, "b")},
         stranger, 4},
        {"an account within its share never for a stranger",
         {idle(1, "user:1", true), idle(2, "user:1", true), idle(3, "user:1", true), moving(4, "a", 10), moving(5, "a", 10)},
         stranger, 4},
        {"nor when it is all there is",
         {idle(1, "user:1", true), idle(2, "user:1", true), idle(3, "user:1", true), idle(4, "user:2", true)}, stranger,
         std::nullopt},
        {"an account past its share is",
         {idle(1, "user:1", true), idle(2, "user:1", true), idle(3, "user:1", true), idle(4, "user:1", true),
          idle(5, "user:1", true), moving(6, "a", 10), moving(7, "a", 10)},
         stranger, 1},
        {"an account within its share for another account",
         {idle(1, "user:1", true), idle(2, "user:1", true), idle(3, "user:2", true)}, member, 1},
        {"never from a group no larger than the newcomer's with it",
         {idle(1, "a"), idle(2, "a"), idle(3, "198.51.100.9"), idle(4, "b")}, stranger, std::nullopt},
        {"never from the newcomer's own", {idle(1, "198.51.100.9"), idle(2, "198.51.100.9"), idle(3, "198.51.100.9")},
         stranger, std::nullopt},
        {"one connection each: nothing", {idle(1, "a"), idle(2, "b"), idle(3, "c")}, stranger, std::nullopt},
        {"bytes: the group holding the most",
         {Holder{1, "a", false, 300, false, Progress::Moving, 1}, Holder{2, "b", false, 500, false, Progress::Moving, 90},
          Holder{3, "b", false, 10, false, Progress::Moving, 900}},
         Newcomer{"c", false, 200}, 2},
        {"bytes: none holds more than the newcomer would",
         {Holder{1, "a", false, 300, false, Progress::Moving, 1}}, Newcomer{"c", false, 300}, std::nullopt},
        {"bytes: what the pool counts of each, elsewhere too",
         {Holder{1, "a", false, 100, false, Progress::Moving, 1, 900},
          Holder{2, "b", false, 500, false, Progress::Moving, 1, 500}},
         Newcomer{"c", false, 200, 600}, 1},
        {"bytes: the newcomer's own elsewhere", {Holder{1, "a", false, 100, false, Progress::Moving, 1, 900}},
         Newcomer{"c", false, 200, 700}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(transport::choose_to_end(c.holders, c.newcomer, kShare), c.ended) << c.what;
}

// The most that any group holds follows connections that come, change
// group and go; an account and a client of the same name are two groups.
TEST(MakeRoom, GroupCountsKnowTheMostAnyGroupHolds) {
    transport::GroupCounts counts;
    EXPECT_EQ(counts.most(), 0u);
    for (int i = 0; i < 3; ++i) counts.add(false, "a");
    counts.add(false, "b");
    counts.add(true, "a");
    EXPECT_EQ(counts.most(), 3u);
    EXPECT_EQ(counts.of(false, "a"), 3u);
    EXPECT_EQ(counts.of(true, "a"), 1u);
    // One of a's signs in as b's account: a holds 2, the account b 1.
    counts.remove(false, "a");
    counts.add(true, "b");
    EXPECT_EQ(counts.most(), 2u);
    counts.remove(false, "a");
    counts.remove(false, "a");
    EXPECT_EQ(counts.most(), 1u);
    EXPECT_EQ(counts.of(false, "a"), 0u);
    counts.remove(false, "a");  // not counted: nothing changes
    EXPECT_EQ(counts.most(), 1u);
    for (auto [signed_in, group] : {std::pair{false, "b"}, std::pair{true, "a"}, std::pair{true, "b"}})
        counts.remove(signed_in, group);
    EXPECT_EQ(counts.most(), 0u);
    counts.add(true, "c");
    EXPECT_EQ(counts.most(), 1u);
}

TEST(SessionUsers, AnAccountIsItsUserWhateverTheSpellingOfItsToken) {
    SessionUsers users(2);
    const std::string token(64, 'a');
    const std::string upper(64, 'A');
    EXPECT_EQ(users.account_of("Bearer " + token), "") << "not checked yet: anonymous";
    users.session_checked(*session_token_hash("Bearer " + token), 7);
    EXPECT_EQ(users.account_of("Bearer " + token), "user:7");
    EXPECT_EQ(users.account_of("Bearer " + upper), "user:7");
    for (const std::string& malformed : std::vector<std::string>{"", "Bearer ", "Bearer " + token.substr(1), "Basic " + token,
                                                                "Bearer " + std::string(64, 'g'), "bearer " + token})
        EXPECT_EQ(users.account_of(malformed), "") << malformed;
    // A check that finds no session forgets it; past the bound the oldest goes.
    users.session_checked(*session_token_hash("Bearer " + upper), 0);
    EXPECT_EQ(users.account_of("Bearer " + token), "");
    for (char c : {'1', '2', '3'}) users.session_checked(*session_token_hash("Bearer " + std::string(64, c)), c);
    EXPECT_EQ(users.size(), 2u);
    EXPECT_EQ(users.account_of("Bearer " + std::string(64, '1')), "");
    EXPECT_EQ(users.account_of("Bearer " + std::string(64, '3')), "user:51");
}

// Eight places: a quarter (two) for each account and client, two for all
// anonymous work, one for each anonymous client; light jobs past their
// shares while more than one place is free, heavy ones while more than a
// share (two) is free, anonymous heavy ones never.
TEST(RunShares, EachAccountAndClientRunsItsShare) {
    RunShares shares(8);
    const Runner heavy{"203.0.113.1", "user:1", false};
    const Runner other_session{"203.0.113.2", "user:1", false};
    const Runner light{"203.0.113.1", "user:1", true};
    const Runner bob{"198.51.100.4", "user:2", false};
    int at_work = 0;
    auto start = [&](const Runner& r) {
        shares.start(r);
        ++at_work;
    };
    start(heavy);
    start(other_session);
    EXPECT_FALSE(shares.may_run(heavy, at_work, false)) << "one account with many sessions";
    EXPECT_TRUE(shares.may_run(heavy, at_work, true)) << "six places free";
    EXPECT_TRUE(shares.may_run(light, at_work, true));
    EXPECT_FALSE(shares.may_run(light, at_work, false));
    EXPECT_TRUE(shares.may_run(bob, at_work, false));
    const Runner anon_a{"192.0.2.1", "", true}, anon_b{"192.0.2.2", "", true};
    start(anon_a);
    EXPECT_FALSE(shares.may_run(anon_a, at_work, false)) << "its client's share of the anonymous part";
    EXPECT_TRUE(shares.may_run(anon_a, at_work, true));
    EXPECT_FALSE(shares.may_run(Runner{"192.0.2.1", "", false}, at_work, true)) << "anonymous and heavy";
    start(anon_b);
    EXPECT_FALSE(shares.may_run(Runner{"192.0.2.3", "", true}, at_work, true)) << "the anonymous part is full";
    for (int i = 0; i < 2; ++i) start(Runner{"198.51.100." + std::to_string(10 + i), "user:" + std::to_string(10 + i), false});
    EXPECT_EQ(at_work, 6);
    EXPECT_FALSE(shares.may_run(heavy, at_work, true)) << "a share of places is kept for newcomers";
    EXPECT_TRUE(shares.may_run(light, at_work, true));
    start(Runner{"198.51.100.12", "user:12", false});
    EXPECT_EQ(at_work, 7);
    EXPECT_FALSE(shares.may_run(light, at_work, true)) << "the last free place is kept for a newcomer";
    EXPECT_TRUE(shares.may_run(bob, at_work, false));
    shares.stop(heavy);
    --at_work;
    EXPECT_TRUE(shares.may_run(heavy, at_work, false));
}

TEST(FairQueue, EachKeyTakesItsTurn) {
    FairQueue<std::string> queue;
    for (const char* item : {"a1", "a2", "a3", "a4", "b1", "c1", "c2"}) queue.push(std::string(1, item[0]), item);
    std::vector<std::string> order;
    queue.push("b", "b2");
    while (!queue.empty()) {
        order.push_back(queue.pop().value());
        if (order.size() == 3) queue.push("d", "d1");  // a newcomer waits for one round
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "c2", "d1", "a3", "a4"}));
    EXPECT_FALSE(queue.pop());
}

TEST(FairQueue, AKeyPassedOverKeepsItsPlace) {
    FairQueue<std::string> queue;
    for (const char* item : {"a1", "a2", "b1", "c1"}) queue.push(std::string(1, item[0]), item);
    EXPECT_EQ(queue.pop_first([](const std::string& s) { return s[0] != 'a'; }), "b1");
    EXPECT_FALSE(queue.pop_first([](const std::string& s) { return s[0] == 'b'; }));
    EXPECT_EQ(queue.pop(), "a1") << "a, passed over, is still first";
    EXPECT_EQ(queue.pop(), "c1");
    EXPECT_EQ(queue.pop(), "a2");
}

}  // namespace
}  // namespace tv::server
