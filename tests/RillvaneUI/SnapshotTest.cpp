// What the state and snapshot commands read and write, offscreen: the windows listed in the order they were made,
// their PNG files and names, the state object's JSON, and the tray icon's two cells.

#include "RillvaneUI/Snapshot.h"

#include "RillvaneShell/DownloadEngine.h"
#include "RillvaneUI/WindowNumbers.h"
#include "System/Json.h"
#include "support/TempHome.h"
#include "support/WidgetApplication.h"

#include <QAction>
#include <QImage>
#include <QPainter>
#include <QToolBar>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace Snapshot = RillvaneUI::Snapshot;

// The window is shown at once, because a window that has no number yet gets one when first shown.
// The caller owns it, so it is gone at the end of the test and does not turn up in the next test's
// list.
std::unique_ptr<QWidget> window(const QString& title, QSize size = {200, 120}) {
    auto made = std::make_unique<QWidget>();
    made->setWindowTitle(title);
    made->resize(size);
    made->show();
    return made;
}

// A 16 × 16 icon: a filled square in the middle, transparent around it.
QIcon squareIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.fillRect(QRect(4, 4, 8, 8), Qt::red);
    painter.end();
    return QIcon(pixmap);
}

class SnapshotTest : public testing::Test {
protected:
    // The application has to exist before the first widget is made, and the watch has to be on
    // before a window is shown, or that window would get no number at its first showing.
    SnapshotTest() {
        TestSupport::widgetApplication();
        RillvaneUI::WindowNumbers::watch();
    }

    TestSupport::TempHome home;
    // Declared after home, whose root it reads. Nothing here creates the folder, so the tests that
    // write into it also check that write() makes it.
    fs::path folder = home.root() / "shots";
};

// Lower case covers letters beyond ASCII, and the apostrophe stays. A slash becomes a dash, so a
// title such as "a/b" gives one file name and not a file in a subfolder.
TEST(SnapshotFileName, IsTheTitleInLowerCaseWithDashes) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Rillvane Settings", "rillvane-settings"},
        {"What's New in Rillvane", "what's-new-in-rillvane"},
        {"New Download", "new-download"},
        {"\u00C9T\u00C9 Notes", "\u00E9t\u00E9-notes"},
        {"a/b", "a-b"},
    };
    for (const auto& [title, name] : cases) {
        EXPECT_EQ(Snapshot::fileName(title), name);
    }
}

TEST_F(SnapshotTest, WritesEachTitledVisibleWindowAndNumbersARepeatedName) {
    auto first = window("Rillvane Settings", {300, 200});
    // The empty title and the hidden window are each a reason to be left out, so five windows give
    // three files.
    auto untitled = window("");
    auto hidden = window("Hidden");
    hidden->hide();
    auto second = window("Rillvane Settings", {220, 140});
    auto other = window("New Download", {520, 300});

    const std::vector<fs::path> written = Snapshot::write(folder, "demo-", nullptr);
    // The first window keeps the plain name and the second adds its own window number, not a count
    // of repeats. With number 4 the file would be demo-rillvane-settings-4.png.
    const std::string repeated = "demo-rillvane-settings-" + std::to_string(RillvaneUI::WindowNumbers::of(*second));
    ASSERT_EQ(written, (std::vector<fs::path>{folder / "demo-rillvane-settings.png", folder / (repeated + ".png"),
                                              folder / "demo-new-download.png"}));
    const QImage image(QString::fromStdString(written[0].string()), "PNG");
    EXPECT_EQ(image.size(), QSize(300, 200));
    EXPECT_EQ(QImage(QString::fromStdString(written[1].string())).size(), QSize(220, 140));
    EXPECT_EQ(QImage(QString::fromStdString(written[2].string())).size(), QSize(520, 300));
}

TEST_F(SnapshotTest, AFolderThatCantBeMadeGivesNoFilesAndNoError) {
    auto shown = window("Downloads");
    // A regular file stands where a parent folder would have to be, so making "shots" below it
    // fails whatever rights the user has.
    std::ofstream(home.root() / "file") << "x";
    EXPECT_TRUE(Snapshot::write(home.root() / "file" / "shots", "", nullptr).empty());
    EXPECT_TRUE(Snapshot::write("/proc/no-such-folder", "", nullptr).empty());
}

TEST_F(SnapshotTest, NoTitledWindowGivesNothingOrTheMenuBarIconAlone) {
    EXPECT_TRUE(Snapshot::write(folder, "", nullptr).empty());
    // The icon and its size are set and the other fields stay empty, including the last one, which
    // tells whether a tray shows the item. The picture is written all the same.
    Snapshot::TrayIcon item{{}, {}, squareIcon(), QSize(16, 16), {}};
    EXPECT_EQ(Snapshot::write(folder, "x-", &item), std::vector<fs::path>{folder / "x-menu-bar-icon.png"});
}

TEST_F(SnapshotTest, TheMenuBarIconIsDrawnInTwoCellsAtFourTimesItsSize) {
    // Four times 16 is 64. With 24 on the left and right a cell is 64 + 48 = 112 wide, with 16
    // above and below it is 64 + 32 = 96 high, and two cells side by side make 224 by 96.
    const QImage cells = Snapshot::iconCells(squareIcon(), QSize(16, 16));
    ASSERT_EQ(cells.size(), QSize(224, 96)) << "two cells of 112 by 96";
    // The icon's square lies at (4, 4)–(12, 12) of 16, drawn four times as large 24 in and 16 down in each cell.
    const QRgb light = QColor::fromRgbF(0.93f, 0.93f, 0.93f).rgb();
    // The left cell is light with black ink and the right one dark with white ink. The red of the
    // test icon appears in neither, since just its transparency shapes the drawing.
    const QRgb dark = QColor::fromRgbF(0.16f, 0.16f, 0.16f).rgb();
    EXPECT_EQ(cells.pixel(2, 2), light);
    // An offset of 32 into the drawing is icon pixel 8, inside the square that runs from 4 to 12.
    // The offset of 4 used further down is icon pixel 1, where the icon is transparent and the
    // cell's own colour shows.
    EXPECT_EQ(cells.pixel(24 + 32, 16 + 32), QColor(Qt::black).rgb());
    EXPECT_EQ(cells.pixel(24 + 4, 16 + 4), light) << "the icon's transparency is kept";
    EXPECT_EQ(cells.pixel(112 + 2, 2), dark);
    EXPECT_EQ(cells.pixel(112 + 24 + 32, 16 + 32), QColor(Qt::white).rgb());
    EXPECT_EQ(cells.pixel(112 + 24 + 4, 16 + 4), dark);
}

TEST_F(SnapshotTest, ListsWindowsInTheOrderTheyWereMadeWithTheActiveOneAsKey) {
    // The variable names follow the order of showing, the titles the order of numbering. The
    // window shown last is numbered first and so has to come first in the list.
    auto later = std::make_unique<QWidget>();
    later->setWindowTitle("Made second");
    auto earlier = std::make_unique<QWidget>();
    earlier->setWindowTitle("Made first");
    RillvaneUI::WindowNumbers::of(*later); // as the window opener numbers what it makes
    earlier->show();                       // numbered when first shown, after the other was made
    later->show();
    later->activateWindow();
    // activateWindow() is a request that the window system may ignore or answer late, so the
    // active window is also set directly before the list is read.
    QApplication::setActiveWindow(later.get());

    const std::vector<Snapshot::Window> listed = Snapshot::windows();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].title, "Made second");
    EXPECT_TRUE(listed[0].key);
    EXPECT_EQ(listed[1].title, "Made first");
    EXPECT_FALSE(listed[1].key);
    EXPECT_LT(listed[0].number, listed[1].number);
    EXPECT_FALSE(listed[0].toolbar.has_value()) << "no toolbar, no key";
}

// A name is looked for in the order text, tool tip, object name, and "?" is the last resort. The
// mnemonic's ampersand is dropped, and the separator and the hidden action give no entry, so six
// actions and a separator come out as four strings or fewer.
TEST_F(SnapshotTest, AToolbarsVisibleItemsAreListedByTextTipNameOrQuestionMark) {
    auto shown = window("Downloads");
    auto* layout = new QVBoxLayout(shown.get());
    auto* toolbar = new QToolBar(shown.get());
    layout->addWidget(toolbar);
    toolbar->addAction("&New Download");
    QAction* tipped = toolbar->addAction("");
    tipped->setToolTip("Pause All");
    toolbar->addSeparator();
    QAction* named = toolbar->addAction("");
    named->setObjectName("details");
    toolbar->addAction("");
    QAction* hidden = toolbar->addAction("Hidden");
    hidden->setVisible(false);

    EXPECT_EQ(Snapshot::toolbarItems(*toolbar),
              (std::vector<std::string>{"New Download", "Pause All", "details", "?"}));
    // The toolbar sits in a plain widget's layout and not in a main window, and windows() still
    // finds it.
    const std::vector<Snapshot::Window> listed = Snapshot::windows();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].toolbar, (std::vector<std::string>{"New Download", "Pause All", "details", "?"}));
}

TEST_F(SnapshotTest, TheStateCountsTheEnginesDownloadsAndWritesSortedJson) {
    using namespace DownloadTesting;
    Engine engine(mixedList()); // seven downloads, one of them starting
    auto shown = window("Downloads");

    // The two empty sources at the end are allowed: the JSON then has an empty menu array, no
    // menuBarIcon key and a false tray.
    Snapshot::Sources sources{engine.views(),
                              [] {
                                  return Snapshot::Notifications{"allowed", {"big.iso: Downloaded to Downloads."}};
                              },
                              {},
                              {}};
    const Snapshot::State state = Snapshot::state(sources);
    EXPECT_EQ(state.downloads, 7);
    EXPECT_EQ(state.active, 1);
    EXPECT_TRUE(state.online);
    engine.manager->setOnline(false);
    // The same sources are read a second time, so the views have to follow the engine live and not
    // hold the counts from when sources was made.
    const Snapshot::State offline = Snapshot::state(sources);
    EXPECT_FALSE(offline.online);
    EXPECT_EQ(offline.active, 0) << "waiting for the network takes no slot";

    const std::string text = Snapshot::json(offline);
    const System::Json::Value json = System::Json::parse(text);
    EXPECT_EQ(json["activationPolicy"], "accessory");
    EXPECT_EQ(json["downloads"], 7);
    EXPECT_EQ(json["active"], 0);
    EXPECT_EQ(json["online"], false);
    EXPECT_EQ(json["menu"], System::Json::Value::array());
    EXPECT_FALSE(json.contains("menuBarIcon"));
    EXPECT_EQ(json["tray"], false) << "no item, so no tray shows it";
    EXPECT_EQ(json["notifications"]["permission"], "allowed");
    EXPECT_EQ(json["notifications"]["delivered"], System::Json::Value::array({"big.iso: Downloaded to Downloads."}));
    ASSERT_EQ(json["windows"].size(), 1u);
    EXPECT_EQ(json["windows"][0]["title"], "Downloads");
    EXPECT_EQ(json["windows"][0]["number"], RillvaneUI::WindowNumbers::of(*shown));
    EXPECT_TRUE(json["windows"][0].contains("key"));
    // The two names differ first at their sixth letter, where the "a" of activationPolicy sorts
    // before the "e" of active. The quotes are part of the search so that a whole key is matched.
    EXPECT_LT(text.find("\"activationPolicy\""), text.find("\"active\"")) << "keys sorted";
    EXPECT_LT(text.find("\"active\""), text.find("\"windows\""));
    EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed";

    // An item a tray shows: the state says so.
    Snapshot::TrayIcon item{{}, {}, {}, QSize(16, 16), [] { return true; }};
    // The callback hands out the address of a local, so the state has to be taken while item is in
    // scope.
    sources.trayIcon = [&item] { return &item; };
    EXPECT_EQ(System::Json::parse(Snapshot::json(Snapshot::state(sources)))["tray"], true);
}

TEST_F(SnapshotTest, TextThatIsNotUtf8DoesNotBreakTheJson) {
    Snapshot::State state;
    // Each byte that can't begin or continue a character becomes one U+FFFD: ff and fe give two.
    // The c3 opens a two-byte character, but the bracket after it can't continue one, so the c3 is
    // replaced and the bracket is kept.
    state.notifications.delivered = {"bad\xff\xfe name.bin: Downloaded to \xc3(."};
    state.menu = {"Open \x80"};
    // The title ends in the first two bytes of a three-byte character, so text cut off in the
    // middle of a character has to come through the writer as well.
    state.windows = {Snapshot::Window{"Title \xe2\x82", 1, true, std::vector<std::string>{"\xff"}, "Notice \xff"}};
    state.trayIcon = QRect(10, 0, 24, 22);
    const System::Json::Value json = System::Json::parse(Snapshot::json(state));
    EXPECT_EQ(json["notifications"]["delivered"][0], "bad\uFFFD\uFFFD name.bin: Downloaded to \uFFFD(.");
    EXPECT_EQ(json["menu"][0], "Open \uFFFD");
    EXPECT_EQ(json["windows"][0]["toolbar"][0], "\uFFFD");
    EXPECT_EQ(json["windows"][0]["notice"], "Notice \uFFFD");
    EXPECT_EQ(json["menuBarIcon"], System::Json::parse(R"({"x": 10, "y": 0, "width": 24, "height": 22})"));
    EXPECT_EQ(json["notifications"]["permission"], "not asked yet");
}

TEST_F(SnapshotTest, TheDefaultFolderIsInTheCacheFolder) {
    EXPECT_EQ(Snapshot::defaultFolder(), home.cache() / "Rillvane" / "snapshots");
}

} // namespace
