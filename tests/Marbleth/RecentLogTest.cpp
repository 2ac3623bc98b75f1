/*
 * Turns log entries into the text a user can copy or save, and checks which entries get in, how
 * they are stamped and what is said when there are none. Most tests fill a ring by hand and pass a
 * fixed present moment, so the expected text can be written out in full. The last three go through
 * the process's own log and the file written from it. The fixture supplies a temporary home and
 * sets the time zone to UTC, on which the clock times in the expected lines depend.
 */
#include "Marbleth/RecentLog.h"

#include "MarblethCore/Log.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/ScopedIdentity.h"
#include "support/TempHome.h"

#include <cmath>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace RecentLog = Marbleth::RecentLog;
using MarblethCore::LogLevel;
using MarblethCore::LogRing;
using namespace std::chrono_literals;

// The entries' times are offsets from this moment, so ten minutes earlier reads 02:44:44.250. The
// quarter second shows that milliseconds are printed.
const System::Date now = *System::Dates::parseIso8601("2026-12-19T02:54:44.250Z");
// A message with a zero byte and a byte that is not UTF-8.
const std::string odd("zero \0 and \xff bytes", 18);
// Added to the empty answer while detailed logging is off; with it on there is nothing left to
// advise.
const std::string hint = " Turn on Detailed logging in Settings › About to record more.";

class RecentLogTest : public testing::Test {
protected:
    TestSupport::TempHome home;
    // The C library keeps the zone it has read, so tzset() has to follow the change of TZ for the
    // new value to take effect.
    void SetUp() override {
        home.setVariable("TZ", "UTC0");
        ::tzset();
    }
    // Without the second tzset() the library could go on using UTC in later tests of the same
    // process.
    void TearDown() override {
        home.setVariable("TZ", std::nullopt);
        ::tzset();
    }
};

TEST_F(RecentLogTest, OneLinePerEntryOfThePeriodOldestFirst) {
    LogRing ring;
    // One millisecond beyond the ten minutes is out, while the next entry, exactly ten minutes
    // old, is in: the start of the period belongs to it.
    ring.append({now - 10min - 1ms, LogLevel::error, "lifecycle", "just too old"});
    ring.append({now - 10min, LogLevel::error, "lifecycle", "the main thread hasn't answered for 2.6 s"});
    ring.append({now - 5min + 7ms, LogLevel::standard, "files", "first line\nsecond line"});
    ring.append({now, LogLevel::standard, "engine", odd});

    // Entries are joined by line breaks with none after the last. A message of two lines gets one
    // stamp, and the odd bytes come through unchanged.
    EXPECT_EQ(RecentLog::text(10, ring, now, false),
              "02:44:44.250 [lifecycle] the main thread hasn't answered for 2.6 s\n"
              "02:49:44.257 [files] first line\nsecond line\n"
              "02:54:44.250 [engine] " +
                  odd);
    EXPECT_EQ(RecentLog::text(1, ring, now, false), "02:54:44.250 [engine] " + odd);
}

TEST_F(RecentLogTest, SaysSoWhenNothingWasLogged) {
    LogRing ring;
    // Eleven minutes old, so outside each period asked for below.
    ring.append({now - 11min, LogLevel::error, "lifecycle", "earlier"});
    struct Case {
        double minutes;
        bool detailed;
        std::string expected;
    };
    // The number is told without its fraction, 2.5 as 2. NaN counts as 0, and a negative period is
    // told as it is and holds nothing.
    const Case cases[] = {
        {10, false, "Nothing logged in the last 10 minutes." + hint},
        {10, true, "Nothing logged in the last 10 minutes."},
        {2.5, true, "Nothing logged in the last 2 minutes."},
        {0, true, "Nothing logged in the last 0 minutes."},
        {std::nan(""), true, "Nothing logged in the last 0 minutes."},
        {-3, true, "Nothing logged in the last -3 minutes."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecentLog::text(c.minutes, ring, now, c.detailed), c.expected) << c.minutes;
    }
}

TEST_F(RecentLogTest, MinutesBeyondAnyDateReachEveryEntry) {
    LogRing ring;
    ring.append({now - 11min, LogLevel::error, "lifecycle", "earlier"});
    // 9.3e18 is just above the largest 64-bit integer, about 9.22e18, and converting such a double
    // to that type is undefined, so the minutes must be limited first. The negative case below
    // shows the limit as -9200000000000000000.
    for (double minutes : {std::numeric_limits<double>::infinity(), 1e300, 9.3e18}) {
        EXPECT_EQ(RecentLog::text(minutes, ring, now, false), "02:43:44.250 [lifecycle] earlier") << minutes;
    }
    EXPECT_EQ(RecentLog::text(-std::numeric_limits<double>::infinity(), ring, now, true),
              "Nothing logged in the last -9200000000000000000 minutes.");
}

TEST_F(RecentLogTest, ReadsTheProcesssOwnDefaultAndErrorMessages) {
    TestSupport::LogCapture capture;
    MarblethCore::Log log("recent-log-test");
    // The switch is static and holds for the whole process. Turning it on later does not bring
    // back the ordinary message logged while it was off.
    MarblethCore::Log::setDetailed(false);
    log([] { return std::string("ordinary message, kept at debug level only"); });
    log.error([] { return std::string("an error for the recent log"); });
    MarblethCore::Log::setDetailed(true);
    log([] { return std::string("a detailed message"); });

    std::string text = RecentLog::text(10);
    EXPECT_NE(text.find("[recent-log-test] an error for the recent log"), std::string::npos) << text;
    EXPECT_NE(text.find("[recent-log-test] a detailed message"), std::string::npos) << text;
    EXPECT_EQ(text.find("ordinary message"), std::string::npos) << text;
}

TEST_F(RecentLogTest, WritesTheLogFileInTheCachesFolder) {
    // The identity's name gives both the folder, Rillvane, and the file, rillvane.log.
    TestSupport::ScopedIdentity identity({"Rillvane", "quay.talvo.rillvane", ""});
    TestSupport::LogCapture capture;
    MarblethCore::Log("recent-log-test").error([] { return std::string("written to the file"); });

    auto file = RecentLog::write(10);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, home.cache() / "Rillvane" / "rillvane.log");
    EXPECT_NE(TestSupport::fileText(*file).find("[recent-log-test] written to the file"), std::string::npos);
}

TEST_F(RecentLogTest, WriteGivesNoLocationWhenTheFileCannotBeWritten) {
    // A plain file stands where the caches folder should be, so no folder can be made below it.
    // Unlike missing permissions, this also fails for the root user.
    std::ofstream(home.root() / "not-a-folder") << "x";
    home.setVariable("XDG_CACHE_HOME", (home.root() / "not-a-folder").string());
    EXPECT_FALSE(RecentLog::write(10));
}

} // namespace
