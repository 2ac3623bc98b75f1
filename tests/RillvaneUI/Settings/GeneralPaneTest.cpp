/*
 * Checks a general pane's switches, its login item and its backup buttons. The keep-awake and
 * notify switches write to the settings, so their clicks show up in the published list. The login
 * switch calls the scripted login item instead, which records the call and may refuse it, and the
 * backup buttons open panels, so those tests also check that nothing was published.
 */
#include "RillvaneUI/Settings/GeneralPane.h"

#include "PaneFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

using RillvaneEngine::Config;

class GeneralPaneTest : public SettingsPanes::PaneTest {
protected:
    std::unique_ptr<RillvaneUI::GeneralPane> make() {
        auto pane = std::make_unique<RillvaneUI::GeneralPane>(settings, loginItem, panels);
        pane->resize(510, 480);
        pane->show();
        return pane;
    }
};

TEST_F(GeneralPaneTest, EachSwitchWritesItsFieldInOneWholeConfiguration) {
    auto pane = make();
    EXPECT_TRUE(pane->keepAwake()->isChecked());
    EXPECT_TRUE(pane->notify()->isChecked());
    // This copy gathers both changes, so the second comparison fails if the notify click loses the
    // keepAwake value written before it.
    Config expected = settings.config();
    pane->keepAwake()->click();
    expected.keepAwake = false;
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published.back(), expected);
    pane->notify()->click();
    expected.notifyWhenDone = false;
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published.back(), expected);
    EXPECT_EQ(settings.config(), expected);
}

TEST_F(GeneralPaneTest, ShowsAChangeMadeElsewhereWithoutWritingIt) {
    auto pane = make();
    Config changed = settings.config();
    changed.keepAwake = false;
    store(changed);
    EXPECT_FALSE(pane->keepAwake()->isChecked());
    EXPECT_TRUE(published.empty());
}

TEST_F(GeneralPaneTest, TheLoginSwitchShowsTheItemAsReadWhenThePaneWasMade) {
    loginItem.on = true;
    auto pane = make();
    EXPECT_TRUE(pane->launchAtLogin()->isChecked());
    // Changing the item behind the open pane has no effect on its switch; a second pane reads the
    // new state.
    loginItem.on = false;
    EXPECT_TRUE(pane->launchAtLogin()->isChecked()) << "read once, not on every redraw";
    EXPECT_TRUE(loginItem.calls.empty());
    auto again = make();
    EXPECT_FALSE(again->launchAtLogin()->isChecked());
}

TEST_F(GeneralPaneTest, ARefusalStaysShownInRedWithTheSwitchWhereItWasPutUntilASuccess) {
    // With a refusal set, enable() records its call and then throws, leaving the item off. The
    // switch nevertheless stays on, where the click put it.
    loginItem.refusal = "Permission denied";
    auto pane = make();
    EXPECT_FALSE(pane->loginError()->isVisible());
    pane->launchAtLogin()->click();
    EXPECT_EQ(loginItem.calls, (std::vector<std::string>{"enable"}));
    EXPECT_TRUE(pane->launchAtLogin()->isChecked());
    EXPECT_TRUE(pane->loginError()->isVisible());
    EXPECT_EQ(pane->loginError()->text(), QStringLiteral("Permission denied"));
    EXPECT_EQ(pane->loginError()->palette().color(QPalette::WindowText), QColor(0xFF, 0x3B, 0x30));

    loginItem.refusal.reset();
    // The switch still stands at on, so this click asks for disable. That succeeds, which hides
    // the error.
    pane->launchAtLogin()->click();
    EXPECT_EQ(loginItem.calls, (std::vector<std::string>{"enable", "disable"}));
    EXPECT_FALSE(pane->loginError()->isVisible());
    EXPECT_TRUE(published.empty()) << "the login item is no setting";
}

TEST_F(GeneralPaneTest, TheBackUpButtonsRunTheSettingsFilePanels) {
    auto pane = make();
    pane->exportButton()->click();
    // ASSERT, not EXPECT, because front() on an empty vector is undefined.
    ASSERT_EQ(panels.savePanels.size(), 1u);
    EXPECT_EQ(panels.savePanels.front().suggestedName, "Rillvane Settings.json");
    pane->importButton()->click();
    ASSERT_EQ(panels.openPanels.size(), 1u);
    EXPECT_EQ(panels.openPanels.front().allowedExtensions, (std::vector<std::string>{"json"}));
    EXPECT_TRUE(published.empty()) << "both panels were cancelled";
}

} // namespace
