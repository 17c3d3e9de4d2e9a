#include "shell/renderer.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace tv::shell {

namespace {

bool is_render_node(const std::string& name) {
    return name.starts_with("renderD") && name.size() > 7 &&
           std::all_of(name.begin() + 7, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<EnvSetting> renderer_settings(const std::vector<std::string>& dri_entries,
                                          const std::function<bool(const std::string&)>& user_set) {
    const std::string cpu_painting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    if (std::any_of(dri_entries.begin(), dri_entries.end(), is_render_node) || user_set(cpu_painting)) return {};
    return {EnvSetting{cpu_painting, "1"}};
}

std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

void choose_renderer() {
    const auto settings = renderer_settings(folder_entries("/dev/dri"), [](const std::string& name) {
        return std::getenv(name.c_str()) != nullptr;
    });
    for (const auto& setting : settings) setenv(setting.name.c_str(), setting.value.c_str(), 0);
}

}  // namespace tv::shell
