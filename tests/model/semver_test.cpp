#include "model/semver.hpp"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(SemVer, OrdersAsSemanticVersions) {
    struct Case { const char* offered; const char* running; bool newer; };
    const Case cases[] = {
        {"0.2.2", "0.2.1", true},
        {"0.10.0", "0.9.9", true},        // numbers, not text
        {"1.0.0", "0.99.99", true},
        {"0.2.1", "0.2.1", false},
        {"0.2.0", "0.2.1", false},
        {"0.3.0-beta.1", "0.2.9", true},
        {"0.3.0-beta.1", "0.3.0", false},  // a pre-release comes before its release
        {"0.3.0", "0.3.0-rc.1", true},
        {"0.3.0-beta.11", "0.3.0-beta.2", true},  // numeric identifiers as numbers
        {"0.3.0-beta", "0.3.0-alpha.1", true},
        {"0.3.0-alpha.1", "0.3.0-alpha", true},   // more identifiers come later
        {"0.3.0+build.7", "0.3.0", false},        // build metadata takes no part
        {"v0.2.2", "0.2.1", true},
        {"0.2", "0.2.1", false},                  // not versions: never newer
        {"0.2.2.1", "0.2.1", false},
        {"00.3.0", "0.2.1", false},
        {"0.3.0-", "0.2.1", false},
        {"0.3.0-01", "0.2.1", false},
        {"garbage", "0.2.1", false},
        {"0.2.2", "not-a-version", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer_version(c.offered, c.running), c.newer) << c.offered << " vs " << c.running;
}

}  // namespace
}  // namespace tv
