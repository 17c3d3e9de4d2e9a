// Variables the program sets in its own environment before WebKit starts a
// thread or a process, so that every process of the web view reads them as it
// starts. A variable the user set, to any value (even empty), is never changed.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tv::shell {

struct EnvSetting {
    std::string name;
    std::string value;
    bool operator==(const EnvSetting&) const = default;
};

// The user's value of a variable, nullptr when unset.
using EnvLookup = std::function<const char*(const std::string&)>;

// The process's own environment.
EnvLookup process_env();

// Sets each variable that is still unset.
void apply_env(const std::vector<EnvSetting>& settings);

}  // namespace tv::shell
