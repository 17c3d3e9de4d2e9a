// The web view's painting: CPU painting on machines without a GPU render
// node, the DMA-BUF renderer off whenever it paints on the CPU, and never
// against a variable the user set.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "shell/renderer.hpp"
#include "support/temp_dir.hpp"

namespace tv::shell {
namespace {

const EnvSetting kCpu{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"};
const EnvSetting kNoDmabuf{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"};

EnvLookup user_env(const std::map<std::string, std::string>& set) {
    return [set](const std::string& name) -> const char* {
        const auto it = set.find(name);
        return it == set.end() ? nullptr : it->second.c_str();
    };
}

TEST(Renderer, PaintsOnTheCpuOnlyWithoutARenderNode) {
    const auto none = user_env({});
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
        const auto want = c.cpu ? std::vector<EnvSetting>{kCpu, kNoDmabuf} : std::vector<EnvSetting>{};
        EXPECT_EQ(got, want)
            << ::testing::PrintToString(c.entries);
    }
}

// The user's painting choice stands, and the DMA-BUF renderer goes off with
// CPU painting whoever chose it, unless the user set its variable too.
TEST(Renderer, LeavesEveryVariableTheUserSet) {
    struct Case {
        std::vector<std::string> entries;
        std::map<std::string, std::string> user;
        std::vector<EnvSetting> want;
    };
    for (const auto& c : std::vector<Case>{
             {{}, {{kCpu.name, "0"}}, {}},                          // GPU painting on the software driver
             {{}, {{kCpu.name, ""}}, {kNoDmabuf}},                  // CPU painting, as WebKit reads it
             {{"renderD128"}, {{kCpu.name, "1"}}, {kNoDmabuf}},     // CPU painting on a machine with a GPU
             {{}, {{kNoDmabuf.name, "0"}}, {kCpu}},
             {{}, {{kCpu.name, "1"}, {kNoDmabuf.name, "0"}}, {}},
             {{"renderD128"}, {{kNoDmabuf.name, "1"}}, {}},
         }) {
        EXPECT_EQ(renderer_settings(c.entries, user_env(c.user)), c.want)
            << ::testing::PrintToString(c.entries) << " " << ::testing::PrintToString(c.user);
    }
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
