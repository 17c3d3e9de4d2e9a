// The web view paints without compositing only when it paints on the CPU, as
// WebKit reads its painting variable.
#include <gtest/gtest.h>

#include <vector>

#include "shell/web_painting.hpp"

namespace tv::shell {
namespace {

TEST(WebPainting, CompositingIsOffOnlyWithCpuPainting) {
    struct Case {
        const char* value;
        bool without_compositing;
    };
    for (const auto& c : std::vector<Case>{
             {nullptr, false},  // GPU painting: WebKit's defaults
             {"0", false},      // set, but off
             {"1", true},       // what the program sets without a render node
             {"yes", true},
             {"", true},
         }) {
        EXPECT_EQ(paints_without_compositing(c.value), c.without_compositing) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace tv::shell
