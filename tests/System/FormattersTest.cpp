/*
 * Checks the English wording of ordinals, durations, relative dates and local dates, mostly
 * through tables of inputs and expected texts. The relative dates are measured from a fixed moment
 * handed to the formatter, so the real clock plays no part. The absolute dates start as UTC
 * instants from one helper and are formatted while a scoped object holds the time zone, so the
 * zone must be set before the formatter is called.
 */
#include "System/Formatters.h"

#include "support/ScopedTimeZone.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

using namespace std::chrono;
namespace Formatters = System::Formatters;
using Formatters::DurationUnits;

namespace {

using TestSupport::ScopedTimeZone;

// Takes the fields as UTC: sys_days gives midnight and the time of day is added to it. The
// difference between these fields and an expected text is therefore the zone's offset.
System::Date at(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
    return System::Date(sys_days(year(y) / month(m) / day(d))) + hours(hh) + minutes(mm) + seconds(ss);
}

} // namespace

TEST(FormattersTest, WritesEnglishOrdinals) {
    struct Case {
        std::int64_t number;
        const char* text;
    };
    // The last two digits count before the last one: 11, 12 and 13 take "th" although 1, 2 and 3
    // do not, and 111 and 112 follow them. A negative number goes by its magnitude, which for the
    // smallest int64 does not fit in the type itself.
    const Case cases[] = {
        {0, "0th"},
        {1, "1st"},
        {2, "2nd"},
        {3, "3rd"},
        {4, "4th"},
        {10, "10th"},
        {11, "11th"},
        {12, "12th"},
        {13, "13th"},
        {21, "21st"},
        {22, "22nd"},
        {23, "23rd"},
        {101, "101st"},
        {111, "111th"},
        {112, "112th"},
        {1000, "1,000th"},
        {-1, "-1st"},
        {-12, "-12th"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808th"},
        {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807th"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Formatters::ordinal(c.number), c.text) << c.number;
    }
}

TEST(FormattersTest, WritesOneWholeUnitWithTheApproximationPhrase) {
    struct Case {
        double seconds;
        DurationUnits units;
        const char* text;
    };
    // Far outside the int64 range, where a plain conversion to an integer would be undefined; the
    // expected text shows the value capped at 9.2e18.
    const double huge = 1e300;
    // Part units are dropped, not rounded: 119 seconds hold one whole minute and 5400 one whole
    // hour. With hoursAndMinutes, 1800 seconds hold no whole hour, so minutes are written instead.
    // Negative and NaN lengths count as 0.
    const Case cases[] = {
        {1, DurationUnits::seconds, "About 1 second"},
        {59.9, DurationUnits::seconds, "About 59 seconds"},
        {0, DurationUnits::seconds, "About 0 seconds"},
        {60, DurationUnits::minutes, "About 1 minute"},
        {119, DurationUnits::minutes, "About 1 minute"},
        {3599.9, DurationUnits::minutes, "About 59 minutes"},
        {3600, DurationUnits::hoursAndMinutes, "About 1 hour"},
        {5400, DurationUnits::hoursAndMinutes, "About 1 hour"},
        {7200, DurationUnits::hoursAndMinutes, "About 2 hours"},
        {90000, DurationUnits::hoursAndMinutes, "About 25 hours"},
        {1800, DurationUnits::hoursAndMinutes, "About 30 minutes"},
        {-5, DurationUnits::seconds, "About 0 seconds"},
        {std::numeric_limits<double>::quiet_NaN(), DurationUnits::minutes, "About 0 minutes"},
        {huge, DurationUnits::seconds, "About 9,200,000,000,000,000,000 seconds"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Formatters::approximateDuration(c.seconds, c.units), c.text) << c.seconds;
    }
}

TEST(FormattersTest, PutsADateInWordsRelativeToNowWithTheLargestWholeUnit) {
    const System::Date now = *System::Dates::parseIso8601("2026-12-19T12:00:00Z");
    struct Case {
        std::chrono::milliseconds offset;
        const char* text;
    };
    using std::chrono::hours;
    using std::chrono::minutes;
    using std::chrono::seconds;
    // Counts are cut toward zero: -400 ms is no whole second and reads "now", 47 hours hold one
    // day and read "tomorrow", and 15 days hold two weeks. A single day, week, month or year gets
    // words without a number, while a single second keeps its 1.
    const Case cases[] = {{seconds(0), "now"},
                          {std::chrono::milliseconds(-400), "now"},
                          {seconds(-1), "1 second ago"},
                          {seconds(5), "in 5 seconds"},
                          {minutes(-3), "3 minutes ago"},
                          {minutes(59), "in 59 minutes"},
                          {hours(-2), "2 hours ago"},
                          {hours(-24), "yesterday"},
                          {hours(47), "tomorrow"},
                          {hours(-24 * 4), "4 days ago"},
                          {hours(-24 * 7), "last week"},
                          {hours(24 * 15), "in 2 weeks"},
                          {hours(-24 * 31), "last month"},
                          {hours(-24 * 100), "3 months ago"},
                          {hours(24 * 366), "next year"},
                          {hours(-24 * 365 * 3), "3 years ago"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Formatters::relativeDate(now + c.offset, now), c.text) << c.offset.count();
    }
}

TEST(FormattersTest, WritesDatesInTheLocalTimeZone) {
    // Central European time, spelled out so that no time zone database is needed.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        System::Date date;
        const char* text;
    };
    const Case cases[] = {
        {at(2026, 12, 19, 14, 7), "Dec 19, 2026 at 3:07 PM"},    // winter: UTC+1
        {at(2026, 7, 4, 9, 30), "Jul 4, 2026 at 11:30 AM"},      // summer: UTC+2
        {at(2026, 1, 1, 23, 0), "Jan 2, 2026 at 12:00 AM"},      // midnight of the next day
        {at(2026, 6, 1, 10, 59, 59), "Jun 1, 2026 at 12:59 PM"}, // noon; seconds are not shown
        {at(1999, 12, 31, 22, 5), "Dec 31, 1999 at 11:05 PM"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Formatters::dateAndTime(c.date), c.text);
    }
}

TEST(FormattersTest, FollowsTheTimeZoneVariable) {
    // One instant is written in two zones, each in its own block so that the first zone object is
    // gone before the second is made. A formatter that kept the zone of its first call would fail
    // the second check.
    const auto date = at(2026, 3, 1, 12, 0);
    {
        ScopedTimeZone zone("UTC0");
        EXPECT_EQ(Formatters::dateAndTime(date), "Mar 1, 2026 at 12:00 PM");
    }
    {
        // A POSIX offset is what must be added to local time to reach UTC, so EST5 is five hours
        // behind and noon becomes 7:00 AM.
        ScopedTimeZone zone("EST5");
        EXPECT_EQ(Formatters::dateAndTime(date), "Mar 1, 2026 at 7:00 AM");
    }
}
