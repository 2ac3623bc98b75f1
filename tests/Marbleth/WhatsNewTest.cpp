/*
 * Exercises the version comparison and the decision whether to present release notes at launch.
 * The fixture keeps a defaults store in a temporary home, and the callback handed to the notes
 * turns the releases it is shown into version strings and appends them to a list. A typical test
 * sets or removes the recorded version, configures the notes, triggers them, then compares both
 * that list and the recorded version. Configuring comes first because it supplies the releases and
 * the callbacks that the later calls use.
 */
#include "Marbleth/WhatsNew.h"

#include "Marbleth/Version.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace WhatsNew = Marbleth::WhatsNew;
using WhatsNew::Release;

// Versions compare piece by piece as numbers, not as text: "1.10" is newer than "1.9" because 10
// is above 9. A missing piece counts as 0, so "1.0" equals "1" and "2.0.1b", read as 2, 0, 0,
// equals "2.0".
TEST(VersionTest, ComparesNumberByNumber) {
    struct Case {
        const char* a;
        const char* b;
        bool aNewer;
        bool bNewer;
    };
    const std::vector<Case> cases = {
        {"1.10", "1.9", true, false},
        {"1.0", "1", false, false},
        {"1.0.1", "1", true, false},
        {"2.0.1b", "2.0", false, false}, // a piece with letters counts as 0
        {"0.3.0", "0.2.0", true, false},
        {"0.3.0", "0.3.0", false, false},
        {"1..2", "1.2", false, false}, // empty pieces add no position
        {".1.", "1", false, false},
        {"", "0", false, false},
        {"?", "0.1", false, true},
        {"+2", "1", true, false},
        {"1.-1", "1", false, true},
        {"99999999999999999999", "1", false, true}, // beyond 64 bits counts as 0
        {"9223372036854775807", "9223372036854775806", true, false},
        {"-9223372036854775808", "0", false, true},
        {"1. 2", "1.2", false, true}, // a space makes the piece no number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // Both directions are checked because equality shows only when neither side is newer.
        EXPECT_EQ(WhatsNew::isNewer(c.a, c.b), c.aNewer);
        EXPECT_EQ(WhatsNew::isNewer(c.b, c.a), c.bNewer);
    }
}

TEST(VersionTest, NumbersOfHostileText) {
    // The length of 6 is given because a view made from the bare literal would end at the zero
    // byte. The middle piece is the two bytes ff and 00, which form no number and so count as 0.
    EXPECT_EQ(Marbleth::Version::numbers(std::string_view("1.\xff\x00.3", 6)), (std::vector<std::int64_t>{1, 0, 3}));
    EXPECT_EQ(Marbleth::Version::numbers("...."), std::vector<std::int64_t>{});
    // The dots yield only empty pieces, which add no position, so 7 is the first and only number.
    EXPECT_EQ(Marbleth::Version::numbers(std::string(100000, '.') + "7"), std::vector<std::int64_t>{7});
}

// The feature has no badge and no button, and its id is derived from the version, for example
// "f0.3.0".
Release release(const std::string& version) {
    return Release{version, {WhatsNew::Feature{"f" + version, "star", "Title", "Detail", {}, std::nullopt}}};
}

std::vector<Release> releases(const std::vector<std::string>& versions) {
    std::vector<Release> list;
    for (const std::string& version : versions) {
        list.push_back(release(version));
    }
    return list;
}

// Reduces releases to their version strings in unchanged order, so expectations can be written as
// plain lists that also check the order.
std::vector<std::string> versions(const std::vector<Release>& list) {
    std::vector<std::string> result;
    for (const Release& item : list) {
        result.push_back(item.version);
    }
    return result;
}

class WhatsNewTest : public testing::Test {
protected:
    TestSupport::TempHome home;
    // Built from home, so it must stay declared after it: members are initialised in declaration
    // order.
    System::Defaults defaults{home.config() / "Rillvane" / "defaults.json"};
    std::vector<std::vector<std::string>> presented;
    WhatsNew::Notes notes;

    // The present callback appends one inner list per call, so the outer size of presented is the
    // number of presentations and the inner lists say what each one held.
    void configure(std::vector<Release> list, std::optional<std::string> assumedSeen = std::nullopt,
                   bool onboarded = true) {
        notes.configure(
            std::move(list), std::move(assumedSeen), [onboarded] { return onboarded; },
            [this](const std::vector<Release>& shown) { presented.push_back(versions(shown)); });
    }
};

TEST_F(WhatsNewTest, ShowIfUpdated) {
    struct Case {
        const char* name;
        std::vector<std::string> list;
        std::optional<std::string> marker;
        std::optional<std::string> assumedSeen;
        bool onboarded;
        std::string running;
        std::vector<std::vector<std::string>> presented;
    };
    // With these two releases and 0.3.0 running, a marker of 0.2.0 leaves only 0.3.0 to show,
    // while 0.1.0 leaves both. A release is due when it is newer than the seen version and not
    // newer than the running one.
    const std::vector<std::string> standard = {"0.3.0", "0.2.0"};
    const std::vector<Case> cases = {
        {"first launch", standard, std::nullopt, std::nullopt, true, "0.3.0", {}},
        {"update by one release", standard, "0.2.0", std::nullopt, true, "0.3.0", {{"0.3.0"}}},
        {"update by two releases", standard, "0.1.0", std::nullopt, true, "0.3.0", {{"0.3.0", "0.2.0"}}},
        {"same version again", standard, "0.3.0", std::nullopt, true, "0.3.0", {}},
        {"onboarding not finished", standard, "0.1.0", std::nullopt, false, "0.3.0", {}},
        {"downgrade", standard, "0.4.0", std::nullopt, true, "0.3.0", {}},
        {"assumed version when none is recorded", standard, std::nullopt, "0.2.0", true, "0.3.0", {{"0.3.0"}}},
        {"recorded version wins over the assumed one", standard, "0.3.0", "0.1.0", true, "0.3.0", {}},
        {"release above the running version",
         {"0.4.0", "0.3.0", "0.2.0"},
         "0.2.0",
         std::nullopt,
         true,
         "0.3.0",
         {{"0.3.0"}}},
        {"list order kept", {"0.2.0", "0.3.0"}, "0.1", std::nullopt, true, "0.3", {{"0.2.0", "0.3.0"}}},
        {"running version unreadable", standard, "0.1.0", std::nullopt, true, "?", {}},
        {"empty list", {}, "0.1.0", std::nullopt, true, "0.3.0", {}},
        {"marker equal with fewer pieces", standard, "0.3", std::nullopt, true, "0.3.0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives through the whole table, so each row starts by resetting the list and
        // the marker. Otherwise the running version recorded by the row before would decide this
        // one.
        presented.clear();
        if (c.marker) {
            defaults.setString(WhatsNew::seenVersionKey, *c.marker);
        } else {
            // The assumed version applies only while no version is recorded, so a row without a
            // marker has to remove the entry left by the previous row.
            defaults.remove(WhatsNew::seenVersionKey);
        }
        configure(releases(c.list), c.assumedSeen, c.onboarded);
        notes.showIfUpdated(defaults, c.running);
        EXPECT_EQ(presented, c.presented);
        // The running version is recorded whether or not anything was shown: after unfinished
        // onboarding, after a downgrade from 0.4.0 to 0.3.0, and even when it is "?".
        EXPECT_EQ(defaults.string(WhatsNew::seenVersionKey), c.running);
    }
}

// The onboarding callback reads the marker at the moment it is called. Finding "0.3.0" there
// instead of "0.1.0" proves that the write came first.
TEST_F(WhatsNewTest, RecordsTheVersionBeforeAskingAboutOnboarding) {
    defaults.setString(WhatsNew::seenVersionKey, "0.1.0");
    std::optional<std::string> markerWhenAsked;
    notes.configure(
        releases({"0.3.0"}), std::nullopt,
        [&] {
            markerWhenAsked = defaults.string(WhatsNew::seenVersionKey);
            return true;
        },
        [&](const std::vector<Release>& shown) { presented.push_back(versions(shown)); });
    notes.showIfUpdated(defaults, "0.3.0");
    EXPECT_EQ(markerWhenAsked, "0.3.0");
    EXPECT_EQ(presented, (std::vector<std::vector<std::string>>{{"0.3.0"}}));
    // The next launch of the same version shows nothing.
    notes.showIfUpdated(defaults, "0.3.0");
    // The list is not cleared between the two calls, so a second presentation would make this 2.
    EXPECT_EQ(presented.size(), 1u);
}

TEST_F(WhatsNewTest, MarkerThatIsNotTextCountsAsAbsent) {
    // The same characters are stored as data, not text. Were they read as a version, 0.3.0 would
    // be newer than 0.1.0 and would be presented; with no assumed version either, this counts as a
    // first launch.
    defaults.setData(WhatsNew::seenVersionKey, "0.1.0");
    configure(releases({"0.3.0"}));
    notes.showIfUpdated(defaults, "0.3.0");
    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(defaults.string(WhatsNew::seenVersionKey), "0.3.0");
}

TEST_F(WhatsNewTest, StoreThatCannotBeWrittenDoesNotStopTheLaunch) {
    // A regular file where the store's folder should be: no write can succeed, whoever runs the test.
    std::ofstream(home.root() / "blocked") << "x";
    System::Defaults blocked(home.root() / "blocked" / "defaults.json");
    // The blocked store has no marker to offer, so the assumed 0.2.0 is what makes 0.3.0 due.
    configure(releases({"0.3.0"}), "0.2.0");
    auto sink = std::make_shared<TestSupport::CaptureSink>();
    // The log sink is shared, so the previous one is kept and put back before the assertions; a
    // failing ASSERT would otherwise leave the test through an early return with the capture still
    // installed.
    auto previous = MarblethCore::Log::setSink(sink);
    EXPECT_NO_THROW(notes.showIfUpdated(blocked, "0.3.0"));
    MarblethCore::Log::setSink(previous);
    EXPECT_EQ(presented, (std::vector<std::vector<std::string>>{{"0.3.0"}}));
    // Must stop the test on failure, since the next lines index the first entry.
    ASSERT_EQ(sink->lines().size(), 1u);
    EXPECT_EQ(sink->lines()[0].level, MarblethCore::LogLevel::error);
    EXPECT_TRUE(sink->lines()[0].message.starts_with("couldn't record the seen version: ")) << sink->lines()[0].message;
}

// With no releases the callback is not called at all. Otherwise the first list entry is presented
// without any version being recorded or compared by the test beforehand.
TEST_F(WhatsNewTest, ShowLatestPresentsTheFirstReleaseAlone) {
    configure({});
    notes.showLatest();
    EXPECT_TRUE(presented.empty());

    configure(releases({"0.4.0", "0.3.0", "0.2.0"}));
    notes.showLatest();
    EXPECT_EQ(presented, (std::vector<std::vector<std::string>>{{"0.4.0"}}));
}

// Both callbacks are empty functions, which must not be invoked. The running version is recorded
// all the same.
TEST_F(WhatsNewTest, UnconfiguredActionsDoNothing) {
    notes.configure(releases({"0.3.0"}), "0.1.0", {}, {});
    EXPECT_NO_THROW(notes.showIfUpdated(defaults, "0.3.0"));
    EXPECT_NO_THROW(notes.showLatest());
    EXPECT_EQ(defaults.string(WhatsNew::seenVersionKey), "0.3.0");
}

// A second configure replaces the list instead of adding to it, and showLatest then works from the
// new one.
TEST_F(WhatsNewTest, ReleasesAreReplaceable) {
    configure(releases({"0.2.0"}));
    EXPECT_EQ(versions(notes.releases()), std::vector<std::string>{"0.2.0"});
    configure(releases({"0.5.0", "0.4.0"}));
    EXPECT_EQ(versions(notes.releases()), (std::vector<std::string>{"0.5.0", "0.4.0"}));
    notes.showLatest();
    EXPECT_EQ(presented, (std::vector<std::vector<std::string>>{{"0.5.0"}}));
}

} // namespace
