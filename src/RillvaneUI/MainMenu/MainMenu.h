#pragma once

#include "RillvaneShell/Windows.h"
#include "RillvaneUI/MenuActions.h"

#include <QKeySequence>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QMenu;
class QMenuBar;
class QWidget;

// The application's main menu, shown as the menu bar of the Downloads window and laid out as desktop applications
// on Linux lay theirs out: File, Edit, View, Settings and Help. The items are a plain table, so their titles, keys
// and actions are known without a menu; `install` turns them into a menu bar. Main thread only.
namespace RillvaneUI::MainMenu {

// What an item does: one of the application's menu actions. The application's own commands open windows; the rest
// go to the window or the focused widget, as the system would handle them (Remove from List to the Downloads
// window's `removeSelection`).
using Action = MenuAction;

struct Item {
    std::string title; // empty for a separator
    std::optional<Action> action;
    QKeySequence key;
    char accessKey = 0; // the letter of the title that Alt or the open menu takes; 0: none
    // A key shown beside the title that the item does not take: another widget acts on it (the list's Delete).
    std::string shownKey;
};

struct Menu {
    std::string title;
    char accessKey = 0;
    std::vector<Item> items;
};

// The title as Qt shows it, "&" before the first `accessKey` in it (none: 0) and every "&" of its own doubled.
using MenuActions::labelled;

// The menu that also lists the application's open windows.
constexpr std::string_view windowMenu = "View";

// "File", "Edit", "View", "Settings" and "Help", with their items in order.
std::vector<Menu> menus();

// What the menu's commands reach: the window opener, and the latest release's notes (which the opener shows only
// when handed the releases).
struct Targets {
    RillvaneShell::Windows& windows;
    std::function<void()> showWhatsNew;
};

// Does what the item does: the window commands through `targets`, the others on `window` (the window the menu bar
// belongs to) or its focused widget.
void perform(Action action, const Targets& targets, QWidget& window);

// Appends to the Window menu, after a separator, one entry per visible titled window in the order they were made,
// the active one checked; choosing an entry brings its window forward. The entries of an earlier call go first.
void listWindows(QMenu& menu);

// Fills `bar` with the menus; their actions reach `targets` and the bar's window, and the View menu lists the
// open windows each time it opens. What `targets` refers to outlives the bar, which is in its window already.
void install(QMenuBar& bar, const Targets& targets);

// Gives `window` a menu bar of its own with the menus, above the content of its layout (or at its top edge when it
// has no layout), and returns it; the window owns it. What `targets` refers to outlives the window.
QMenuBar& attach(QWidget& window, const Targets& targets);

} // namespace RillvaneUI::MainMenu
