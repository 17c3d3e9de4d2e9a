/*
 * Proposes the growth factor only when the user's environment lacks it, and applies the answer to
 * this process.
 */
#include "shell/script_heap.hpp"

namespace tv::shell {

std::vector<EnvSetting> script_heap_settings(const EnvLookup& user_value) {
    const EnvSetting growth{"JSC_smallHeapGrowthFactor", "1.6"};
    if (user_value(growth.name) != nullptr) return {};
    return {growth};
}

void choose_script_heap() { apply_env(script_heap_settings(process_env())); }

}  // namespace tv::shell
