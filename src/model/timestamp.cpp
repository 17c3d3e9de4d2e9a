/*
 * Converts between Instant (seconds and nanoseconds since 1970 UTC) and RFC 3339 text.
 * days_from_civil and civil_from_days map day counts to proleptic Gregorian dates in both
 * directions, negative days included, and floor_div keeps times before 1970 on the right day.
 * format_timestamp writes its digits into a fixed template. parse_rfc3339 drives a bounds-checked
 * Reader through the date, time, fraction and offset, then folds the offset into the seconds.
 */
#include "model/timestamp.hpp"

#include <array>

namespace tv {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day ends a year; January and February count toward
    // the previous year.
    y -= m <= 2;
    // An era is a 400-year cycle of 146097 days; subtracting 399 makes the division round down for
    // negative years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from March 1: March 1 gives (0 + 2) / 5 + 0 = 0; January 1 gives
    // (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Subtracting 719468 moves the origin to 1970-01-01: for that date era 4 and doe 135080 give
    // 584388 + 135080 = 719468, so the result is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

constexpr Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February move back into the calendar year they belong to.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
    constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Floor division for the seconds of times before 1970.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // floor_div(-1, 86400) is -1, not 0, so one second before 1970 lands on day -1 (1969-12-31) at
    // second 86399.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Fills from the right; a value wider than `width` silently loses its high digits.
void put_digits(char* out, std::int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// A cursor over the text being parsed; every read checks the bounds.
struct Reader {
    std::string_view s;
    std::size_t pos = 0;

    bool digits(int count, unsigned& out) {
        out = 0;
        for (int i = 0; i < count; ++i, ++pos) {
            if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return false;
            out = out * 10 + static_cast<unsigned>(s[pos] - '0');
        }
        return true;
    }
    bool literal(char c) {
        if (pos >= s.size() || s[pos] != c) return false;
        ++pos;
        return true;
    }
    bool literal(std::string_view text) {
        // substr stops at the end, so text running past the input compares unequal instead of
        // reading out of bounds.
        if (s.substr(pos, text.size()) != text) return false;
        pos += text.size();
        return true;
    }
    bool at_end() const { return pos == s.size(); }
};

}  // namespace

Instant to_instant(SysTime t) {
    const std::int64_t ns = t.time_since_epoch().count();
    // A count of -1 ns gives seconds -1 and nanos 999,999,999, which keeps nanos non-negative.
    const std::int64_t seconds = floor_div(ns, 1'000'000'000);
    return {seconds, static_cast<std::int32_t>(ns - seconds * 1'000'000'000)};
}

std::optional<std::string> format_timestamp(Instant t) {
    const std::int64_t days = floor_div(t.seconds, kSecondsPerDay);
    const std::int64_t secs = t.seconds - days * kSecondsPerDay;
    const Civil date = civil_from_days(days);
    // Checked before writing because the year field holds four digits.
    if (date.year < 0 || date.year > 9999) return std::nullopt;
    std::string out = "0000-00-00T00:00:00.000Z";
    put_digits(&out[0], date.year, 4);
    put_digits(&out[5], date.month, 2);
    put_digits(&out[8], date.day, 2);
    put_digits(&out[11], secs / 3600, 2);
    put_digits(&out[14], secs / 60 % 60, 2);
    put_digits(&out[17], secs % 60, 2);
    // Integer division truncates the nanoseconds to milliseconds.
    put_digits(&out[20], t.nanos / 1'000'000, 3);
    return out;
}

std::string format_now_rfc3339() {
    // The system clock's range lies well inside four-digit years.
    return *format_timestamp(to_instant(clock().now()));
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
    Reader r{text};
    unsigned year, month, day, hour, minute, second;
    if (!r.digits(4, year) || !r.literal('-') || !r.digits(2, month) || !r.literal('-') ||
        !r.digits(2, day))
        return std::nullopt;
    // The parsed year feeds days_in_month, so 2023-02-29 is rejected while 2024-02-29 is accepted.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        return std::nullopt;
    if (!(r.literal('T') || r.literal('t') || r.literal(' '))) return std::nullopt;
    if (!r.digits(2, hour) || !r.literal(':') || !r.digits(2, minute) || !r.literal(':') ||
        !r.digits(2, second))
        return std::nullopt;
    // Second 60 is accepted for a leap second; it adds into the total, so 23:59:60 equals the next
    // day's 00:00:00.
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;

    std::int32_t nanos = 0;
    if (r.literal('.')) {
        std::size_t count = 0;
        for (; r.pos < text.size() && text[r.pos] >= '0' && text[r.pos] <= '9'; ++r.pos, ++count) {
            if (count < 9) nanos = nanos * 10 + (text[r.pos] - '0');
        }
        if (count == 0) return std::nullopt;
        // Digits past the ninth are dropped: the clock has no finer grain, so
        // the truncated instant compares with it exactly as the full one would.
        for (; count < 9; ++count) nanos *= 10;
    }

    std::int64_t offset = 0;
    if (!(r.literal('Z') || r.literal('z'))) {
        int sign;
        if (r.literal('+')) {
            sign = 1;
        } else if (r.literal('-') || r.literal("\u2212")) {
            sign = -1;
        } else {
            return std::nullopt;
        }
        unsigned off_hour, off_minute;
        if (!r.digits(2, off_hour) || !r.literal(':') || !r.digits(2, off_minute) ||
            off_hour > 23 || off_minute > 59)
            return std::nullopt;
        // The offset is subtracted below: 10:00+02:00 becomes 08:00 UTC.
        offset = sign * static_cast<std::int64_t>(off_hour * 3600 + off_minute * 60);
    }
    // Any trailing text rejects the whole input.
    if (!r.at_end()) return std::nullopt;

    const std::int64_t seconds = days_from_civil(year, month, day) * kSecondsPerDay +
                                 hour * 3600 + minute * 60 + second - offset;
    return Instant{seconds, nanos};
}

std::optional<Instant> add_seconds(Instant t, std::int64_t seconds) {
    std::int64_t sum;
    // The compiler builtin reports a signed overflow instead of wrapping.
    if (__builtin_add_overflow(t.seconds, seconds, &sum)) return std::nullopt;
    return Instant{sum, t.nanos};
}

}  // namespace tv
