// The fair shares of the transport's memory budgets and the workers' queue
// that takes its jobs in turns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/fair_queue.hpp"
#include "server/http_budget.hpp"

namespace tv::server {
namespace {

using transport::Budget;
using transport::Hold;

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
    EXPECT_TRUE(budget.spent());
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

}  // namespace
}  // namespace tv::server
