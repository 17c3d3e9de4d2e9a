// What the transport holds when it stops or goes: a connection accepted for
// a loop that has not adopted it yet and a worker's answer for a loop that
// has stopped hold a client's slot and a share of the budget of answers;
// they go before the counts and budgets they point into.
#include <gtest/gtest.h>

#include <functional>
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

// Members are destroyed in the reverse of their order, and later members lie
// at higher addresses: each holder of pointers into others lies above them.
// (A member used after its destructor ran, inside an object not yet freed,
// is beyond what the sanitizers see, hence the check of the order itself.)
TEST(ServerShutdown, WhatOthersPointIntoGoesLast) {
    TestService s;
    auto impl = holding_server(s.service());
    const auto below = [](const auto& pointed_into, const auto& holder) {
        return std::less<const void*>()(&pointed_into, &holder);
    };
    EXPECT_TRUE(below(impl->client_counts, impl->loops)) << "adopted sockets hold client slots";
    EXPECT_TRUE(below(impl->bodies, impl->loops)) << "connections hold shares of the budget of bodies";
    EXPECT_TRUE(below(impl->answers, impl->loops)) << "inboxes hold answers' shares";
    EXPECT_TRUE(below(impl->sessions, impl->loops));
    EXPECT_TRUE(below(impl->tls, impl->loops)) << "connections hold TLS sessions of its context";
    EXPECT_TRUE(below(impl->loops, impl->jobs)) << "jobs name their loops";
    EXPECT_TRUE(below(impl->bodies, impl->jobs)) << "jobs hold their bodies' shares";
    EXPECT_TRUE(below(impl->jobs, impl->workers));
    impl.reset();
}

}  // namespace
}  // namespace tv::server::testing
