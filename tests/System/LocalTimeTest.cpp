/*
 * Checks the clock text and the abbreviated date against the zone named by TZ, including dates
 * before 1970 and at the ends of the range. A fixture saves TZ before each test and restores it
 * afterwards, and the tests switch zones in between, which takes effect only once tzset has run.
 */
#include "System/LocalTime.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

// Sets TZ for one test and puts the previous zone back afterwards.
class ZoneTest : public testing::Test {
protected:
    void SetUp() override {
        if (const char* value = std::getenv("TZ")) {
            // Copies the text, since changing TZ later may invalidate what getenv returned; with
            // TZ unset this stays absent and TearDown removes the variable.
            saved_ = value;
        }
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    static void zone(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

System::Date at(const char* iso) {
    return *System::Dates::parseIso8601(iso);
}

TEST_F(ZoneTest, WritesTheClockAndTheAbbreviatedDateInTheLocalZone) {
    struct Case {
        const char* zone;
        const char* date;
        const char* clock;
        const char* dateTime;
    };
    // In the second row 02:54 UTC less five hours is 21:54 on the day before; in July the offset
    // is four hours, so 16:05 becomes 12:05 PM. The last row lies one millisecond before the
    // epoch, where the milliseconds must still count forward within their second.
    const Case cases[] = {
        {"UTC0", "2026-12-19T02:54:44.250Z", "02:54:44.250", "Dec 19, 2026 at 2:54:44 AM"},
        {"EST5EDT,M3.2.0,M11.1.0", "2026-12-19T02:54:44.250Z", "21:54:44.250", "Dec 18, 2026 at 9:54:44 PM"},
        {"EST5EDT,M3.2.0,M11.1.0", "2026-07-01T16:05:09.007Z", "12:05:09.007", "Jul 1, 2026 at 12:05:09 PM"},
        {"UTC0", "2026-01-05T00:00:00Z", "00:00:00.000", "Jan 5, 2026 at 12:00:00 AM"},
        {"UTC0", "1969-12-31T23:59:59.999Z", "23:59:59.999", "Dec 31, 1969 at 11:59:59 PM"},
    };
    for (const Case& c : cases) {
        zone(c.zone);
        EXPECT_EQ(System::LocalTime::clock(at(c.date)), c.clock) << c.zone << " " << c.date;
        EXPECT_EQ(System::LocalTime::abbreviatedDateTime(at(c.date)), c.dateTime) << c.zone << " " << c.date;
    }
}

TEST_F(ZoneTest, ExtremeDatesDoNotFail) {
    zone("UTC0");
    for (System::Date date : {System::Date::min(), System::Date::max(), System::Date(-1ms)}) {
        EXPECT_FALSE(System::LocalTime::clock(date).empty());
        EXPECT_FALSE(System::LocalTime::abbreviatedDateTime(date).empty());
    }
}

} // namespace
