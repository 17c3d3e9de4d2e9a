// What the transport holds when it stops or goes: a connection accepted for
// a loop that has not adopted it yet and a worker's answer for a loop that
// has stopped hold a client's slot and a share of the budget of answers;
// they go before the counts and budgets they point into.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "harness.hpp"
#include "server/http/loop.hpp"

namespace tv::server::testing {
namespace {

// A server of one loop (never opened: it serves nothing) holding an adopted
// connection and an answer in its inbox.
std::unique_ptr<HttpServer::Impl> holding_server(Service& service) {
    auto impl = std::make_unique<HttpServer::Impl>(service, std::vector<Network>{});
    impl->loops.push_back(std::make_unique<transport::Loop>(*impl));
    transport::Loop& loop = *impl->loops.front();
    EXPECT_TRUE(impl->client_counts.try_add("203.0.113.9"));
    loop.adopted.push_back({UniqueFd(), "203.0.113.9", transport::ClientSlot(impl->client_counts, "203.0.113.9")});
    transport::Done done;
    done.answer.hold.emplace(impl->answers);
    done.answer.hold->grow(100);
    (void)loop.done.give(std::move(done), false, nullptr);
    return impl;
}

TEST(ServerShutdown, AStoppedServerHoldsNothing) {
    TestService s;
    auto impl = holding_server(s.service());
    impl->stopping = true;
    EXPECT_TRUE(impl->run());
    const transport::Loop& loop = *impl->loops.front();
    EXPECT_TRUE(loop.adopted.empty());
    EXPECT_FALSE(loop.done.pending());
    EXPECT_EQ(impl->answers.total().used(), 0u);
}

// Under AddressSanitizer: nothing reads a count or budget that went first.
TEST(ServerShutdown, WhatTheLoopsHoldGoesBeforeWhatItPointsInto) {
    TestService s;
    auto impl = holding_server(s.service());
    impl.reset();
}

}  // namespace
}  // namespace tv::server::testing
