// The page-side half of the bridge, injected before any script of the page
// runs: window.__TAVRELLO__ with invoke, listen and the helpers for the
// built-in commands.
#pragma once

#include <string>
#include <string_view>

namespace tv::shell {

// Name of the WebKit script message handler the bridge posts commands to.
inline constexpr std::string_view bridge_handler_name = "tavrello";

// The source of the bridge script; the values are written as JSON strings.
std::string bridge_script(std::string_view cloud_origin, std::string_view version);

// The body of the function that delivers one event; its arguments are `event`
// (the name) and `payload` (JSON text).
std::string_view event_delivery_body();

}  // namespace tv::shell
