// Which of the shell's built-in commands a window's page may call. The page is
// the only caller, but it renders other users' text, so every built-in command
// it has no use for stays closed. The program's own commands are not listed:
// they reach the command handler whatever the window.
#pragma once

#include <span>
#include <string_view>

namespace tv::shell {

// Built-in commands are named "plugin:<plugin>|<command>".
inline constexpr std::string_view builtin_prefix = "plugin:";

struct Grant {
    std::string_view command;  // full name, "plugin:opener|open_url"
    std::string_view window;   // window label
};

// The grants of the packaged configuration.
std::span<const Grant> default_grants();

// Whether `command` may be invoked from the window labelled `window`.
bool is_permitted(std::span<const Grant> grants, std::string_view window, std::string_view command);

// Splits "plugin:<plugin>|<command>" into its two names; false for any other form.
bool split_builtin(std::string_view name, std::string_view& plugin, std::string_view& command);

}  // namespace tv::shell
