/*
 * Checks the welcome window in two layers: first the rows' texts and buttons as plain data from
 * WelcomeContent::rows, then a real WelcomeView over settings stored in a temporary home. The
 * literal wording is pinned in the content tests, and the tray test compares the view with what
 * the same rows function returns. Windows the view asks for go to a recorder and its close
 * callback to a counter, so a test can go on using the view after Done.
 */
#include "RillvaneUI/Welcome/WelcomeView.h"

#include "RillvaneShell/WindowsRecorder.h"
#include "RillvaneUI/StatusMenu/TrayPresence.h"
#include "RillvaneUI/TextContrast.h"
#include "support/TempHome.h"
#include "support/WidgetApplication.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace RillvaneUI {
namespace {

using WelcomeContent::Button;

TEST(WelcomeContentTest, RowsInOrderWithTheFolderNamed) {
    const auto rows = WelcomeContent::rows(System::Url::file("/home/someone/Téléchargements", true));
    // A wrong count stops the test here, because the lines below index up to row 3.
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

// Without a system tray the first two rows say where the application is: in its Downloads window, which opens with
// it, how to bring it back and how to quit. The other rows stay as they are.
TEST(WelcomeContentTest, WithoutATrayTheRowsSayWhereTheApplicationIs) {
    const System::Url folder = System::Url::file("/home/someone/Downloads", true);
    const auto tray = WelcomeContent::rows(folder);
    const auto none = WelcomeContent::rows(folder, false);
    ASSERT_EQ(none.size(), 4u);
    EXPECT_EQ(none[0].title, "Paste a link");
    EXPECT_EQ(none[0].detail, "Press Ctrl+V in the Downloads window, or drop a link on it.");
    EXPECT_EQ(none[0].button, Button::showDownloads);
    EXPECT_EQ(none[1].title, "It lives in the Downloads window");
    EXPECT_EQ(none[1].detail, "This desktop has no system tray, so the Downloads window opens with Rillvane. Close "
                              "it and downloads carry on; open Rillvane again to bring it back, or quit with Ctrl+Q.");
    // The search is for "tray icon" and not "tray", because row 1 rightly says that the desktop
    // has no system tray.
    for (const auto& row : none) {
        EXPECT_EQ(row.detail.find("tray icon"), std::string::npos) << row.title;
    }
    EXPECT_EQ(none[2], tray[2]);
    EXPECT_EQ(none[3], tray[3]);
}

// Members are built in the order declared: the application before any widget, the home before the
// defaults file inside it, then the settings over those defaults, and the view last. They are
// destroyed in reverse, so the view goes before the settings, recorder and counter it was given.
class WelcomeViewTest : public testing::Test {
protected:
    QApplication& application = TestSupport::widgetApplication();
    TestSupport::TempHome home;
    System::Defaults defaults{home.config() / "Rillvane" / "defaults.json"};
    RillvaneSettings::Settings settings{RillvaneSettings::Settings::defaultsKey, defaults};
    WindowsTesting::WindowsRecorder windows;
    // The view's callback adds one here and closes nothing, which lets a test press Done twice and
    // expect 2.
    int closes = 0;
    WelcomeView view{settings, windows, [this] { ++closes; }};
};

TEST_F(WelcomeViewTest, DoneRecordsOnboardingAndCloses) {
    ASSERT_FALSE(settings.config().hasCompletedOnboarding);
    view.done().click();
    EXPECT_TRUE(settings.config().hasCompletedOnboarding);
    EXPECT_EQ(closes, 1);
    // Stored: settings read back from the same defaults have it.
    RillvaneSettings::Settings again{RillvaneSettings::Settings::defaultsKey, defaults};
    // A second Settings object over the same defaults has no share in the first one's memory, so a
    // true here must have come through the defaults.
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
    // sendEvent delivers to the content itself, whichever widget has the focus, and returns after
    // the press is handled, so the count can be read at once.
    QApplication::sendEvent(&view.content(), &press);
    EXPECT_TRUE(view.done().isDefault());
    EXPECT_EQ(closes, 1);
}

// The rows follow the tray as it goes and comes while the window is open.
TEST_F(WelcomeViewTest, TheRowsFollowTheTray) {
    TrayPresence tray;
    // Set before the view is built, so the first check is of the rows it starts with and not of a
    // change. The tray is declared ahead of the view and so outlives it, as the view is given its
    // address.
    tray.set(false);
    WelcomeView shown{settings, windows, [] {}, &tray};
    const System::Url folder = settings.folder();
    EXPECT_EQ(shown.shownRows()[1].title, WelcomeContent::rows(folder, false)[1].title) << "no tray to begin with";
    tray.set(true);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(shown.shownRows()[i].title, WelcomeContent::rows(folder)[i].title);
        EXPECT_EQ(shown.shownRows()[i].detail, WelcomeContent::rows(folder)[i].detail);
    }
    tray.set(false);
    EXPECT_EQ(shown.shownRows()[1].detail, WelcomeContent::rows(folder, false)[1].detail);
    EXPECT_EQ(shown.shownRows()[0].detail, WelcomeContent::rows(folder, false)[0].detail);
}

// Every text of the window keeps 4.5:1 against what it is drawn on, on a light and on a dark palette, with a tray
// and without.
TEST_F(WelcomeViewTest, EveryTextReadsOnALightAndADarkPalette) {
    // The palette belongs to the whole application, so it is put back at the end for the tests
    // that follow. A faint text adds a failure without leaving the test, so that last line is
    // still reached.
    const QPalette before = QApplication::palette();
    for (const TextContrast::Palette& given : TextContrast::palettes()) {
        QApplication::setPalette(given.palette);
        for (const bool inTray : {true, false}) {
            SCOPED_TRACE(given.name + (inTray ? " with a tray" : " without a tray"));
            TrayPresence tray;
            tray.set(inTray);
            WelcomeView shown{settings, windows, [] {}, &tray};
            shown.resize(600, 700);
            shown.show();
            // Pending layout and show events run first, so the picture is of a view already laid
            // out at its new size.
            QApplication::processEvents();
            for (const TextContrast::Faint& faint :
                 TextContrast::faintTexts(shown.content(), shown.content().grab().toImage())) {
                ADD_FAILURE() << faint.text << " at " << faint.contrast << ":1";
            }
        }
    }
    QApplication::setPalette(before);
}

TEST_F(WelcomeViewTest, TheFolderRowFollowsTheSettings) {
    const std::string downloads = RillvaneSettings::Folders::downloads().filename().string();
    EXPECT_EQ(view.folderTitle().text().toStdString(), "Saves to " + downloads);
    RillvaneEngine::Config config = settings.config();
    // The row names the last part of the path, so "~/Films" gives "Saves to Films". No event loop
    // runs between setConfig and the check: the view has to follow the change before setConfig
    // returns.
    config.folder = "~/Films";
    settings.setConfig(config);
    EXPECT_EQ(view.folderTitle().text().toStdString(), "Saves to Films");
}

TEST_F(WelcomeViewTest, RowButtonsOpenWindowsAndLeaveThisOneOpen) {
    view.rowButton(Button::showDownloads).click();
    view.rowButton(Button::filesSettings).click();
    EXPECT_EQ(windows.opened, (std::vector<std::string>{"downloads", "settings files"}));
    EXPECT_EQ(closes, 0);
    // Opening another window from a row doesn't count as finishing the welcome; that is left to
    // Done.
    EXPECT_FALSE(settings.config().hasCompletedOnboarding);
}

TEST_F(WelcomeViewTest, TheContentFitsSixHundredPointsWithNothingCut) {
    // heightForWidth is -1 for a widget whose height doesn't depend on its width, which is no
    // height to resize to, so the size hint's height is used then.
    view.resize(600, view.content().heightForWidth(600) > 0 ? view.content().heightForWidth(600)
                                                            : view.content().sizeHint().height());
    view.show();
    QApplication::processEvents();
    for (QLabel* label : view.content().findChildren<QLabel*>()) {
        if (label->wordWrap()) {
            // The height needed is asked for at the width the label really got, since a narrower
            // label wraps onto more lines. A label lower than that would have its text cut.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
    }
}

} // namespace
} // namespace RillvaneUI
