// When the page's web process ends, whether the window loads the page again by
// itself or stops at the bar that offers "Reload". A page that ends again
// within a minute of being loaded again (by the window or by the user's
// Reload), whether it had finished loading or not, stops at the bar: a page
// that dies each time it runs (over a memory limit, say) is not reloaded
// without end. Time comes from tv::clock(), so tests move it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "model/clock.hpp"

namespace tv::shell {

enum class PageEnd : std::uint8_t {
    Reload,     // load the page again and say so
    StopAtBar,  // leave it to the user: the bar offers Reload
};

class ReloadRule {
public:
    static constexpr std::chrono::minutes kQuiet{1};

    // The page is being loaded again, by the window or by the user.
    void reloading();

    // The page's web process ended: what to do. Reload counts as a reload.
    [[nodiscard]] PageEnd page_ended();

private:
    std::optional<MonoTime> last_reload_;
};

}  // namespace tv::shell
