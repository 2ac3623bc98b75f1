/*
 * Drives a shown settings view through its router, its sidebar and a check box, then reads the
 * outcome back from the widgets, the router and the stored settings. The view tests share one
 * fixture, whose router is handed to the view in make(). Setting the router before make() tests
 * which pane a new view opens on; setting it afterwards tests a live switch. The pane on show is
 * recognised by the type of the content widget, fetched again after each switch.
 */
#include "RillvaneUI/Settings/SettingsView.h"

#include "Marbleth/AboutPane.h"
#include "Marbleth/SettingsWindow.h"
#include "PaneFixture.h"
#include "RillvaneUI/Settings/ConnectionsPane.h"
#include "RillvaneUI/Settings/GeneralPane.h"
#include "RillvaneUI/Settings/RulesPane.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <gtest/gtest.h>

namespace {

using RillvaneShell::SettingsPane;

// The router belongs to the fixture and each view is local to its test, so the view is destroyed
// before the router.
class SettingsViewTest : public SettingsPanes::PaneTest {
protected:
    std::unique_ptr<RillvaneUI::SettingsView> make() {
        auto view = std::make_unique<RillvaneUI::SettingsView>(
            RillvaneUI::SettingsView::Services{settings, router, panels, loginItem, updates, whatsNew, {}, {}});
        view->resize(680, 480);
        view->show();
        return view;
    }
    RillvaneUI::SettingsRouter router;
};

TEST(SettingsPane, TheRouterStartsOnGeneral) {
    EXPECT_EQ(RillvaneUI::SettingsRouter().pane(), SettingsPane::general);
}

TEST_F(SettingsViewTest, TheSidebarListsTheFivePanesInOrderBesideTheRoutersPane) {
    auto view = make();
    QListWidget* sidebar = view->frame()->sidebar();
    ASSERT_EQ(sidebar->count(), 5);
    QStringList titles;
    for (int i = 0; i < sidebar->count(); ++i) {
        titles << sidebar->item(i)->text();
        EXPECT_FALSE(sidebar->item(i)->icon().isNull());
    }
    EXPECT_EQ(titles, (QStringList{"General", "Files", "Rules", "Connections", "About"}));
    EXPECT_EQ(sidebar->width(), 170);
    EXPECT_NE(qobject_cast<RillvaneUI::GeneralPane*>(view->content()), nullptr);
}

TEST_F(SettingsViewTest, TheRouterSwitchesTheOpenViewAndTheSidebarSetsTheRouter) {
    auto view = make();
    router.setPane(SettingsPane::rules);
    EXPECT_NE(qobject_cast<RillvaneUI::RulesPane*>(view->content()), nullptr);
    EXPECT_EQ(view->frame()->title()->text(), QStringLiteral("Rules"));
    // Rows count from zero in sidebar order, so Rules is row 2 and Connections, selected next, is
    // row 3.
    EXPECT_EQ(view->frame()->sidebar()->currentRow(), 2);
    view->frame()->sidebar()->setCurrentRow(3);
    EXPECT_EQ(router.pane(), SettingsPane::connections);
    EXPECT_NE(qobject_cast<RillvaneUI::ConnectionsPane*>(view->content()), nullptr);
    // Clearing the selection must not leave the window without a pane: the router keeps
    // Connections and one row stays selected.
    view->frame()->sidebar()->clearSelection();
    EXPECT_EQ(router.pane(), SettingsPane::connections);
    EXPECT_EQ(view->frame()->sidebar()->selectedItems().size(), 1);
}

TEST_F(SettingsViewTest, AViewMadeLaterOpensOnThePaneTheRouterKept) {
    router.setPane(SettingsPane::about);
    auto view = make();
    EXPECT_NE(qobject_cast<Marbleth::AboutPane*>(view->content()), nullptr);
}

TEST_F(SettingsViewTest, DetailedLoggingInTheAboutPaneIsTheStoredSetting) {
    router.setPane(SettingsPane::about);
    auto view = make();
    QCheckBox* detailed = nullptr;
    for (QCheckBox* box : view->content()->findChildren<QCheckBox*>()) {
        if (box->text() == QStringLiteral("Detailed logging")) {
            detailed = box;
        }
    }
    ASSERT_NE(detailed, nullptr);
    detailed->click();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_TRUE(published.back().detailedLogging);
    // A second Settings object reading the same key and defaults shows that the click reached the
    // store, not just the object in memory.
    EXPECT_TRUE(RillvaneSettings::Settings(RillvaneSettings::Settings::defaultsKey, defaults).config().detailedLogging);
    // Now the other direction: a change made in the settings must untick the box in the view
    // already open.
    RillvaneEngine::Config off = settings.config();
    off.detailedLogging = false;
    settings.setConfig(off);
    EXPECT_FALSE(detailed->isChecked());
    bool sawTagline = false;
    for (QLabel* label : view->content()->findChildren<QLabel*>()) {
        sawTagline = sawTagline || label->text() == QStringLiteral("A download manager for Linux.");
    }
    EXPECT_TRUE(sawTagline);
}

} // namespace
