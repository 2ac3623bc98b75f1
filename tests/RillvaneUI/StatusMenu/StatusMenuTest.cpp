// The engine's test doubles first: one of them has a member that Qt's keywords would rename.
#include "RillvaneUI/StatusMenu/StatusMenu.h"

#include "RillvaneShell/DownloadEngine.h"
#include "RillvaneShell/WindowsRecorder.h"
#include "RillvaneUI/Downloads/DownloadsView.h"
#include "RillvaneUI/Downloads/Workspace.h"
#include "RillvaneUI/StatusMenu/TrayPresence.h"
#include "support/ScriptedPanels.h"
#include "support/WidgetApplication.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace RillvaneUI {
namespace {

using namespace DownloadTesting;

// With configured answering false the service has no updater to start, yet it can still be told of
// a waiting version, which is what updateArrives() does.
Marbleth::Updates::Environment unconfigured() {
    Marbleth::Updates::Environment environment;
    environment.configured = [] { return false; };
    environment.activate = [] {};
    return environment;
}

// The item over a real engine whose clock never moves, a recording window opener and an update service without an
// updater, whose waiting version the test sets as a background check would.
class StatusMenuTest : public testing::Test {
protected:
    // The members are built before this body runs, so the engine exists before the application
    // does. The menu needs widgets and therefore waits for the first call of item().
    explicit StatusMenuTest(std::vector<DownloadRecord> saved = {}) : engine(std::move(saved)) {
        TestSupport::widgetApplication();
    }

    // Makes the menu on the first call and returns the same one afterwards. Quitting and notices
    // go to a counter and a list here, so a test can trigger them without ending the run or
    // opening a message.
    StatusMenu& item() {
        if (!made) {
            made = std::make_unique<StatusMenu>(
                StatusMenu::Services{engine.views(), *engine.actions, updates, windows, services, [this] { ++quits; },
                                     [this](const std::string& text) { notices.push_back(text); }, tray});
        }
        return *made;
    }

    // Sets the waiting version directly in the service. The tests call update() on the menu
    // afterwards, so that the icon and tool tip have taken it in before they are checked.
    void updateArrives(const std::string& version) { updates.willHandleUpdate(false, {version}, false); }

    Engine engine;
    Marbleth::Updates updates{unconfigured()};
    WindowsTesting::WindowsRecorder windows;
    // Built from windows, so it has to be declared after it.
    ServiceProvider services{windows};
    int quits = 0;
    std::vector<std::string> notices;
    TrayPresence tray;
    // Declared last and so destroyed first, while the engine, the services and the tray presence
    // handed to it are still alive.
    std::unique_ptr<StatusMenu> made;
};

// Runs the event loop until `done`, for as long as a slow machine may need; whether it got there is the answer.
bool eventsUntil(const std::function<bool()>& done) {
    // The condition is tried before each wait, so a condition that already holds costs no time. A
    // thousand turns of 10 ms allow about ten seconds before the answer is no.
    for (int turn = 0; turn < 1000 && !done(); ++turn) {
        QTest::qWait(10);
    }
    return done();
}

TEST_F(StatusMenuTest, TheItemExistsWithItsIconWithoutATray) {
    StatusMenu& menu = item();
    EXPECT_FALSE(menu.icon().isNull());
    EXPECT_EQ(menu.toolTip().toStdString(), "Rillvane");
    EXPECT_EQ(menu.shown(), (IconState::Key{std::nullopt, false}));
    EXPECT_EQ(menu.item().contextMenu(), &menu.menu());
    // Offscreen there is no tray, so no frame to click, and the presence says so.
    EXPECT_FALSE(menu.iconFrame());
    EXPECT_FALSE(menu.trayShown());
    EXPECT_FALSE(tray.inUse());
    EXPECT_FALSE(menu.snapshotItem().inTray());
}

// Each tray the icon docks in makes its window afresh (a restarted tray, another panel), and a panel may change
// the slot's size: every time, the icon is drawn again, without waiting for the menu to open.
TEST_F(StatusMenuTest, TheIconIsDrawnAgainOnEveryDockAndSizeChange) {
    StatusMenu& menu = item();
    // Imitates the window that Qt makes when the icon docks in a tray, down to its object name.
    // The plain widget at the end of the test has no such name, and its resizing must not draw the
    // icon.
    const auto trayWindow = [] {
        auto window =
            std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
        window->setObjectName(QStringLiteral("QSystemTrayIconSys"));
        window->resize(22, 22);
        return window;
    };
    qint64 drawn = menu.icon().cacheKey();
    const auto redrawn = [&] {
        // A newly drawn icon has another cache key, so a changed key means a redraw. On success
        // the comma expression stores the new key as the one to compare with next. On a timeout
        // the && stops before that, and drawn keeps its old value.
        return eventsUntil([&] { return menu.icon().cacheKey() != drawn; }) && (drawn = menu.icon().cacheKey(), true);
    };
    auto first = trayWindow();
    first->show();
    EXPECT_TRUE(redrawn()) << "docked";
    first->resize(32, 32);
    EXPECT_TRUE(redrawn()) << "a larger slot";
    first.reset();
    auto second = trayWindow();
    second->show();
    EXPECT_TRUE(redrawn()) << "docked again in another tray";
    second->resize(48, 48);
    EXPECT_TRUE(redrawn()) << "the second window is watched as the first was";
    // Other windows' moves draw nothing.
    QWidget other;
    other.show();
    other.resize(300, 200);
    // There is no event to wait for when nothing should happen, so the test gives a late redraw
    // 300 ms to show itself.
    QTest::qWait(300);
    EXPECT_EQ(menu.icon().cacheKey(), drawn);
}

TEST_F(StatusMenuTest, RedrawsOnlyWhenTheKeyChanges) {
    StatusMenu& menu = item();
    const qint64 idle = menu.icon().cacheKey();
    menu.update();
    EXPECT_EQ(menu.icon().cacheKey(), idle) << "the same key draws nothing";

    engine.run({"add", "https://example.com/big.iso"});
    ASSERT_EQ(engine.state(1), Case::starting);
    menu.update();
    // The download is starting and has no known size, which counts as running at 0 and not as
    // idle. Idle has no progress in its key at all.
    EXPECT_EQ(menu.shown(), (IconState::Key{0, false}));
    EXPECT_EQ(menu.toolTip().toStdString(), "Rillvane is downloading, 0 percent");
    EXPECT_NE(menu.icon().cacheKey(), idle);

    updateArrives("2.1");
    menu.update();
    EXPECT_EQ(menu.shown(), (IconState::Key{0, true}));
    EXPECT_EQ(menu.toolTip().toStdString(), "Rillvane is downloading, 0 percent. Version 2.1 is available");

    const qint64 dotted = menu.icon().cacheKey();
    // The key records that a version waits, not which one. Going from 2.1 to 2.2 leaves the key
    // equal, so update() stops before the icon and the tool tip, and the tip goes on naming 2.1.
    updateArrives("2.2");
    menu.update();
    EXPECT_EQ(menu.icon().cacheKey(), dotted) << "another version while the dot shows changes nothing";
    EXPECT_EQ(menu.toolTip().toStdString(), "Rillvane is downloading, 0 percent. Version 2.1 is available");
}

TEST_F(StatusMenuTest, ReportListsAFreshMenuAndLeavesTheItemsOwnAlone) {
    StatusMenu& menu = item();
    menu.fill(menu.menu());
    const auto before = menu.menu().actions();
    // The ten are the idle line, a separator, the two download commands, a separator, Settings,
    // Welcome and About, a separator, and Quit. Nothing can be paused or resumed, and without an
    // updater there is no line for checking.
    ASSERT_EQ(before.size(), 10);
    EXPECT_EQ(before[0]->text().toStdString(), "Nothing downloading");

    engine.run({"add", "https://example.com/big.iso"});
    const std::vector<std::string> report = menu.report();
    EXPECT_EQ(report[0], "Downloading 1 file");
    EXPECT_EQ(report[1], "big.iso");
    EXPECT_EQ(report[2], "---");
    // The actions are compared as pointers, so even a refill with the same texts would be noticed.
    EXPECT_EQ(menu.menu().actions(), before) << "report() built its own menu";
    EXPECT_EQ(menu.menu().actions()[0]->text().toStdString(), "Nothing downloading");
}

TEST_F(StatusMenuTest, FilledItemsCarryKeysEnabledStatesAndTheirActions) {
    StatusMenu& menu = item();
    engine.run({"add", "https://example.com/big.iso"});
    // Opening the menu fills it.
    menu.menu().aboutToShow();
    const auto actions = menu.menu().actions();
    std::vector<std::string> titles;
    for (QAction* action : actions) {
        titles.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    }
    EXPECT_EQ(titles, menu.report());
    EXPECT_FALSE(actions[0]->isEnabled());
    // A missing title is recorded as a failure and the first action is returned, so that the
    // caller has something to trigger. That action is the disabled status line, as checked above,
    // and triggering a disabled action does nothing.
    const auto find = [&](const char* title) {
        for (QAction* action : actions) {
            if (action->text() == QString::fromUtf8(title)) {
                return action;
            }
        }
        ADD_FAILURE() << title;
        return actions[0];
    };
    // No item shows a key: the menu belongs to no window, so none would work from the tray (the open menu's own
    // keys are below).
    for (QAction* action : actions) {
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
    }

    for (const char* title :
         {"big.iso", "New Download…", "Show Downloads", "Settings…", "Welcome…", "About Rillvane", "Quit Rillvane"}) {
        find(title)->trigger();
    }
    // Runs what the triggered items may have posted to the event loop before the results are read.
    QApplication::processEvents();
    // Seven items were triggered and six openings are recorded, because Quit goes to the counter.
    // The download's own line opens the window with its id, 1.
    EXPECT_EQ(windows.opened, (std::vector<std::string>{"downloads 1", "add", "downloads", "settings general",
                                                        "welcome", "settings about"}));
    EXPECT_EQ(quits, 1);

    // The action still comes from the first filling of the menu. After the next aboutToShow() the
    // menu has to be asked for its actions again, as the last check does.
    find("Pause All")->trigger();
    QApplication::processEvents();
    EXPECT_EQ(engine.state(1), Case::paused);
    menu.menu().aboutToShow();
    // With its one download paused the menu starts with the idle line, a separator and the two
    // download commands, so the fifth entry, index 4, is the one that changes between pausing and
    // resuming.
    EXPECT_EQ(menu.menu().actions()[4]->text().toStdString(), "Resume All");
}

TEST_F(StatusMenuTest, TheMenusKeysWorkWhileItIsOpen) {
    StatusMenu& menu = item();
    struct Case {
        QKeyCombination key;
        std::vector<std::string> opened;
        int quits;
    };
    const std::vector<Case> cases = {
        {Qt::CTRL | Qt::Key_N, {"add"}, 0},
        {Qt::CTRL | Qt::Key_Comma, {"settings general"}, 0},
        {Qt::CTRL | Qt::Key_Q, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        // The recorder and the counter are shared by the cases, so they are emptied to leave the
        // result of one key at a time.
        windows.opened.clear();
        quits = 0;
        // popup() returns at once, where exec() would block until the menu closed and the key
        // could not be sent.
        menu.menu().popup(QPoint(10, 10));
        QApplication::processEvents();
        ASSERT_TRUE(menu.menu().isVisible());
        // The key goes to the menu widget itself. Its actions carry no shortcuts, so the menu has
        // to match the key to an item on its own.
        QTest::keyClick(&menu.menu(), c.key.key(), c.key.keyboardModifiers());
        QApplication::processEvents();
        EXPECT_FALSE(menu.menu().isVisible()) << "the menu closes as its item acts";
        EXPECT_EQ(windows.opened, c.opened);
        EXPECT_EQ(quits, c.quits);
    }
    // A key no item shows does what the menu does with it, and acts on nothing.
    windows.opened.clear();
    menu.menu().popup(QPoint(10, 10));
    QApplication::processEvents();
    QTest::keyClick(&menu.menu(), Qt::Key_W, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_TRUE(windows.opened.empty());
    // The key may have left the menu open, since nothing acted on it.
    menu.menu().close();
}

TEST_F(StatusMenuTest, DownloadAnywayResumesEveryHeldDownload) {
    StatusMenu& menu = item();
    engine.run({"add", "https://example.com/a.iso", "https://example.com/b.iso", "https://example.com/c.iso"});
    // The downloads are added first and the network is limited afterwards, so this also covers
    // holding ones the engine already has.
    engine.manager->setLimitedNetwork(RillvaneEngine::LimitedNetwork::lowDataMode);
    std::vector<std::int64_t> held;
    for (const auto& download : engine.views().all()) {
        if (download.record.state == DownloadState::waiting(Wait::limitedNetwork)) {
            held.push_back(download.id());
        }
    }
    ASSERT_EQ(held.size(), 3u) << "the engine holds what needs the network on a limited one";
    // Index 0 is the line saying that nothing is downloading, since held downloads are not counted
    // as running.
    EXPECT_EQ(menu.report()[1], "3 downloads waiting: on a metered connection");
    // The item is made by hand with just its action set, so choose() has to find the held
    // downloads itself and can't rely on an id in the item.
    StatusMenuItems::Item anyway;
    anyway.action = StatusMenuItems::Action::downloadAnyway;
    menu.choose(anyway);
    for (std::int64_t id : held) {
        // This checks that the limited network no longer holds the download. Whether it then
        // starts or queues is left to the engine.
        EXPECT_NE(engine.record(id)->state, DownloadState::waiting(Wait::limitedNetwork)) << id;
    }
}

TEST_F(StatusMenuTest, ALeftClickShowsTheDownloadsWindowOrClosesItWhenInFront) {
    StatusMenu& menu = item();
    // There is no tray offscreen to click, so the signal is raised directly, as the tray icon
    // would raise it.
    menu.item().activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(windows.opened, (std::vector<std::string>{"downloads"}));
    EXPECT_FALSE(menu.menu().isVisible()) << "the menu is the right click's";

    // A Downloads window in front closes; one behind another window is brought forward instead.
    DownloadsModel model(engine.views(), [] { return std::vector<RillvaneCore::Rule>{}; });
    TestSupport::ScriptedPanels panels;
    // A workspace that touches no files and opens nothing. The view needs one to be built, but
    // this test does not use what it does.
    struct : Workspace {
        bool open(const System::Url&) override { return true; }
        void reveal(const System::Url&) override {}
        std::vector<System::Url> trash(const std::vector<System::Url>&) override { return {}; }
        void copy(const std::string&) override {}
        bool exists(const System::Url&) const override { return false; }
        bool wouldRun(const System::Url&) const override { return false; }
    } workspace;
    // Made after the model, panels and workspace it is given, so it is destroyed before them. The
    // menu is not told about this view and has to find it among the application's windows.
    DownloadsView downloads(DownloadsView::Services{model, *engine.actions, windows, workspace, panels});
    downloads.show();
    QApplication::setActiveWindow(&downloads);
    QApplication::processEvents();
    ASSERT_TRUE(downloads.isActiveWindow());
    windows.opened.clear();
    menu.item().activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(downloads.isVisible());
    // Closing is done on the window itself and does not go through the opener, so nothing is
    // recorded.
    EXPECT_TRUE(windows.opened.empty());

    downloads.show();
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QApplication::processEvents();
    menu.item().activated(QSystemTrayIcon::Trigger);
    // The opener here records calls and raises nothing, so the window staying visible shows that
    // the click did not close it, and the recorded call shows that it was asked to come forward.
    EXPECT_TRUE(downloads.isVisible());
    EXPECT_EQ(windows.opened, (std::vector<std::string>{"downloads"}));
}

TEST_F(StatusMenuTest, AMiddleClickSendsWhatIsSelected) {
    StatusMenu& menu = item();
    // The text is put on the ordinary clipboard and not in a mouse selection, and the middle click
    // finds it there. Both links go into a single request to add, in the order they stand in the
    // text.
    QApplication::clipboard()->setText("see https://a.example/1.zip and https://b.example/2.zip");
    menu.item().activated(QSystemTrayIcon::MiddleClick);
    QApplication::clipboard()->setText("nothing to fetch here");
    menu.item().activated(QSystemTrayIcon::MiddleClick);
    // Still one entry after two clicks: text without links opens no window and gives a notice
    // instead.
    EXPECT_EQ(windows.opened, (std::vector<std::string>{"add https://a.example/1.zip https://b.example/2.zip"}));
    EXPECT_EQ(notices, (std::vector<std::string>{"There are no links in what's selected."}));
}

} // namespace
} // namespace RillvaneUI
