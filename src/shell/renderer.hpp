// How the web view paints. WebKit picks its painting from the environment of
// its processes, read once when each starts: on a machine without a GPU
// render node its default "accelerated" painting runs on a software GL
// driver, which costs about a second of start-up and doubles the cost of
// every frame, while its own CPU painting (WEBKIT_SKIA_ENABLE_CPU_RENDERING)
// does the same work directly. So before the web context starts any process,
// the program sets that variable when no render node exists.
//
// Rules:
// - A render node is a /dev/dri entry named renderD<N>. A machine with only a
//   display device (card<N>, as a firmware frame buffer gives) has none.
// - A variable the user set, to any value (even empty), is never changed.
// - Nothing else of the environment is touched; the sandbox stays as WebKit
//   chooses it. Compositing follows from this choice in the web view's
//   settings (src/shell/web_painting.hpp).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tv::shell {

struct EnvSetting {
    std::string name;
    std::string value;
    bool operator==(const EnvSetting&) const = default;
};

// The variables to set, given the entry names of /dev/dri (empty when the
// folder is absent) and whether the user's environment holds a variable.
std::vector<EnvSetting> renderer_settings(const std::vector<std::string>& dri_entries,
                                          const std::function<bool(const std::string&)>& user_set);

// The entry names of `folder`; empty when it is absent or cannot be read.
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

// Reads /dev/dri and the process's environment and sets what
// renderer_settings answers. Call before any thread or WebKit process starts.
void choose_renderer();

}  // namespace tv::shell
