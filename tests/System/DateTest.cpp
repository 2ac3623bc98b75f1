/*
 * Checks reading and writing of dates as ISO 8601 and as HTTP dates. Expected values are built
 * from calendar parts in UTC, and text that doesn't fit the format or names an impossible day
 * gives no date instead of a nearby one.
 */
#include "System/Date.h"

#include <gtest/gtest.h>

using namespace std::chrono;
using System::Date;
namespace Dates = System::Dates;

namespace {
// Takes its parts as UTC and doesn't check them, so callers must pass a real calendar day.
Date at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int ms = 0) {
    return Date(sys_days(year(y) / month(m) / day(d))) + hours(hh) + minutes(mm) + seconds(ss) + milliseconds(ms);
}
} // namespace

TEST(DateTest, ReadsIso8601) {
    struct Case {
        const char* text;
        std::optional<Date> date;
    };
    // An offset is taken off to reach UTC: 03:54:44 at +01:00 and 01:24:44 at -0130 are both
    // 02:54:44. A missing zone, hour 24 or trailing text is refused.
    const Case cases[] = {
        {"2026-12-19T02:54:44Z", at(2026, 12, 19, 2, 54, 44)},
        {"2026-12-19T02:54:44.250Z", at(2026, 12, 19, 2, 54, 44, 250)},
        {"2026-12-19T03:54:44+01:00", at(2026, 12, 19, 2, 54, 44)},
        {"2026-12-19T01:24:44-0130", at(2026, 12, 19, 2, 54, 44)},
        {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2026-12-19 02:54:44Z", std::nullopt},
        {"2026-12-19T02:54:44", std::nullopt},
        {"2026-12-19T24:00:00Z", std::nullopt},
        {"2026-12-19T02:54:44Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Dates::parseIso8601(c.text), c.date) << c.text;
    }
}

TEST(DateTest, WritesIso8601) {
    // The 999 milliseconds are dropped, not rounded up to second 6.
    EXPECT_EQ(Dates::iso8601(at(2026, 1, 2, 3, 4, 5, 999)), "2026-01-02T03:04:05Z");
    EXPECT_EQ(Dates::iso8601Milliseconds(at(2026, 1, 2, 3, 4, 5, 7)), "2026-01-02T03:04:05.007Z");
    Date date = at(1999, 12, 31, 23, 59, 59, 123);
    EXPECT_EQ(Dates::parseIso8601(Dates::iso8601Milliseconds(date)), date);
}

TEST(DateTest, ReadsOnlyTheImfFixdate) {
    struct Case {
        const char* text;
        std::optional<Date> date;
    };
    // Case doesn't matter, and some zones besides GMT are read: 00:49:37 PST is eight hours
    // behind, so 08:49:37 UTC.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", at(1994, 11, 6, 8, 49, 37)},
        {"sun, 06 nov 1994 08:49:37 gmt", at(1994, 11, 6, 8, 49, 37)},
        {"Sun, 06 Nov 1994 08:49:37 UTC", at(1994, 11, 6, 8, 49, 37)},
        {"Sun, 06 Nov 1994 00:49:37 PST", at(1994, 11, 6, 8, 49, 37)},
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
        {"Sun Nov  6 08:49:37 1994", std::nullopt},
        {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 XYZ", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Dates::parseHttpDate(c.text), c.date) << c.text;
    }
    EXPECT_EQ(Dates::httpDate(at(1994, 11, 6, 8, 49, 37)), "Sun, 06 Nov 1994 08:49:37 GMT");
}
