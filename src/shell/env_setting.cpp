#include "shell/env_setting.hpp"

#include <cstdlib>

namespace tv::shell {

EnvLookup process_env() {
    return [](const std::string& name) -> const char* { return std::getenv(name.c_str()); };
}

void apply_env(const std::vector<EnvSetting>& settings) {
    for (const auto& setting : settings) setenv(setting.name.c_str(), setting.value.c_str(), 0);
}

}  // namespace tv::shell
