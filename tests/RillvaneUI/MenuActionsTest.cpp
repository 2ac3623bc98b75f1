// The one list of menu actions: each action found by its id, the menus that offer the same action giving it the
// same title and key, the rows an action applies to, and the windows the window actions open.

#include "RillvaneUI/MenuActions.h"

#include "RillvaneShell/WindowsRecorder.h"
#include "RillvaneUI/Downloads/RowsTesting.h"
#include "RillvaneUI/MainMenu/MainMenu.h"
#include "RillvaneUI/StatusMenu/StatusMenuItems.h"

#include <QKeySequence>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace RillvaneUI {
namespace {

using RowsTesting::DownloadState;
using RowsTesting::Wait;

// Every action a menu offers (not the lines that only tell, nor separators).
const std::vector<MenuAction> actions = {
    MenuAction::newDownload,
    MenuAction::showDownloads,
    MenuAction::close,
    MenuAction::quit,
    MenuAction::undo,
    MenuAction::redo,
    MenuAction::cut,
    MenuAction::copy,
    MenuAction::paste,
    MenuAction::selectAll,
    MenuAction::removeFromList,
    MenuAction::minimize,
    MenuAction::settings,
    MenuAction::about,
    MenuAction::whatsNew,
    MenuAction::welcome,
    MenuAction::checkForUpdates,
    MenuAction::pauseAll,
    MenuAction::resumeAll,
    MenuAction::downloadAnyway,
    MenuAction::pause,
    MenuAction::resume,
    MenuAction::tryAgain,
    MenuAction::downloadNext,
    MenuAction::prioritize,
    MenuAction::open,
    MenuAction::showInFolder,
    MenuAction::copyLink,
    MenuAction::openLink,
    MenuAction::updateLink,
    MenuAction::moveToTrash,
};

// Guards against an action that has no definition of its own: the one found has to carry the id
// that was asked for, not merely exist.
TEST(MenuActionsTest, EveryActionIsFoundByItsIdWithATitle) {
    for (const MenuAction action : actions) {
        // Failures up to the title check print the action's number, because the title itself may
        // be what is missing.
        const MenuActions::Definition& found = MenuActions::find(action);
        EXPECT_EQ(found.id, action) << static_cast<int>(action);
        EXPECT_FALSE(found.title.empty()) << static_cast<int>(action);
        // An access key of 0 means none. Any other has to occur in the title in the same case, or
        // there would be no letter to underline.
        if (found.accessKey != 0) {
            EXPECT_NE(found.title.find(found.accessKey), std::string_view::npos) << found.title;
        }
    }
}

// Goes through the tray menu's items and looks each up among the main menu's by action. Only
// actions that both menus offer are compared.
TEST(MenuActionsTest, TheTrayMenuAndTheMainMenuGiveAnActionTheSameTitleAndKey) {
    // Keyed by action, so it keeps one item for each. Items without an action, such as separators,
    // have nothing to be looked up by and are left out.
    std::map<MenuAction, MainMenu::Item> inMainMenu;
    for (const MainMenu::Menu& menu : MainMenu::menus()) {
        for (const MainMenu::Item& item : menu.items) {
            if (item.action) {
                inMainMenu[*item.action] = item;
            }
        }
    }
    StatusMenuItems::Facts facts;
    facts.updatesConfigured = true;
    // Counted so that the test can't pass by comparing nothing: if the two menus stopped sharing
    // actions, the loop would skip every item without a failure.
    int shared = 0;
    for (const StatusMenuItems::Item& item : StatusMenuItems::items(facts)) {
        const auto also = inMainMenu.find(item.action);
        // A separator is skipped whatever its action field holds, even if that happens to match an
        // action of the main menu.
        if (item.separator || also == inMainMenu.end()) {
            continue;
        }
        ++shared;
        // Names the item in the messages of both expectations below.
        SCOPED_TRACE(item.title);
        EXPECT_EQ(item.title, also->second.title);
        if (item.key) {
            // The tray menu holds only a character, and Ctrl is understood. An 'n' becomes
            // "Ctrl+N" before the comparison, while a comma has no upper case and gives "Ctrl+,".
            EXPECT_EQ(QKeySequence(QStringLiteral("Ctrl+") + QChar(*item.key).toUpper()), also->second.key);
        }
    }
    // New Download, Show Downloads, Settings, About and Quit.
    EXPECT_EQ(shared, 5);
}

// Each case puts one action to one row and says whether the action may be offered for it.
TEST(MenuActionsTest, AnActionAppliesToTheRowsItsRuleAllows) {
    struct Case {
        MenuAction action;
        DownloadRow row;
        bool fits;
    };
    // Most rules show here from both sides. Resume takes a paused or a failed row but not one that
    // is downloading. Download Next takes a queued row at 3 but not at 1, and a true third
    // argument refuses it even at 3. Open needs a finished row that has its file: the finished
    // state alone isn't enough.
    const std::vector<Case> cases = {
        {MenuAction::pause, RowsTesting::row(1, DownloadState::downloading()), true},
        {MenuAction::pause, RowsTesting::finishedWithFile(1), false},
        {MenuAction::resume, RowsTesting::row(1, DownloadState::paused()), true},
        {MenuAction::resume, RowsTesting::row(1, DownloadState::failed("It broke.")), true},
        {MenuAction::resume, RowsTesting::row(1, DownloadState::downloading()), false},
        {MenuAction::downloadAnyway, RowsTesting::row(1, DownloadState::waiting(Wait::limitedNetwork)), true},
        {MenuAction::downloadAnyway, RowsTesting::row(1, DownloadState::paused()), false},
        {MenuAction::downloadNext, RowsTesting::queuedAt(1, 3), true},
        {MenuAction::downloadNext, RowsTesting::queuedAt(1, 1), false},
        {MenuAction::downloadNext, RowsTesting::queuedAt(1, 3, true), false},
        {MenuAction::prioritize, RowsTesting::row(1, DownloadState::waiting(Wait::linkExpired)), false},
        {MenuAction::open, RowsTesting::finishedWithFile(1), true},
        {MenuAction::open, RowsTesting::row(1, DownloadState::finished()), false},
        {MenuAction::moveToTrash, RowsTesting::finishedWithFile(1), true},
        {MenuAction::updateLink, RowsTesting::finishedWithFile(1), false},
        {MenuAction::updateLink, RowsTesting::row(1, DownloadState::waiting(Wait::linkExpired)), true},
        // No rule: every row.
        {MenuAction::showInFolder, RowsTesting::row(1, DownloadState::verifying()), true},
        {MenuAction::copyLink, RowsTesting::finishedWithFile(1), true},
    };
    for (const Case& each : cases) {
        // The message gives the action's title and the number of the row's state, since the table
        // has no names for its cases.
        EXPECT_EQ(MenuActions::fits(each.action, each.row), each.fits)
            << MenuActions::find(each.action).title << " on case " << static_cast<int>(each.row.state.which());
    }
}

// The answer of openWindow() has to agree with the definition: true exactly when the action's
// definition has a window.
TEST(MenuActionsTest, TheWindowActionsOpenTheirWindowsAndNoOtherDoes) {
    WindowsTesting::WindowsRecorder windows;
    // Actions without a window are passed in as well. They must return false and leave nothing in
    // the recorder, or the list below would grow.
    for (const MenuAction action : actions) {
        const bool opened = MenuActions::openWindow(action, windows);
        EXPECT_EQ(opened, MenuActions::find(action).window != nullptr) << MenuActions::find(action).title;
    }
    // The recorder keeps the order of calls, so this follows the order of the actions list above,
    // and reordering that list means reordering this one. What's New is absent because
    // openWindow() opens nothing for it.
    EXPECT_EQ(windows.opened,
              (std::vector<std::string>{"add", "downloads", "settings general", "settings about", "welcome"}));
}

} // namespace
} // namespace RillvaneUI
