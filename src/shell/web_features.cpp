/*
 * Turns async overflow scrolling off only under CPU painting; otherwise WebKit's defaults stay.
 */
#include "shell/web_features.hpp"

#include <string_view>

namespace tv::shell {

std::vector<FeatureSetting> web_view_features(const char* cpu_painting) {
    if (cpu_painting == nullptr || std::string_view(cpu_painting) == "0") return {};
    return {FeatureSetting{"AsyncOverflowScrolling", false}};
}

}  // namespace tv::shell
