// When the window reloads a page whose web process ended, and when it stops at
// the bar instead.
#include <gtest/gtest.h>

#include <chrono>

#include "shell/reload_rule.hpp"
#include "support/fakes.hpp"

namespace tv::shell {
namespace {

using namespace std::chrono_literals;

TEST(ReloadRule, ReloadsOnceAMinuteAndStopsAtTheBarInBetween) {
    testing::Deterministic fixed;
    ReloadRule rule;
    // Open for hours: loaded again.
    fixed.clock.advance(3h);
    EXPECT_EQ(rule.page_ended(), PageEnd::Reload);
    // Ends again within the minute, loaded by then or not: the bar.
    fixed.clock.advance(59s);
    EXPECT_EQ(rule.page_ended(), PageEnd::StopAtBar);
    // The bar's Reload starts the minute again.
    fixed.clock.advance(10min);
    rule.reloading();
    fixed.clock.advance(30s);
    EXPECT_EQ(rule.page_ended(), PageEnd::StopAtBar);
    // A minute after the last reload the page is loaded again by itself.
    fixed.clock.advance(30s);
    EXPECT_EQ(rule.page_ended(), PageEnd::Reload);
    fixed.clock.advance(1s);
    EXPECT_EQ(rule.page_ended(), PageEnd::StopAtBar);
}

}  // namespace
}  // namespace tv::shell
