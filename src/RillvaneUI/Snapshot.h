#pragma once

#include "RillvaneEngine/DownloadViews.h"

#include <QIcon>
#include <QImage>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QToolBar;
class QWidget;

// What the running application shows, for the command line: every titled window (and the tray icon) drawn
// into PNG files, and a JSON description of the windows, the menu's items, the engine's counts and the
// notifications shown. Reads the windows and the engine on the main thread and changes nothing but the files.
namespace RillvaneUI::Snapshot {

// One window as the state lists it.
struct Window {
    std::string title;
    std::int64_t number = 0;
    bool key = false; // the active window
    std::optional<std::vector<std::string>> toolbar;
    std::optional<std::string> notice; // the text of its notice, while one shows
    friend bool operator==(const Window&, const Window&) = default;
};

struct Notifications {
    std::string permission = "not asked yet"; // "allowed", "denied" or "not asked yet"
    std::vector<std::string> delivered;       // "title: body" of each notification still shown, oldest first
};

// The tray icon, once the application has one.
struct TrayIcon {
    std::function<std::vector<std::string>()> report; // the menu's item titles as it would open now, "---" between
    std::function<std::optional<QRect>()> frame;      // the icon's place on screen, when known
    QIcon icon;
    QSize iconSize;               // in points
    std::function<bool()> inTray; // whether a system tray shows the icon
};

struct State {
    bool regular = false; // the activation policy
    std::int64_t active = 0;
    std::int64_t downloads = 0;
    std::vector<std::string> menu;
    std::optional<QRect> trayIcon;
    bool tray = false; // whether the desktop has a system tray showing the icon
    Notifications notifications;
    bool online = true;
    std::vector<Window> windows;
};

// What the state and the snapshots read.
struct Sources {
    RillvaneEngine::DownloadViews downloads;
    std::function<Notifications()> notifications;
    // Absent until the application has a tray icon.
    std::function<const TrayIcon*()> trayIcon;
    // Whether the application holds the regular activation policy; accessory when absent.
    std::function<bool()> regular;
};

// The application's visible titled windows, in the order they were made, with their numbers, toolbars and notices (a
// label named "Notice" that shows).
std::vector<Window> windows();
// A toolbar's visible items, each by its text, else its tool tip, else its object name, else "?".
std::vector<std::string> toolbarItems(const QToolBar& toolbar);

// Everything the state command reports, read now.
State state(const Sources& sources);
// The state object as JSON text, pretty-printed with its keys sorted; text that is not UTF-8 is replaced.
std::string json(const State& state);

// The file name of a window of this title without ".png": lower case, spaces (and slashes, which would leave the
// folder) as "-".
std::string fileName(const std::string& title);
// Where snapshots go when the command names no folder: $XDG_CACHE_HOME/Rillvane/snapshots.
std::filesystem::path defaultFolder();
// The tray icon drawn four times its size, black in a light grey cell beside white in a dark grey one, each
// cell (w + 12) × 4 by (h + 8) × 4 for an icon of w × h points.
QImage iconCells(const QIcon& icon, QSize points);

// The names of the files `write` would write now, in its order.
std::vector<std::string> fileNames(const std::string& prefix, const TrayIcon* trayIcon);
// Makes the folder and draws each window of `windows()` into prefix + name + ".png" (a name this call has already
// used gets "-" and the window's number), then the tray icon into prefix + "menu-bar-icon.png". Returns the
// files written, in that order; a folder that can't be made or written gives none, and nothing fails.
std::vector<std::filesystem::path> write(const std::filesystem::path& folder, const std::string& prefix,
                                         const TrayIcon* trayIcon);

} // namespace RillvaneUI::Snapshot
