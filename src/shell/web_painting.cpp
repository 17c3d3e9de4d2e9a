/*
 * Any set value counts as CPU painting except exactly "0".
 */
#include "shell/web_painting.hpp"

#include <string_view>

namespace tv::shell {

bool paints_without_compositing(const char* cpu_painting) {
    return cpu_painting != nullptr && std::string_view(cpu_painting) != "0";
}

}  // namespace tv::shell
