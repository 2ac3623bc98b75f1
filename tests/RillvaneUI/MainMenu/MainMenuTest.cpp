/*
 * Checks the main menu first as plain data, the menus and items that MainMenu::menus() returns,
 * and then as Qt actions that install() puts on a menu bar or attach() on a plain window. The data
 * tests walk the returned structs. The others find an action by the title it shows, trigger it or
 * press its key, and read the effect from a WindowsRecorder, a counter or the widget itself. Edit
 * commands go by the focus widget, so the tests that trigger them first show and activate the
 * window, set the focus and run the event loop.
 */
#include "RillvaneUI/MainMenu/MainMenu.h"

#include "RillvaneShell/WindowsRecorder.h"
#include "RillvaneUI/Downloads/DownloadsList.h"
#include "RillvaneUI/WindowNumbers.h"
#include "support/WidgetApplication.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStringListModel>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <set>

namespace RillvaneUI {
namespace {

// A view that pastes for the widgets inside it, as the Downloads window does for its list.
class PastingView final : public QWidget {
    Q_OBJECT

public:
    // Q_INVOKABLE puts paste() in the meta-object, so code that holds only a QWidget can find and
    // call it by name. Without it the menu would have no way to tell that this view pastes.
    Q_INVOKABLE void paste() { ++pastes; }
    int pastes = 0;
};

using MainMenu::Action;

// A title as the menu shows it, without the "&" that marks its access key.
QString plain(const QAction& action) {
    // Every "&" goes, so a literal one, doubled in the action's text, is lost too. A tab and the
    // key hint after it stay, and callers must include them in the title they look up.
    return QString(action.text()).remove(QLatin1Char('&'));
}

TEST(MainMenuTest, MenusItemsAndKeys) {
    // One line of the menu bar laid out flat. A separator has an empty title, no action and an
    // empty key.
    struct Row {
        std::string menu;
        std::string title;
        std::optional<Action> action;
        QKeySequence key;
    };
    // The rows stand in display order and are compared by index, so an item that changes places or
    // menus fails here as surely as one renamed. Separators count as rows.
    const std::vector<Row> table{
        {"File", "New Download…", Action::newDownload, QKeySequence("Ctrl+N")},
        {"File", "", std::nullopt, {}},
        {"File", "Close", Action::close, QKeySequence("Ctrl+W")},
        {"File", "Quit Rillvane", Action::quit, QKeySequence("Ctrl+Q")},
        {"Edit", "Undo", Action::undo, QKeySequence("Ctrl+Z")},
        {"Edit", "Redo", Action::redo, QKeySequence("Ctrl+Shift+Z")},
        {"Edit", "", std::nullopt, {}},
        {"Edit", "Cut", Action::cut, QKeySequence("Ctrl+X")},
        {"Edit", "Copy", Action::copy, QKeySequence("Ctrl+C")},
        {"Edit", "Paste", Action::paste, QKeySequence("Ctrl+V")},
        {"Edit", "Select All", Action::selectAll, QKeySequence("Ctrl+A")},
        {"Edit", "", std::nullopt, {}},
        {"Edit", "Remove from List", Action::removeFromList, {}},
        {"View", "Show Downloads", Action::showDownloads, QKeySequence("Ctrl+J")},
        {"View", "Minimize", Action::minimize, QKeySequence("Ctrl+M")},
        {"Settings", "Settings…", Action::settings, QKeySequence("Ctrl+,")},
        {"Help", "What's New", Action::whatsNew, {}},
        {"Help", "", std::nullopt, {}},
        {"Help", "About Rillvane", Action::about, {}},
    };
    std::vector<Row> got;
    for (const auto& menu : MainMenu::menus()) {
        for (const auto& item : menu.items) {
            got.push_back({menu.title, item.title, item.action, item.key});
        }
    }
    // An ASSERT, because the loop below indexes got by the table's size and would run past its end
    // if the menus held fewer items.
    ASSERT_EQ(got.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(got[i].menu, table[i].menu) << i;
        EXPECT_EQ(got[i].title, table[i].title) << i;
        EXPECT_EQ(got[i].action, table[i].action) << i;
        EXPECT_EQ(got[i].key, table[i].key) << table[i].title;
    }
}

// No key of the menu is one the desktops keep for themselves (lock, terminal, log out, switch windows), none is
// taken twice, and there is no Hide or Zoom, which desktops on Linux leave to the window manager.
TEST(MainMenuTest, KeysLeaveTheDesktopsOwnAlone) {
    // Compared as key sequences, not as text, so the spelling of a key in the menu's own table
    // doesn't matter.
    const std::vector<QKeySequence> desktops{QKeySequence("Ctrl+Alt+L"),   QKeySequence("Ctrl+Alt+T"),
                                             QKeySequence("Ctrl+Alt+Del"), QKeySequence("Alt+Tab"),
                                             QKeySequence("Alt+F4"),       QKeySequence("Ctrl+H")};
    std::vector<QKeySequence> keys;
    for (const auto& menu : MainMenu::menus()) {
        for (const auto& item : menu.items) {
            EXPECT_NE(item.title, "Hide Rillvane");
            EXPECT_NE(item.title, "Zoom");
            // Separators and items without a key all hold the same empty sequence and would
            // otherwise be reported as taking one key twice.
            if (item.key.isEmpty()) {
                continue;
            }
            EXPECT_EQ(std::count(desktops.begin(), desktops.end(), item.key), 0) << item.title;
            EXPECT_EQ(std::count(keys.begin(), keys.end(), item.key), 0) << item.title;
            // Added only after both counts, so that an item is never compared with itself.
            keys.push_back(item.key);
        }
    }
}

// Every menu and item has an access key, a letter of its title, none taken twice among its neighbours, so that
// Alt+F opens File and a letter then chooses its item.
TEST(MainMenuTest, EveryTitleCarriesAnAccessKey) {
    // Generic because menus and items are different types that both have a title and an accessKey.
    // Each call starts with an empty set: two menus may use the same letter for their items, but
    // two items of one menu may not.
    const auto letters = [](const auto& entries, const char* where) {
        std::set<char> taken;
        for (const auto& entry : entries) {
            if (entry.title.empty()) {
                continue;
            }
            // Inside a lambda an ASSERT leaves only the lambda, so a missing key ends the check of
            // this one menu while the others are still checked.
            ASSERT_NE(entry.accessKey, 0) << entry.title;
            // The search minds case, so the key has to be written as the title has it: 'F' for
            // "File", but 't' for "Cut".
            EXPECT_NE(entry.title.find(entry.accessKey), std::string::npos) << entry.title;
            // Access keys work without regard to case, so 'T' and 't' would collide. They are
            // lowered before the insert, whose second value is false when the letter is already
            // there.
            EXPECT_TRUE(taken.insert(static_cast<char>(std::tolower(entry.accessKey))).second)
                << entry.title << " in " << where;
        }
    };
    const std::vector<MainMenu::Menu> menus = MainMenu::menus();
    letters(menus, "the menu bar");
    for (const MainMenu::Menu& menu : menus) {
        letters(menu.items, menu.title.c_str());
    }
    // The "&" goes before the letter given. A literal "&" in the title is doubled so that Qt shows
    // it instead of taking it as a mark, and a key of 0 leaves the title unmarked.
    EXPECT_EQ(MainMenu::labelled("File", 'F'), "&File");
    EXPECT_EQ(MainMenu::labelled("Cut", 't'), "Cu&t");
    EXPECT_EQ(MainMenu::labelled("Salt & Pepper", 'P'), "Salt && &Pepper");
    EXPECT_EQ(MainMenu::labelled("Zoom", 0), "Zoom");
}

// A main window with one line edit as its content and the menu installed in its bar. The window
// isn't shown, so a test that needs focus or a visible window has to show it first.
class InstalledMenuTest : public testing::Test {
protected:
    // The window takes ownership of the line edit here. The callback holds this, which is sound
    // because the window and its menu actions are members and go with the fixture.
    InstalledMenuTest() {
        window.setCentralWidget(edit);
        MainMenu::install(*window.menuBar(), MainMenu::Targets{windows, [this] { ++whatsNewShown; }});
    }

    // Looks for a whole title without its "&" marks. A miss records a failure but doesn't stop the
    // test: the caller gets nullptr.
    QMenu* menu(const char* title) {
        for (QAction* menu : window.menuBar()->actions()) {
            if (plain(*menu) == QString::fromUtf8(title)) {
                return menu->menu();
            }
        }
        ADD_FAILURE() << title;
        return nullptr;
    }

    // The Window menu's entries as it opens now: titles, "---" for separators, "*" before the checked one.
    std::vector<std::string> windowMenu() {
        // The window entries are filled in when the menu is about to show, so emitting that signal
        // refreshes them without opening a popup, which would need a pointer or keys to close.
        QMenu* shown = menu("View");
        emit shown->aboutToShow();
        std::vector<std::string> entries;
        for (QAction* item : shown->actions()) {
            entries.push_back(item->isSeparator() ? "---"
                                                  : (item->isChecked() ? "*" : "") + plain(*item).toStdString());
        }
        return entries;
    }

    // Looks through the menus in bar order and returns the first item with this title. Window
    // entries can be found as well, but only those made the last time the View menu was about to
    // show.
    QAction* action(const char* title) {
        for (QAction* menu : window.menuBar()->actions()) {
            for (QAction* item : menu->menu()->actions()) {
                if (plain(*item) == QString::fromUtf8(title)) {
                    return item;
                }
            }
        }
        ADD_FAILURE() << title;
        return nullptr;
    }

    // Has to stay the first member: members are built in this order, and Qt allows no widget
    // before its application exists.
    QApplication& application = TestSupport::widgetApplication();
    WindowsTesting::WindowsRecorder windows;
    int whatsNewShown = 0;
    QMainWindow window;
    // Has no parent until the constructor hands it to the window, which deletes it from then on.
    QLineEdit* edit = new QLineEdit;
};

TEST_F(InstalledMenuTest, TheApplicationsCommandsOpenTheirWindows) {
    std::vector<std::string> menus;
    for (QAction* menu : window.menuBar()->actions()) {
        menus.push_back(plain(*menu).toStdString());
    }
    EXPECT_EQ(menus, (std::vector<std::string>{"File", "Edit", "View", "Settings", "Help"}));
    // "What's New" goes to the callback and not to the windows, so five triggers leave four
    // entries in the recorder, in the order they were triggered.
    for (const char* title : {"Settings…", "About Rillvane", "New Download…", "Show Downloads", "What's New"}) {
        action(title)->trigger();
    }
    EXPECT_EQ(windows.opened, (std::vector<std::string>{"settings general", "settings about", "add", "downloads"}));
    EXPECT_EQ(whatsNewShown, 1);
}

TEST_F(InstalledMenuTest, TheWindowMenuListsTheOpenWindowsAndBringsOneForward) {
    // The fixture's window exists but isn't shown, so it isn't listed, and with no window to list
    // there is no separator either.
    EXPECT_EQ(windowMenu(), (std::vector<std::string>{"Show Downloads", "Minimize"})) << "no window open";
    window.setWindowTitle("Downloads");
    window.show();
    // Numbered before the settings window, so that it comes first in the list.
    WindowNumbers::of(window);
    QWidget settings;
    settings.setWindowTitle("Rillvane Settings");
    settings.show();
    // This window is shown but has no title, and the next has a title but isn't shown. Neither may
    // appear in the list.
    QWidget untitled;
    untitled.show();
    QWidget hidden;
    hidden.setWindowTitle("Welcome to Rillvane");
    QApplication::processEvents();
    // The active window is the one the menu checks, which gives "*Downloads" below.
    QApplication::setActiveWindow(&window);
    EXPECT_EQ(windowMenu(),
              (std::vector<std::string>{"Show Downloads", "Minimize", "---", "*Downloads", "Rillvane Settings"}));

    // Opened again, the list is made afresh: a window gone since is gone from it.
    settings.showMinimized();
    QApplication::processEvents();
    window.hide();
    const std::vector<std::string> again = windowMenu();
    // A minimized window stays in the list and a hidden one leaves it. No entry is checked, since
    // the window that was active is hidden.
    EXPECT_EQ(again, (std::vector<std::string>{"Show Downloads", "Minimize", "---", "Rillvane Settings"}));
    // The entry found here was made by the windowMenu() call just above. Choosing it has to
    // restore a minimized window, not merely activate it.
    action("Rillvane Settings")->trigger();
    EXPECT_FALSE(settings.isMinimized());
    EXPECT_TRUE(settings.isVisible());
}

// The open windows' entries take letters of their titles that the menu's items leave, so a letter reaches each.
TEST_F(InstalledMenuTest, TheWindowEntriesCarryAccessKeysOfTheirOwn) {
    window.setWindowTitle("Downloads");
    window.show();
    WindowNumbers::of(window);
    QWidget settings;
    settings.setWindowTitle("Rillvane Settings");
    settings.show();
    QWidget adding;
    adding.setWindowTitle("New Download & More");
    adding.show();
    // Numbered in the order they were made, as the window opener numbers its own: the menu lists them so.
    WindowNumbers::of(settings);
    WindowNumbers::of(adding);
    QApplication::processEvents();
    QMenu* shown = menu("View");
    emit shown->aboutToShow();
    std::vector<std::string> texts;
    for (QAction* item : shown->actions()) {
        if (!item->isSeparator()) {
            texts.push_back(item->text().toStdString());
        }
    }
    // "Downloads" can't have D, which Show Downloads holds, and falls back to its next letter, o.
    // R and N are free, so the other two windows take their first letters. The "&" in the last
    // title is doubled to show as itself.
    EXPECT_EQ(texts, (std::vector<std::string>{"Show &Downloads", "&Minimize", "D&ownloads", "&Rillvane Settings",
                                               "&New Download && More"}));
}

// Remove from List shows the list's Delete key beside its title and takes no key itself: Delete stays with the
// focused field.
TEST_F(InstalledMenuTest, RemoveFromListShowsTheDeleteKeyItLeavesToTheList) {
    // The tab and the hint belong to the action's text. Qt's menus draw what follows a tab in the
    // column for keys, so the key shows without being a shortcut.
    QAction* remove = action("Remove from List\tDelete");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text(), "Re&move from List\tDelete");
    EXPECT_TRUE(remove->shortcut().isEmpty());
    edit->setText("abc");
    window.show();
    edit->setFocus();
    // setText() leaves the cursor at the end, where Delete has nothing to remove. From the front
    // it takes the "a".
    edit->setCursorPosition(0);
    QTest::keyClick(edit, Qt::Key_Delete);
    EXPECT_EQ(edit->text(), "bc");
}

TEST_F(InstalledMenuTest, AnEditCommandTheFocusedWidgetLacksGoesToTheNearestWidgetAroundIt) {
    auto* view = new PastingView;
    auto* list = new QListView(view);
    auto* model = new QStringListModel(QStringList{"a", "b"}, list);
    list->setModel(model);
    // A list view's default is single selection, in which selectAll() selects nothing.
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // This replaces the fixture's line edit, which the window then disposes of, so edit must not
    // be used in the rest of this test.
    window.setCentralWidget(view);
    window.show();
    QApplication::setActiveWindow(&window);
    list->setFocus();
    QApplication::processEvents();
    // The commands below start from the focus widget, so without the focus in the list their
    // results would say nothing about it.
    ASSERT_EQ(QApplication::focusWidget(), list);
    // The list has no paste(), so the command climbs to its parent, the view, and is answered
    // there.
    action("Paste")->trigger();
    EXPECT_EQ(view->pastes, 1) << "the list has no paste of its own";
    action("Select All")->trigger();
    EXPECT_EQ(list->selectionModel()->selectedIndexes().size(), 2) << "the list's own select all";
    EXPECT_EQ(view->pastes, 1);
}

// Here the window is a plain QWidget with a layout of its own, so the bar has to go into the
// layout's menu bar place instead of a QMainWindow's.
TEST(AttachedMenuTest, AWindowGetsTheMenusAboveItsContentAndTheirKeys) {
    QApplication& application = TestSupport::widgetApplication();
    (void)application;
    WindowsTesting::WindowsRecorder windows;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* list = new DownloadsList;
    column->addWidget(list);
    int pastes = 0;
    QObject::connect(list, &DownloadsList::pasteRequested, [&pastes] { ++pastes; });
    // The empty callback for What's New is enough, since this test doesn't choose that item.
    QMenuBar& bar = MainMenu::attach(window, MainMenu::Targets{windows, {}});
    EXPECT_EQ(bar.parentWidget(), &window);
    EXPECT_EQ(column->menuBar(), &bar) << "above the content, outside its margins";
    // A native bar could be handed to the desktop and shown outside the window.
    EXPECT_FALSE(bar.isNativeMenuBar());
    std::vector<std::string> menus;
    for (QAction* menu : bar.actions()) {
        menus.push_back(plain(*menu).toStdString());
    }
    EXPECT_EQ(menus, (std::vector<std::string>{"File", "Edit", "View", "Settings", "Help"}));

    // The keys work anywhere in the window; Ctrl+V, now the Edit menu's, still pastes in the Downloads list.
    window.show();
    QApplication::setActiveWindow(&window);
    // The keys below are sent to the list, a child that knows nothing of the menu, so they reach
    // the actions only as shortcuts of the whole window.
    list->setFocus();
    QApplication::processEvents();
    QTest::keyClick(list, Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_J, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_Comma, Qt::ControlModifier);
    // One paste exactly: a count of 2 would mean that the menu and the list had both answered the
    // key.
    QTest::keyClick(list, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(windows.opened, (std::vector<std::string>{"add", "downloads", "settings general"}));
    EXPECT_EQ(pastes, 1);
}

TEST_F(InstalledMenuTest, EditCommandsReachTheFocusedField) {
    window.show();
    QApplication::setActiveWindow(&window);
    edit->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), edit);
    edit->setText("https://example.com/a.zip");
    action("Select All")->trigger();
    EXPECT_EQ(edit->selectedText(), edit->text());
    // Relies on the selection made by Select All, and leaves the text on the clipboard for Paste
    // to bring back.
    action("Cut")->trigger();
    EXPECT_TRUE(edit->text().isEmpty());
    action("Paste")->trigger();
    EXPECT_EQ(edit->text().toStdString(), "https://example.com/a.zip");
    // Undo takes back the latest step, the paste, so the field is empty again as it was after the
    // cut. Redo then repeats the paste.
    action("Undo")->trigger();
    EXPECT_TRUE(edit->text().isEmpty());
    action("Redo")->trigger();
    EXPECT_EQ(edit->text().toStdString(), "https://example.com/a.zip");

    action("Close")->trigger();
    EXPECT_FALSE(window.isVisible());
}

} // namespace
} // namespace RillvaneUI

#include "MainMenuTest.moc"
