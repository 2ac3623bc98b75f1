#include "RillvaneUI/Welcome/WelcomeView.h"

#include "RillvaneShell/WindowsRecorder.h"
#include "support/TempHome.h"
#include "support/WidgetApplication.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace Rillvane {
namespace {

using WelcomeContent::Button;

TEST(WelcomeContentTest, RowsInOrderWithTheFolderNamed) {
    const auto rows = WelcomeContent::rows(System::Url::file("/home/someone/Téléchargements", true));
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<std::pair<std::string, Button>> expected{
        {"Paste a link", Button::showDownloads},
        {"It lives in the system tray", Button::none},
        {"Stop whenever you like", Button::none},
        {"Saves to Téléchargements", Button::filesSettings},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].title, expected[i].first);
        EXPECT_EQ(rows[i].button, expected[i].second);
    }
    EXPECT_EQ(rows[0].buttonTitle, "Show Downloads");
    EXPECT_EQ(rows[3].buttonTitle, "Settings…");
    EXPECT_EQ(rows[0].detail, "Press Ctrl+V in the Downloads window, or select one anywhere and middle-click the "
                              "tray icon.");
    EXPECT_EQ(rows[3].detail, "You can pick another folder in Settings.");
}

class WelcomeViewTest : public testing::Test {
protected:
    QApplication& application = TestSupport::widgetApplication();
    TestSupport::TempHome home;
    System::Defaults defaults{home.config() / "Rillvane" / "defaults.json"};
    Settings settings{Settings::defaultsKey, defaults};
    WindowsTesting::WindowsRecorder windows;
    int closes = 0;
    WelcomeView view{settings, windows, [this] { ++closes; }};
};

TEST_F(WelcomeViewTest, DoneRecordsOnboardingAndCloses) {
    ASSERT_FALSE(settings.config().hasCompletedOnboarding);
    view.done().click();
    EXPECT_TRUE(settings.config().hasCompletedOnboarding);
    EXPECT_EQ(closes, 1);
    // Stored: settings read back from the same defaults have it.
    Settings again{Settings::defaultsKey, defaults};
    EXPECT_TRUE(again.config().hasCompletedOnboarding);

    // Done once more after onboarding: still done, closed again.
    view.done().click();
    EXPECT_TRUE(settings.config().hasCompletedOnboarding);
    EXPECT_EQ(closes, 2);
}

TEST_F(WelcomeViewTest, ReturnPressesDone) {
    view.show();
    QApplication::setActiveWindow(&view);
    // Return in the window, with the focus away from the button.
    view.rowButton(Button::showDownloads).setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&view.content(), &press);
    EXPECT_TRUE(view.done().isDefault());
    EXPECT_EQ(closes, 1);
}

TEST_F(WelcomeViewTest, TheFolderRowFollowsTheSettings) {
    const std::string downloads = Folders::downloads().filename().string();
    EXPECT_EQ(view.folderTitle().text().toStdString(), "Saves to " + downloads);
    RillvaneEngine::Config config = settings.config();
    config.folder = "~/Films";
    settings.setConfig(config);
    EXPECT_EQ(view.folderTitle().text().toStdString(), "Saves to Films");
}

TEST_F(WelcomeViewTest, RowButtonsOpenWindowsAndLeaveThisOneOpen) {
    view.rowButton(Button::showDownloads).click();
    view.rowButton(Button::filesSettings).click();
    EXPECT_EQ(windows.opened, (std::vector<std::string>{"downloads", "settings files"}));
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(settings.config().hasCompletedOnboarding);
}

TEST_F(WelcomeViewTest, TheContentFitsSixHundredPointsWithNothingCut) {
    view.resize(600, view.content().heightForWidth(600) > 0 ? view.content().heightForWidth(600)
                                                            : view.content().sizeHint().height());
    view.show();
    QApplication::processEvents();
    for (QLabel* label : view.content().findChildren<QLabel*>()) {
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
    }
}

} // namespace
} // namespace Rillvane
