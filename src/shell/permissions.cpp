// The permission list of the window "main" and the form of built-in command names.
#include "shell/permissions.hpp"

#include <array>

namespace tv::shell {

std::span<const Grant> default_grants() {
    // Of the window commands only those that read its state; of the process
    // commands only restart (after an update), never exit.
    static constexpr std::array<Grant, 8> grants{{
        {"plugin:opener|open_url", "main"},
        {"plugin:updater|check", "main"},
        {"plugin:updater|download_and_install", "main"},
        {"plugin:process|restart", "main"},
        {"plugin:notification|is_permission_granted", "main"},
        {"plugin:notification|request_permission", "main"},
        {"plugin:notification|notify", "main"},
        {"plugin:window|inner_size", "main"},
    }};
    return grants;
}

bool is_permitted(std::span<const Grant> grants, std::string_view window, std::string_view command) {
    for (const auto& g : grants)
        if (g.command == command && g.window == window) return true;
    return false;
}

bool split_builtin(std::string_view name, std::string_view& plugin, std::string_view& command) {
    if (!name.starts_with(builtin_prefix)) return false;
    const auto rest = name.substr(builtin_prefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
    plugin = rest.substr(0, bar);
    command = rest.substr(bar + 1);
    return true;
}

}  // namespace tv::shell
