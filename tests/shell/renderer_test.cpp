// The web view's painting: CPU painting on machines without a GPU render
// node, and never against a variable the user set.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "shell/renderer.hpp"
#include "support/temp_dir.hpp"

namespace tv::shell {
namespace {

const EnvSetting kCpu{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"};

TEST(Renderer, PaintsOnTheCpuOnlyWithoutARenderNode) {
    const auto none = [](const std::string&) { return false; };
    struct Case {
        std::vector<std::string> entries;
        bool cpu;
    };
    for (const auto& c : std::vector<Case>{
             {{}, true},                                        // no /dev/dri at all
             {{"card0"}, true},                                 // a display device only
             {{"by-path", "card1"}, true},
             {{"renderDx", "renderD"}, true},                   // not render node names
             {{"card0", "renderD128"}, false},
             {{"by-path", "renderD129"}, false},
         }) {
        const auto got = renderer_settings(c.entries, none);
        EXPECT_EQ(got, c.cpu ? std::vector<EnvSetting>{kCpu} : std::vector<EnvSetting>{})
            << ::testing::PrintToString(c.entries);
    }
}

TEST(Renderer, LeavesEveryVariableTheUserSet) {
    const std::set<std::string> user{"WEBKIT_SKIA_ENABLE_CPU_RENDERING"};
    EXPECT_TRUE(renderer_settings({}, [&](const std::string& name) { return user.contains(name); }).empty());
}

TEST(Renderer, ListsTheEntriesOfAFolderAndNoneOfAMissingOne) {
    tv::testing::TempDir dir;
    std::ofstream(dir.path / "renderD128").put('x');
    std::filesystem::create_directory(dir.path / "by-path");
    auto names = folder_entries(dir.path);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"by-path", "renderD128"}));
    EXPECT_TRUE(folder_entries(dir.path / "absent").empty());
}

}  // namespace
}  // namespace tv::shell
