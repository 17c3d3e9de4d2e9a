// The service's clock as the handlers read it: Config::clock where a test
// sets one, the system's otherwise; and now as the stored timestamps write it.
#include <cstdio>

#include "model/timestamp.hpp"
#include "server/api/store.hpp"

namespace tv::server {

SysTime Store::now() const { return config.clock != nullptr ? config.clock->now() : clock().now(); }

Outcome<std::string> Store::now_text() const {
    // A clock the timestamp form cannot hold is a fault of the server, not
    // a time to store.
    auto text = format_timestamp(to_instant(now()));
    if (!text) {
        std::fprintf(stderr, "tavrello-cloud: the clock reads a time that cannot be written down\n");
        return unavailable();
    }
    return std::move(*text);
}

}  // namespace tv::server
