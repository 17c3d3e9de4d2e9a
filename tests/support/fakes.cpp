/*
 * Parses timestamp text into a SysTime, aborting on a bad literal, and fills id bytes from a
 * counter that rises by one per id.
 */
#include "support/fakes.hpp"

#include <cstdlib>

namespace tv::testing {

SysTime at(std::string_view timestamp) {
    auto instant = parse_rfc3339(timestamp);
    if (!instant) std::abort();
    return SysTime{std::chrono::seconds{instant->seconds} + std::chrono::nanoseconds{instant->nanos}};
}

FixedClock::FixedClock(std::string_view timestamp) : now_(at(timestamp)) {}

void CountingIds::random_bytes(std::array<std::uint8_t, 16>& out) {
    out.fill(0);
    std::uint64_t n = next_++;
    // The counter goes big-endian into bytes 15 down to 9: 258 gives out[15]=2 and out[14]=1.
    for (int i = 15; i >= 9 && n; --i, n >>= 8) out[static_cast<std::size_t>(i)] = n & 0xff;
}

}  // namespace tv::testing
