/*
 * Puts a connections pane on show, works its widgets and compares two results: the configurations
 * the settings object publishes and what the pane then displays. A test seeds the settings with
 * store(), which also empties the published list, so the sizes counted afterwards cover what came
 * later. The pane keeps listening, so a store() made while it is open redraws its pickers and
 * buttons. The raise of the per-server count comes in a later turn of the event loop, so the tests
 * about it call turn() before they count.
 */
#include "RillvaneUI/Settings/ConnectionsPane.h"

#include "PaneFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using RillvaneEngine::Config;

// Keeps the picker's own order, so comparing with a list checks the order of the entries too.
QStringList items(QComboBox* picker) {
    QStringList texts;
    for (int i = 0; i < picker->count(); ++i) {
        texts << picker->itemText(i);
    }
    return texts;
}

class ConnectionsPaneTest : public SettingsPanes::PaneTest {
protected:
    // The pane has to be on show: isVisible() is false for children of a hidden window, whatever
    // their own state. To test the first showing of a stored value, call store() before this.
    std::unique_ptr<RillvaneUI::ConnectionsPane> make() {
        auto pane = std::make_unique<RillvaneUI::ConnectionsPane>(settings);
        pane->resize(510, 600);
        pane->show();
        return pane;
    }
    // setCurrentIndex() alone does not send activated(), which Qt keeps for a choice made by the
    // user, so the signal is sent by hand.
    static void pick(QComboBox* picker, const QString& text) {
        const int index = picker->findText(text);
        // A failed ASSERT returns from this helper and not from the test that called it, but it
        // does stop an index of -1 from being picked.
        ASSERT_GE(index, 0) << text.toStdString();
        picker->setCurrentIndex(index);
        emit picker->activated(index);
    }
};

TEST_F(ConnectionsPaneTest, OffersPerServerCountsByThePerDownloadCount) {
    Config config;
    config.connections = 16;
    store(config);
    auto pane = make();
    EXPECT_EQ(items(pane->connections()), (QStringList{"1", "2", "4", "6", "8", "12", "16"}));
    // Entries below the per-download count drop out: with 16 chosen, 4 and 8 are gone, and with 4
    // chosen below, all five are back in the same open pane.
    EXPECT_EQ(items(pane->perServer()), (QStringList{"16", "24", "32"}));
    config.connections = 4;
    store(config);
    EXPECT_EQ(items(pane->perServer()), (QStringList{"4", "8", "16", "24", "32"}));
}

TEST_F(ConnectionsPaneTest, AStoredCountThatIsNotOfferedShowsNoItemAndStaysAsItIs) {
    Config config;
    config.connections = 3;
    config.connectionsPerServer = 40; // not clamped: set directly, as a file made elsewhere could bring
    store(config);
    auto pane = make();
    // An index of -1 is a picker with nothing selected, so neither 3 nor 40 is replaced by a near
    // entry on display.
    EXPECT_EQ(pane->connections()->currentIndex(), -1);
    EXPECT_EQ(pane->perServer()->currentIndex(), -1);
    EXPECT_EQ(items(pane->perServer()), (QStringList{"4", "8", "16", "24", "32"}));
    pane->waitOnHotspots()->click();
    ASSERT_EQ(published.size(), 1u);
    config.waitOnHotspots = false;
    // Comparing whole configurations proves that 3 and 40 survive a write caused by another
    // switch.
    EXPECT_EQ(published.back(), config) << "the pane writes one field and clamps nothing";
}

TEST_F(ConnectionsPaneTest, RaisingThePerDownloadCountRaisesThePerServerCountOneTurnLater) {
    Config config;
    config.connections = 4;
    config.connectionsPerServer = 4;
    store(config);
    auto pane = make();
    pick(pane->connections(), QStringLiteral("6"));
    ASSERT_EQ(published.size(), 1u) << "no second write inside the first publication";
    EXPECT_EQ(published[0].connections, 6);
    // The first publication pairs 6 per download with the old 4 per server; the raise is a
    // separate write.
    EXPECT_EQ(published[0].connectionsPerServer, 4);
    // Runs the postponed raise. Without it the list would still hold one entry.
    turn();
    ASSERT_EQ(published.size(), 2u);
    config.connections = 6;
    config.connectionsPerServer = 16;
    EXPECT_EQ(published[1], config);
    EXPECT_EQ(pane->perServer()->currentText(), QStringLiteral("16"));
}

TEST_F(ConnectionsPaneTest, TheWatchFollowsOtherWritersButNeverLowersAndIgnoresTheFirstShowing) {
    Config config;
    config.connections = 8;
    config.connectionsPerServer = 4; // below: yet the first showing writes nothing
    store(config);
    auto pane = make();
    turn();
    EXPECT_TRUE(published.empty());

    config.connections = 12;
    config.connectionsPerServer = 8;
    // Not store(), which would clear the list: the two publications counted are this one, with 12
    // and 8, and the pane's own raise from 8 to 16.
    settings.setConfig(config);
    turn();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published.back().connectionsPerServer, 16);

    published.clear();
    pick(pane->connections(), QStringLiteral("1"));
    turn();
    ASSERT_EQ(published.size(), 1u);
    // Going down to 1 leaves 16 per server alone, so the pick is the one publication.
    EXPECT_EQ(published.back().connectionsPerServer, 16);
    pick(pane->connections(), QStringLiteral("16"));
    turn();
    ASSERT_EQ(published.size(), 2u) << "16 per server is not below 16";
}

TEST_F(ConnectionsPaneTest, TheSpeedSwitchStoresFiveMegabytesAndForgetsALimitSwitchedOff) {
    auto pane = make();
    EXPECT_FALSE(pane->limit()->isChecked());
    EXPECT_FALSE(pane->upToRow()->isVisible());
    pane->limit()->click();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published.back().speedLimit, 5'000'000);
    EXPECT_TRUE(pane->upToRow()->isVisible());
    EXPECT_EQ(pane->upTo()->currentText(), QStringLiteral("5 MB/s"));
    // Picking 2 MB/s gives the last click something to forget: a remembered limit would come back
    // as 2'000'000, not as 5'000'000.
    pick(pane->upTo(), QStringLiteral("2 MB/s"));
    pane->limit()->click();
    EXPECT_EQ(published.back().speedLimit, std::nullopt);
    EXPECT_FALSE(pane->upToRow()->isVisible());
    pane->limit()->click();
    EXPECT_EQ(published.back().speedLimit, 5'000'000);
}

TEST_F(ConnectionsPaneTest, AStoredLimitOutsideTheListIsTheLastItemUntilAnotherIsPicked) {
    Config config;
    config.speedLimit = 3'000'000;
    store(config);
    auto pane = make();
    // Nine fixed entries and the stored 3 MB/s, added at index 9. Once a fixed entry is picked the
    // extra one goes and nine remain.
    ASSERT_EQ(pane->upTo()->count(), 10);
    EXPECT_EQ(pane->upTo()->currentIndex(), 9);
    EXPECT_EQ(pane->upTo()->currentText(), QStringLiteral("3 MB/s"));
    pick(pane->upTo(), QStringLiteral("10 MB/s"));
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published.back().speedLimit, 10'000'000);
    EXPECT_EQ(pane->upTo()->count(), 9);
    EXPECT_EQ(pane->upTo()->currentText(), QStringLiteral("10 MB/s"));
}

TEST_F(ConnectionsPaneTest, TheStepperStaysWithinOneToTen) {
    Config config;
    config.simultaneous = 1;
    store(config);
    auto pane = make();
    EXPECT_EQ(pane->atOnce()->text(), QStringLiteral("Downloads at once: 1"));
    // At either end of the range the button that would leave it is disabled: fewer at 1, more at
    // 10.
    EXPECT_FALSE(pane->fewerAtOnce()->isEnabled());
    pane->moreAtOnce()->click();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published.back().simultaneous, 2);
    EXPECT_EQ(pane->atOnce()->text(), QStringLiteral("Downloads at once: 2"));
    config.simultaneous = 10;
    store(config);
    EXPECT_FALSE(pane->moreAtOnce()->isEnabled());
    EXPECT_TRUE(pane->fewerAtOnce()->isEnabled());
    pane->fewerAtOnce()->click();
    EXPECT_EQ(published.back().simultaneous, 9);
}

// The pane is made before the limit is stored, so both the switch and the list must follow a
// change that did not come from them.
TEST_F(ConnectionsPaneTest, ALimitSetElsewhereShowsInTheList) {
    auto pane = make();
    Config config;
    config.speedLimit = 5'000'000;
    store(config);
    EXPECT_TRUE(pane->limit()->isChecked());
    EXPECT_EQ(pane->upTo()->currentText(), QStringLiteral("5 MB/s"));
}

} // namespace
