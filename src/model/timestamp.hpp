// Timestamps: UTC written as RFC 3339 with exactly three fractional digits and
// the suffix Z ("2024-05-01T09:30:00.000Z"), and the reading of due dates,
// which accepts any RFC 3339 date-time with an offset.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/clock.hpp"

namespace tv {

// A point in time over the whole range of four-digit years, which a 64-bit
// nanosecond count cannot cover.
struct Instant {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    std::int32_t nanos = 0;    // 0 to 999,999,999
    auto operator<=>(const Instant&) const = default;
};

Instant to_instant(SysTime t);

// The timestamp text of an instant, or nothing when its year is outside
// 0000-9999. The milliseconds are truncated, never rounded.
std::optional<std::string> format_timestamp(Instant t);

// The current time of the clock in force, as a timestamp.
std::string format_now_rfc3339();

// Reads an RFC 3339 date-time (section 5.6); nothing for any other text,
// including a date-time without offset or a day that does not exist.
std::optional<Instant> parse_rfc3339(std::string_view text);

// `t` moved by `seconds`, or nothing when the result would overflow.
std::optional<Instant> add_seconds(Instant t, std::int64_t seconds);

}  // namespace tv
