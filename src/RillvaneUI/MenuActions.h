#pragma once

#include "RillvaneShell/DownloadActions.h"
#include "RillvaneUI/Downloads/DownloadsModel.h"

#include <QKeyCombination>
#include <cstdint>
#include <string>
#include <string_view>

namespace RillvaneShell {
class Windows;
}

namespace RillvaneUI {

// Every action the application's menus offer (the main menu, the tray icon's menu and the Downloads list's context
// menu), defined once in one list: its title with its access key, its key, when it applies to a row and what does
// it. Each menu keeps its own items and their order and draws them from here.
enum class MenuAction {
    none,      // a line that does nothing, such as the tray menu's header
    separator, // a line between groups
    newDownload,
    showDownloads,
    showDownload, // one download, in the Downloads window
    close,
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    selectAll,
    removeFromList,
    minimize,
    settings,
    about,
    whatsNew,
    welcome,
    checkForUpdates,
    pauseAll,
    resumeAll,
    downloadAnyway, // every download held back by a limited network
    pause,
    resume,   // titled "Try Again", "Download Anyway" or "Resume" by the rows it resumes
    tryAgain, // a failed download resumed
    downloadNext,
    prioritize,
    open,
    showInFolder,
    copyLink,
    openLink,
    updateLink,
    moveToTrash,
};

namespace MenuActions {

struct Definition {
    MenuAction id = MenuAction::none;
    std::string_view title;
    char accessKey = 0;         // the letter of the title that Alt or the open menu takes; 0: none
    QKeyCombination shortcut{}; // Qt::Key_unknown: none
    // Whether the action applies to a row of the Downloads list; null: to any.
    bool (*fits)(const DownloadRow& row) = nullptr;
    // What does it, where that is one call; the menus do the rest themselves.
    void (*window)(RillvaneShell::Windows& windows) = nullptr; // opens a window
    const char* slot = nullptr;                                // the focused widget's slot of that name
    RillvaneShell::DownloadActions::Reply (RillvaneShell::DownloadActions::*each)(std::int64_t) =
        nullptr; // once per download, in order
    RillvaneShell::DownloadActions::Reply (RillvaneShell::DownloadActions::*all)() = nullptr; // once for the whole list
};

// The action's definition; `none` and `separator` have an empty one.
const Definition& find(MenuAction id);
// The definition of the action of that title (the resume item takes the title of the resume it is); none: the
// empty one.
const Definition& byTitle(std::string_view title);

// The title as Qt shows it, "&" before the first `accessKey` in it (none: 0) and every "&" of its own doubled.
std::string labelled(std::string_view title, char accessKey);

// Opens the action's window when it opens one; returns whether it did.
bool openWindow(MenuAction id, RillvaneShell::Windows& windows);

// Whether the action applies to this row; true for actions that don't look at rows.
bool fits(MenuAction id, const DownloadRow& row);

} // namespace MenuActions
} // namespace RillvaneUI
