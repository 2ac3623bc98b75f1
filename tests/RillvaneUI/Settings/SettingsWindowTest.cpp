// The settings window as the window opener makes it, over the real settings view.

#include "Marbleth/AboutPane.h"
#include "PaneFixture.h"
#include "RillvaneUI/SavedGeometry.h"
#include "RillvaneUI/Settings/GeneralPane.h"
#include "RillvaneUI/Settings/SettingsView.h"
#include "RillvaneUI/WindowsUI.h"

#include <QCheckBox>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

using RillvaneShell::SettingsPane;
using RillvaneUI::WindowsUI;

// The window opener here is the real one, given the callbacks from views(); the base fixture
// supplies the services a settings view needs. Showing a pane goes from the opener through the
// showPane callback into router, and the view, which is given that same router, puts the pane in
// as its content.
class SettingsWindowTest : public SettingsPanes::PaneTest {
protected:
    WindowsUI::Views views() {
        WindowsUI::Views made;
        made.settings = [this] {
            return std::make_unique<RillvaneUI::SettingsView>(
                RillvaneUI::SettingsView::Services{settings, router, panels, loginItem, updates, whatsNew, {}, {}});
        };
        made.showPane = [this](QWidget&, SettingsPane pane) { router.setPane(pane); };
        made.made = [this](WindowsUI::Kind kind, QWidget& window) {
            if (kind == WindowsUI::Kind::settings) {
                new RillvaneUI::SavedGeometry(window, defaults, "RillvaneSettings");
            }
        };
        return made;
    }
    // Call this once a settings window is open: it dereferences the opener's pointer without a
    // check, and the static_cast relies on views() making settings windows as SettingsView.
    RillvaneUI::SettingsView& view() {
        return static_cast<RillvaneUI::SettingsView&>(*opener.window(WindowsUI::Kind::settings));
    }

    RillvaneUI::SettingsRouter router;
    // Declared after router, so it is destroyed first, while the router its callbacks use still
    // exists. views() can run this early because it just stores callbacks that capture this.
    WindowsUI opener{views()};
};

TEST_F(SettingsWindowTest, ShowSettingsSwitchesTheOpenWindowToThePaneWithoutASecondWindow) {
    opener.showSettings(SettingsPane::general);
    QWidget* window = opener.window(WindowsUI::Kind::settings);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Rillvane Settings"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(qobject_cast<RillvaneUI::GeneralPane*>(view().content()), nullptr);

    opener.showSettings(SettingsPane::about);
    EXPECT_EQ(opener.window(WindowsUI::Kind::settings), window);
    EXPECT_EQ(router.pane(), SettingsPane::about);
    EXPECT_NE(qobject_cast<Marbleth::AboutPane*>(view().content()), nullptr);
}

TEST_F(SettingsWindowTest, AClosedWindowComesBackOnItsPaneWithTheGeneralPanesStateKept) {
    // The refusal makes the login item fail on the click below. The error it leaves is state that
    // a pane made afresh would not show.
    loginItem.refusal = "Permission denied";
    opener.showSettings(SettingsPane::general);
    auto* general = qobject_cast<RillvaneUI::GeneralPane*>(view().content());
    ASSERT_NE(general, nullptr);
    general->launchAtLogin()->click();
    opener.window(WindowsUI::Kind::settings)->close();
    opener.showSettings(SettingsPane::general);
    EXPECT_EQ(view().content(), general) << "the pane was not made again";
    EXPECT_TRUE(general->loginError()->isVisible());
}

TEST_F(SettingsWindowTest, TheFrameIsRememberedUnderItsName) {
    opener.showSettings(SettingsPane::files);
    QWidget* window = opener.window(WindowsUI::Kind::settings);
    window->setGeometry(30, 40, 720, 520);
    window->close();
    EXPECT_TRUE(defaults.data("RillvaneSettings"));
}

} // namespace
