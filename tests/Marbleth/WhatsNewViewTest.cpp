// The What's New window's content, offscreen: the title's version, one row per feature of every release given,
// badges and buttons only where a feature has them, and Done.

#include "Marbleth/WhatsNewView.h"

#include "SettingsTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Marbleth::WhatsNewTexts;
using Marbleth::WhatsNewView;
using Feature = Marbleth::WhatsNew::Feature;
using Release = Marbleth::WhatsNew::Release;

// Collects the symbols in the order the view asks for them. It outlives a single test, so the
// fixture's constructor clears it.
std::vector<std::string> requested;

// Takes the place of real symbol drawing: it notes the request and returns a plain square of the
// requested size, so results do not depend on installed icons.
QPixmap square(std::string_view symbol, int pixels, const QColor& colour) {
    requested.emplace_back(symbol);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(colour);
    return pixmap;
}

// Title and detail are built from the id, so an assertion on a row's text also shows which feature
// it came from.
Feature feature(std::string id, std::string symbol = "web-browser-symbolic") {
    return Feature{id, std::move(symbol), "Title of " + id, "Detail of " + id, {}, std::nullopt};
}

// The rows' feature ids, top to bottom.
std::vector<std::string> rows(const WhatsNewView& view) {
    std::vector<std::string> ids;
    // Only direct children are searched, because a row has named widgets of its own inside it. The
    // result follows the order of the content's child list.
    for (const QWidget* child : view.content().findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QString name = child->objectName();
        if (name.startsWith("feature-")) {
            // Drops the 8 characters of "feature-", so "feature-a" becomes "a".
            ids.push_back(name.mid(8).toStdString());
        }
    }
    return ids;
}

class WhatsNewViewTest : public testing::Test {
protected:
    // Qt needs an application object before widgets or pixmaps are made, so it is obtained here,
    // ahead of each test body.
    WhatsNewViewTest() {
        SettingsTests::application();
        requested.clear();
    }
};

// The running version is used only when there is no release: "9.9" never shows up in the expected
// texts. Of "1.4.2" the first two pieces remain, and "1..5" gives "1.5" because the empty piece is
// skipped.
TEST(WhatsNewTexts, TheTitlesVersionIsTheFirstReleasesCutToTwoPieces) {
    struct Case {
        std::vector<std::string> versions;
        std::string running, shown;
    };
    const std::vector<Case> cases{
        {{"1.4.2", "1.3"}, "9.9", "1.4"}, {{"2"}, "9.9", "2"},  {{}, "0.3.0", "0.3"},
        {{"1..5"}, "9.9", "1.5"},         {{"3.1"}, "", "3.1"}, {{}, "7", "7"},
    };
    for (const Case& c : cases) {
        std::vector<Release> releases;
        for (const std::string& version : c.versions) {
            releases.push_back(Release{version, {}});
        }
        EXPECT_EQ(WhatsNewTexts::version(releases, c.running), c.shown) << c.running;
    }
    EXPECT_EQ(WhatsNewTexts::title("Rillvane", "1.4"), "What's new in Rillvane 1.4");
}

TEST_F(WhatsNewViewTest, TwoReleasesGiveOneListOfFeaturesTheFirstReleasesFirst) {
    WhatsNewView view(
        {Release{"0.3.0", {feature("a", "hourglass"), feature("b")}}, Release{"0.2.0", {feature("c")}}}, [] {},
        "Rillvane", "0.3.0", square);
    EXPECT_EQ(rows(view), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(view.findChild<QLabel*>("title")->text(), "What's new in Rillvane 0.3");
    EXPECT_EQ(view.findChild<QLabel*>("subtitle")->text(), "A few things to try since your last update.");
    // One request per feature, in row order: "hourglass" was given to a, while b and c fall back
    // to the helper's default symbol.
    EXPECT_EQ(requested, (std::vector<std::string>{"hourglass", "web-browser-symbolic", "web-browser-symbolic"}));
    // The window and each row both have a label named "title", so the row is found first and then
    // searched on its own.
    const QWidget* a = view.findChild<QWidget*>("feature-a");
    EXPECT_EQ(a->findChild<QLabel*>("title")->text(), "Title of a");
    EXPECT_EQ(a->findChild<QLabel*>("detail")->text(), "Detail of a");
}

// Without releases the title falls back to the running version, cut from 0.3.0 to 0.3, and the
// Done button is still there to close the window.
TEST_F(WhatsNewViewTest, AnEmptyListShowsTheRunningVersionAndNoRows) {
    WhatsNewView view(
        {}, [] {}, "Rillvane", "0.3.0", square);
    EXPECT_TRUE(rows(view).empty());
    EXPECT_EQ(view.findChild<QLabel*>("title")->text(), "What's new in Rillvane 0.3");
    EXPECT_NE(view.findChild<QPushButton*>("done"), nullptr);
}

TEST_F(WhatsNewViewTest, BadgesAndButtonsOnlyWhereAFeatureHasThem) {
    int performed = 0;
    int asked = 0;
    Feature tagged = feature("tagged");
    // A badge is a function asked for its text. It may return nothing, as for "silent", or be
    // unset, as for "plain"; neither case may leave an empty label behind.
    tagged.badge = [&]() -> std::optional<std::string> {
        ++asked;
        return "New";
    };
    Feature silent = feature("silent");
    silent.badge = [] { return std::optional<std::string>(); };
    Feature button = feature("button");
    button.button = Feature::Button{"Settings\u2026", [&] { ++performed; }};
    int closed = 0;
    WhatsNewView view(
        {Release{"1.0", {tagged, silent, button, feature("plain")}}}, [&] { ++closed; }, "Rillvane", "1.0", square);

    // Searches within a single row, so a badge in another row cannot satisfy the check. The row
    // must exist, since its pointer is used unchecked.
    const auto badgeOf = [&](const char* id) {
        return view.findChild<QWidget*>(QString("feature-") + id)->findChild<QLabel*>("badge");
    };
    ASSERT_NE(badgeOf("tagged"), nullptr);
    EXPECT_EQ(badgeOf("tagged")->text(), "New");
    // The view is never shown in this test, so the single call has to come from its construction.
    EXPECT_EQ(asked, 1) << "asked as the row is built";
    EXPECT_EQ(badgeOf("silent"), nullptr);
    EXPECT_EQ(badgeOf("plain"), nullptr);

    EXPECT_EQ(view.findChild<QWidget*>("feature-plain")->findChild<QPushButton*>("button"), nullptr);
    auto* settings = view.findChild<QWidget*>("feature-button")->findChild<QPushButton*>("button");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->text(), "Settings\u2026");
    QTest::mouseClick(settings, Qt::LeftButton);
    EXPECT_EQ(performed, 1);
    EXPECT_EQ(closed, 0) << "a feature's button leaves the window open";
}

TEST_F(WhatsNewViewTest, DoneAndTheReturnKeyClose) {
    int closed = 0;
    WhatsNewView view(
        {Release{"1.0", {feature("a")}}}, [&] { ++closed; }, "Rillvane", "1.0", square);
    // Shown and activated before any input, because Qt's focus and shortcut handling depends on
    // the window being active.
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    // The callback only counts and does not close the view, which is why the same view can then be
    // tried with the Return key.
    QTest::mouseClick(view.findChild<QPushButton*>("done"), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    // The key goes to the content widget rather than to the button, so Return has to work without
    // Done being the target.
    QTest::keyClick(&view.content(), Qt::Key_Return);
    EXPECT_EQ(closed, 2);
}

} // namespace
