// Reading of due dates: any RFC 3339 date-time with an offset, nothing else.
#include <gtest/gtest.h>

#include "model/timestamp.hpp"

namespace tv {
namespace {

// 2024-05-01T10:00:00Z lies 1714557600 seconds after the epoch, and most cases below name that
// same instant in another form.
TEST(ParseRfc3339, AcceptedFormsDenoteTheirInstant) {
    const Instant ten = *parse_rfc3339("2024-05-01T10:00:00.000Z");
    EXPECT_EQ(ten.seconds, 1714557600);
    struct Case {
        const char* text;
        Instant expected;
    } cases[] = {
        {"2024-05-01t10:00:00z", ten},
        {"2024-05-01 12:00:00+02:00", ten},
        {"2024-05-01T07:30:00-02:30", ten},
        {"2024-05-01T07:30:00\u221202:30", ten},
        {"2024-05-01T10:00:00.5Z", {ten.seconds, 500'000'000}},
        {"2024-05-01T10:00:00.123456789123Z", {ten.seconds, 123'456'789}},
        {"2024-02-29T00:00:00Z", {1709164800, 0}},
        {"2024-05-01T09:59:60Z", ten},
        {"1969-12-31T23:59:59.999Z", {-1, 999'000'000}},
        {"0000-01-01T00:00:00+23:59", {-62167219200 - 86340, 0}},
    };
    // Lower-case t and z, a space for T, and an offset with a U+2212 minus all read. A second of
    // 60 rolls into the next minute. Fractions keep nine digits and drop the rest. Before the
    // epoch the seconds round down, so nanoseconds stay positive, as -1 with 999000000 shows.
    for (const Case& c : cases) {
        auto parsed = parse_rfc3339(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

// Only a four-digit year, two-digit fields, and Z or a ±HH:MM offset with hours below 24 and
// minutes below 60 are accepted, with no space around the text.
TEST(ParseRfc3339, RefusesEverythingElse) {
    for (const char* text : {
             "2024-05-01T10:00:00",        // no offset
             "2024-05-01",                 // no time
             "next tuesday",
             "",
             "2024-02-30T10:00:00Z",       // no such day
             "2023-02-29T10:00:00Z",
             "2024-13-01T10:00:00Z",
             "2024-00-01T10:00:00Z",
             "2024-05-00T10:00:00Z",
             "2024-05-01T24:00:00Z",
             "2024-05-01T10:60:00Z",
             "2024-05-01T10:00:61Z",
             "2024-05-01T10:00:00.Z",      // fraction without digits
             "2024-05-01T10:00:00+24:00",
             "2024-05-01T10:00:00+02:60",
             "2024-05-01T10:00:00+0200",
             "2024-05-01X10:00:00Z",
             " 2024-05-01T10:00:00Z",
             "2024-05-01T10:00:00Z ",
             "2024-5-01T10:00:00Z",
             "+2024-05-01T10:00:00Z",
         }) {
        EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
    }
}

// format_timestamp writes UTC with Z and three fraction digits, so text in exactly that form reads
// back unchanged for years 0001 through 9999.
TEST(ParseRfc3339, RoundTripsWrittenTimestamps) {
    for (const char* text : {"2024-05-01T09:30:00.000Z", "0001-01-01T00:00:00.001Z",
                             "9999-12-31T23:59:59.999Z", "1970-01-01T00:00:00.000Z"}) {
        auto parsed = parse_rfc3339(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(format_timestamp(*parsed), text);
    }
}

}  // namespace
}  // namespace tv
