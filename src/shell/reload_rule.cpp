/*
 * A page end reloads unless the last stamped reload is under kQuiet old; a reload it chooses is
 * stamped too.
 */
#include "shell/reload_rule.hpp"

namespace tv::shell {

void ReloadRule::reloading() { last_reload_ = clock().monotonic(); }

PageEnd ReloadRule::page_ended() {
    if (last_reload_ && clock().monotonic() - *last_reload_ < kQuiet) return PageEnd::StopAtBar;
    reloading();
    return PageEnd::Reload;
}

}  // namespace tv::shell
