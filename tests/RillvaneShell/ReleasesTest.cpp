/*
 * Holds the list behind the what's-new page to its order, its identifiers, the texts of the newest
 * release and the panes its buttons open. Every test asks Releases::all for a list of its own and
 * hands it the callback a button runs with a settings pane; the tests that press no button pass {}
 * instead.
 */
#include "RillvaneShell/Releases.h"

#include "System/Unicode.h"

#include <gtest/gtest.h>
#include <set>

namespace {

using Marbleth::WhatsNew::Feature;
using Marbleth::WhatsNew::Release;

// Keeps the features' order and any repeats, so comparing the result with a literal vector checks
// the order as well as which features are there.
std::vector<std::string> ids(const Release& release) {
    std::vector<std::string> result;
    for (const Feature& feature : release.features) {
        result.push_back(feature.id);
    }
    return result;
}

TEST(ReleasesTest, TwoReleasesNewestFirst) {
    std::vector<Release> list = RillvaneShell::Releases::all({});
    // An assertion that ends the test, because list[0] and list[1] below would read past the end
    // of a shorter list.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].version, "0.3.0");
    EXPECT_EQ(list[1].version, "0.2.0");
    EXPECT_TRUE(Marbleth::WhatsNew::isNewer(list[0].version, list[1].version));
    EXPECT_EQ(ids(list[0]), (std::vector<std::string>{"prioritize", "sharing", "hotspots", "ranges"}));
    EXPECT_EQ(ids(list[1]), (std::vector<std::string>{"rules", "checksums", "web-pages"}));
}

TEST(ReleasesTest, FeaturesAreWellFormed) {
    // Stands outside both loops, so an identifier used in one release and again in another fails
    // too: insert(...).second is false for a text already in the set.
    std::set<std::string> seen;
    for (const Release& release : RillvaneShell::Releases::all({})) {
        for (const Feature& feature : release.features) {
            SCOPED_TRACE(feature.id);
            EXPECT_TRUE(seen.insert(feature.id).second) << "identifiers are unique across the list";
            EXPECT_FALSE(feature.symbol.empty());
            EXPECT_FALSE(feature.title.empty());
            EXPECT_FALSE(feature.detail.empty());
            EXPECT_FALSE(feature.badge);
        }
    }
}

TEST(ReleasesTest, TextsOfTheNewestRelease) {
    // A copy, so that the references taken from it below stay valid to the end of the test,
    // whatever becomes of the list the call gave.
    const Release release = RillvaneShell::Releases::all({})[0];
    const Feature& hotspots = release.features[2];
    EXPECT_EQ(hotspots.symbol, "network-wireless-hotspot-symbolic");
    EXPECT_EQ(hotspots.title, "Easy on hotspots");
    EXPECT_EQ(hotspots.detail, "On a hotspot or a metered connection, downloads that would carry on by "
                               "themselves wait. One you add there starts as usual.");
    const Feature& ranges = release.features[3];
    EXPECT_EQ(ranges.symbol, "view-list-ordered-symbolic");
    EXPECT_EQ(ranges.detail, "Drop a text file of links, or write a series once: part[01-20].zip is twenty links.");
}

TEST(ReleasesTest, SettingsButtonsOpenTheirPanes) {
    std::vector<std::string> opened;
    // Runs at perform() below, not while the list is built, and writes into opened by reference.
    std::vector<Release> list = RillvaneShell::Releases::all([&](RillvaneShell::SettingsPane pane) {
        opened.push_back(System::Unicode::lower(RillvaneShell::title(pane)));
    });
    std::vector<std::string> withButtons;
    for (const Release& release : list) {
        for (const Feature& feature : release.features) {
            // Features without a button are skipped, so the list compared at the end also shows
            // that no other feature has one.
            if (feature.button) {
                withButtons.push_back(feature.id);
                EXPECT_EQ(feature.button->title, "Settings\u2026");
                feature.button->perform();
            }
        }
    }
    // The two lists match place by place, newest release first: hotspots opens connections, then
    // rules opens rules.
    EXPECT_EQ(withButtons, (std::vector<std::string>{"hotspots", "rules"}));
    EXPECT_EQ(opened, (std::vector<std::string>{"connections", "rules"}));
}

} // namespace
