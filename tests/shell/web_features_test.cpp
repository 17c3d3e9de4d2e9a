// The web view's features: scrolling areas without layers of their own only
// when the web view paints on the CPU, as WebKit reads its painting variable.
#include <gtest/gtest.h>

#include "shell/web_features.hpp"

namespace tv::shell {
namespace {

TEST(WebFeatures, ScrollingAreasLoseTheirLayersOnlyWithCpuPainting) {
    const std::vector<FeatureSetting> cpu{{"AsyncOverflowScrolling", false}};
    struct Case {
        const char* value;
        bool cpu;
    };
    for (const auto& c : std::vector<Case>{
             {nullptr, false},  // GPU painting: WebKit's defaults
             {"0", false},      // set, but off
             {"1", true},       // what the program sets without a render node
             {"yes", true},
             {"", true},
         }) {
        EXPECT_EQ(web_view_features(c.value), c.cpu ? cpu : std::vector<FeatureSetting>{})
            << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace tv::shell
