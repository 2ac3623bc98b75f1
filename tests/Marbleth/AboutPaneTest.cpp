/*
 * Checks the texts of the About pane and how the pane behaves with its surroundings replaced. The
 * first tests call the text functions directly. The others build a pane through the fixture's
 * make, whose services record copies, delays and opened links instead of carrying them out. A test
 * then calls the recorded functions itself, so it decides when a copy finishes or a delay runs
 * out, and no real time passes.
 */
#include "Marbleth/AboutPane.h"

#include "Marbleth/SettingsForm.h"
#include "Marbleth/WhatsNew.h"
#include "MarblethCore/AppIdentity.h"
#include "SettingsTestSupport.h"
#include "support/ScopedIdentity.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Marbleth::AboutPane;
using Marbleth::AboutTexts;
namespace AboutText = Marbleth::AboutText;
using namespace std::chrono_literals;

// Stands in for the application's own wording, so the expected strings here are fixed. The last
// three texts reappear inside the troubleshooting footer, the first two as labels in the pane.
const AboutTexts texts{"A download manager for Linux.", "Requires Linux with Qt 6.4 or later",
                       "your downloads by number", "They never have links or file names.",
                       "pieces, connections, retries"};

TEST(AboutText, NamesTheApplicationAsWrittenAndInLowerCaseOnlyInTheCommand) {
    EXPECT_EQ(
        AboutText::troubleshootingFooter("Rillvane", texts),
        "Diagnostics are for bug reports: versions, how your computer is set up, your settings, your downloads by "
        "number, any recent hangs and the last 10 minutes of the log, ready to paste. They never have links or "
        "file names. Detailed logging records more of what Rillvane decides (pieces, connections, retries). In a "
        "terminal, `rillvane diagnostics` prints the same.");
    // A capital in the middle of the name shows that it is used unchanged, not lowered and
    // capitalised again.
    EXPECT_EQ(AboutText::updatesFooter("RillVane"), "RillVane looks for a new version once a day. Updates installed "
                                                    "automatically take effect the next time RillVane starts.");
}

TEST(AboutText, SaysWhenUpdatesWereLastLookedFor) {
    // A fixed present keeps the results independent of the clock. Thirty hours before this noon is
    // 06:00 on the previous day in UTC, which reads as "yesterday" rather than as hours.
    const System::Date now = *System::Dates::parseIso8601("2026-12-19T12:00:00Z");
    EXPECT_EQ(AboutText::lastChecked(std::nullopt, now), "Never");
    EXPECT_EQ(AboutText::lastChecked(now - std::chrono::hours(3), now), "3 hours ago");
    EXPECT_EQ(AboutText::lastChecked(now - std::chrono::hours(30), now), "yesterday");
}

TEST(AboutText, NamesTheDeveloperByTheRepositorysOwner) {
    EXPECT_EQ(AboutText::developer("talvo/rillvane"), "talvo");
    // The page is the owner's, so the repository's name must not appear in the link.
    EXPECT_EQ(AboutText::developerPage("talvo/rillvane").absoluteString(), "https://github.com/talvo");
}

// The pane over an update service that this build has or lacks, with the copy and the delay in the test's hands.
class AboutPaneTest : public ::testing::Test {
protected:
    // Runs before a test builds its pane, as Qt allows no widget without an application object.
    AboutPaneTest() { SettingsTests::application(); }

    // The callbacks capture the fixture. Panes are locals of the test bodies and are destroyed
    // before the fixture's fields, so the captured pointer stays valid for them.
    std::unique_ptr<AboutPane> make(bool configured) {
        AboutPane::Services services{
            .updates = updates,
            .whatsNew = whatsNew,
            .updatesConfigured = [configured] { return configured; },
            .copyReport = [this](std::function<void()> then) { copies.push_back(std::move(then)); },
            .after =
                [this](double seconds, std::function<void()> work) {
                    // Seconds and work are stored in step: delays[i] belongs to resets[i].
                    delays.push_back(seconds);
                    resets.push_back(std::move(work));
                },
            .open = [this](const System::Url& link) { opened.push_back(link.absoluteString()); }};
        // Reads and writes the fixture's logging field, so a test can set the state before the
        // pane exists and look at it after a click.
        Marbleth::Binding<bool> binding{[this] { return logging; }, [this](bool on) { logging = on; }, {}};
        auto pane = std::make_unique<AboutPane>(texts, binding, std::move(services));
        pane->resize(480, 900);
        // isVisible is false for children of a pane that isn't shown, so without this each check
        // through shown would fail.
        pane->show();
        return pane;
    }
    // Finds the first widget of the kind whose text matches exactly, hidden or not, and gives
    // nullptr when there is none.
    template <class W> static W* named(QWidget& pane, const QString& text) {
        for (W* widget : pane.findChildren<W*>()) {
            if (widget->text() == text) {
                return widget;
            }
        }
        return nullptr;
    }
    // Counts a missing widget as not shown, so a test doesn't depend on whether the pane hides a
    // control or leaves it out.
    static bool shown(QWidget* widget) { return widget != nullptr && widget->isVisible(); }

    // The repository's owner here is what the developer link below is built from.
    TestSupport::ScopedIdentity identity{{"Rillvane", "quay.talvo.rillvane", "talvo/rillvane"}};
    Marbleth::Updates updates{{[] { return true; }, {}, {}}};
    Marbleth::WhatsNew::Notes whatsNew;
    bool logging = false;
    std::vector<std::function<void()>> copies;
    std::vector<double> delays;
    std::vector<std::function<void()>> resets;
    std::vector<std::string> opened;
};

TEST_F(AboutPaneTest, ABuildWithoutUpdatesSaysSoAndShowsNoUpdateControls) {
    auto pane = make(false);
    EXPECT_TRUE(shown(named<QLabel>(*pane, QStringLiteral("This build doesn't check for updates."))));
    EXPECT_FALSE(shown(named<QCheckBox>(*pane, QStringLiteral("Check for updates automatically"))));
    EXPECT_FALSE(shown(named<QPushButton>(*pane, QStringLiteral("Check Now"))));
    // A hidden footer may hold the update text; the test fails just for one that is both visible
    // and mentions the search for a new version.
    for (auto* footer : pane->findChildren<Marbleth::SettingsFooter*>()) {
        EXPECT_FALSE(footer->isVisible() && footer->literal().find("looks for a new version") != std::string::npos);
    }
}

// Here the build has updates but the updater isn't running: the controls are visible, unlike in
// the test above, but can't start anything.
TEST_F(AboutPaneTest, AnUpdaterThatDoesNotRunGivesOffSwitchesAndNoCheck) {
    auto pane = make(true);
    QCheckBox* checks = named<QCheckBox>(*pane, QStringLiteral("Check for updates automatically"));
    QCheckBox* installs = named<QCheckBox>(*pane, QStringLiteral("Download and install updates automatically"));
    ASSERT_TRUE(shown(checks));
    ASSERT_TRUE(shown(installs));
    EXPECT_FALSE(checks->isChecked());
    EXPECT_FALSE(installs->isEnabled());
    EXPECT_FALSE(named<QPushButton>(*pane, QStringLiteral("Check Now"))->isEnabled());
    // The text lastChecked gives when there is no date.
    EXPECT_TRUE(shown(named<QLabel>(*pane, QStringLiteral("Never"))));
    EXPECT_FALSE(shown(named<QLabel>(*pane, QStringLiteral("This build doesn't check for updates."))));
}

TEST_F(AboutPaneTest, ShowsTheIdentityDeveloperAndLicense) {
    auto pane = make(false);
    EXPECT_TRUE(shown(named<QLabel>(*pane, QStringLiteral("Rillvane"))));
    EXPECT_TRUE(shown(named<QLabel>(*pane, QStringLiteral("A download manager for Linux."))));
    EXPECT_TRUE(shown(named<QLabel>(*pane, QStringLiteral("Requires Linux with Qt 6.4 or later"))));
    EXPECT_TRUE(shown(named<QLabel>(*pane, QStringLiteral("License"))));
    EXPECT_TRUE(shown(named<QLabel>(*pane, QStringLiteral("MIT License"))));
    auto* version = pane->findChild<QLabel*>(QStringLiteral("version"));
    ASSERT_NE(version, nullptr);
    // The version alone, with no build number after it.
    EXPECT_EQ(version->text(),
              QStringLiteral("Version ") + QString::fromStdString(MarblethCore::AppIdentity::current().version()));
    auto* developer = pane->findChild<QLabel*>(QStringLiteral("developer"));
    ASSERT_NE(developer, nullptr);
    // Emits the label's signal directly, so the test needs no position of the link inside the
    // text. The link must arrive at the open service.
    emit developer->linkActivated(QStringLiteral("https://github.com/talvo"));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://github.com/talvo"}));
}

TEST_F(AboutPaneTest, OffersWhatsNewOnlyWithReleases) {
    auto without = make(false);
    EXPECT_FALSE(shown(named<QPushButton>(*without, QStringLiteral("What's New"))));
    whatsNew.configure({{"1.0", {}}}, std::nullopt, {}, {});
    // A new pane is built once the notes have a release; the first one isn't checked again.
    auto with = make(false);
    EXPECT_TRUE(shown(named<QPushButton>(*with, QStringLiteral("What's New"))));
}

// Each finished copy asks for its own reset two seconds later, and the first reset to run ends the
// "Copied" period, even if a newer copy has started one since.
TEST_F(AboutPaneTest, CopyReadsCopiedForTwoSecondsAfterEachCopyWithoutPuttingOffAnEarlierReset) {
    auto pane = make(false);
    QPushButton* copy = named<QPushButton>(*pane, QStringLiteral("Copy"));
    ASSERT_NE(copy, nullptr);
    QTest::mouseClick(copy, Qt::LeftButton);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copy->text(), QStringLiteral("Copy")) << "not before the report is on the clipboard";
    // Plays the part of the copy service reporting that it has finished.
    copies[0]();
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
    EXPECT_TRUE(pane->copied());
    EXPECT_TRUE(copy->isEnabled());

    // The button still reads "Copied" here, and a click must start another copy all the same.
    QTest::mouseClick(copy, Qt::LeftButton);
    ASSERT_EQ(copies.size(), 2u);
    copies[1]();
    EXPECT_EQ(delays, (std::vector<double>{2.0, 2.0}));
    resets[0]();
    EXPECT_EQ(copy->text(), QStringLiteral("Copy")) << "the earliest reset ends the period";
    EXPECT_FALSE(pane->copied());
    // The later reset finds the text already back and must leave it so.
    resets[1]();
    EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
}

TEST_F(AboutPaneTest, DetailedLoggingWritesTheBindingAtOnce) {
    // Starting from true shows that the box takes its state from the binding, as the field's
    // default is false.
    logging = true;
    auto pane = make(false);
    QCheckBox* detailed = named<QCheckBox>(*pane, QStringLiteral("Detailed logging"));
    ASSERT_NE(detailed, nullptr);
    EXPECT_TRUE(detailed->isChecked());
    // The setter must run within the click; there is no further step that would save the change.
    detailed->click();
    EXPECT_FALSE(logging);
}

TEST_F(AboutPaneTest, AContinuationAfterThePaneIsGoneDoesNothing) {
    auto pane = make(false);
    named<QPushButton>(*pane, QStringLiteral("Copy"))->click();
    // The copy is still pending when the pane goes. Its continuation lives on in the fixture and
    // is called below.
    pane.reset();
    ASSERT_EQ(copies.size(), 1u);
    copies[0]();
    // A living pane would have asked for a reset at this point, as in the copy test above.
    EXPECT_TRUE(resets.empty());
}

} // namespace
