// The page's script heap is collected whole sooner than by the engine's
// default, unless the user chose its growth factor.
#include <gtest/gtest.h>

#include <map>

#include "shell/script_heap.hpp"

namespace tv::shell {
namespace {

TEST(ScriptHeap, SetsTheGrowthFactorUnlessTheUserDid) {
    struct Case {
        std::map<std::string, std::string> user;
        std::vector<EnvSetting> want;
    };
    const EnvSetting growth{"JSC_smallHeapGrowthFactor", "1.6"};
    for (const auto& c : std::vector<Case>{
             {{}, {growth}},
             {{{"JSC_largeHeapGrowthFactor", "1.1"}}, {growth}},
             {{{growth.name, "2"}}, {}},
             {{{growth.name, ""}}, {}},
         }) {
        const EnvLookup user = [&c](const std::string& name) -> const char* {
            const auto it = c.user.find(name);
            return it == c.user.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(script_heap_settings(user), c.want) << ::testing::PrintToString(c.user);
    }
}

}  // namespace
}  // namespace tv::shell
