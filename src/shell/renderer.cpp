/*
 * Lists /dev/dri, turns that and the user's environment into the variables to set, and applies
 * them: CPU painting when no render node exists, and the DMA-BUF renderer off whenever painting
 * ends up on the CPU.
 */
#include "shell/renderer.hpp"

#include <algorithm>
#include <system_error>

#include "shell/web_painting.hpp"

namespace tv::shell {

namespace {

// The name must be renderD followed by at least one digit and nothing else: renderD128 passes, but
// renderD, renderDx and card0 do not.
bool is_render_node(const std::string& name) {
    return name.starts_with("renderD") && name.size() > 7 &&
           std::all_of(name.begin() + 7, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<EnvSetting> renderer_settings(const std::vector<std::string>& dri_entries, const EnvLookup& user_value) {
    const std::string cpu_painting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    const std::string dmabuf_off = "WEBKIT_DISABLE_DMABUF_RENDERER";
    std::vector<EnvSetting> settings;
    const char* painting = user_value(cpu_painting);
    if (painting == nullptr && std::none_of(dri_entries.begin(), dri_entries.end(), is_render_node)) {
        settings.push_back({cpu_painting, "1"});
        // The DMA-BUF test below then sees the value just chosen, as if the user had set it.
        painting = "1";
    }
    if (paints_without_compositing(painting) && user_value(dmabuf_off) == nullptr) settings.push_back({dmabuf_off, "1"});
    return settings;
}

std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // Ends at the first error from opening or from stepping, and keeps the names gathered so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

void choose_renderer() { apply_env(renderer_settings(folder_entries("/dev/dri"), process_env())); }

}  // namespace tv::shell
