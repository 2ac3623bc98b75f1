// The window opener offscreen: one window of each kind, the three rebuilt kinds replaced on every call and the
// kept ones shown again, titles and sizes, the fitted height.

#include "RillvaneUI/WindowsUI.h"

#include "Marbleth/CrashNoteView.h"
#include "Marbleth/WhatsNewView.h"
#include "RillvaneUI/SavedGeometry.h"
#include "RillvaneUI/WindowNumbers.h"
#include "System/Defaults.h"
#include "support/TempHome.h"
#include "support/WidgetApplication.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using RillvaneUI::WindowsUI;
using Kind = WindowsUI::Kind;
using Release = Marbleth::WhatsNew::Release;
using Feature = Marbleth::WhatsNew::Feature;

// Stands in for the icon lookup that the What's New and crash note views take. It ignores the name
// and fills a pixmap of the asked size with the colour, so these tests don't depend on an
// installed icon theme.
QPixmap square(std::string_view, int pixels, const QColor& colour) {
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(colour);
    return pixmap;
}

// Builds a single release whose feature count sets how tall the What's New content gets: one
// feature is expected to fit on the screen, thirty to pass the height cap. The ids and titles
// carry the index from 0, so no two features are alike.
std::vector<Release> releases(std::size_t features, const std::string& version = "1.0") {
    Release release{version, {}};
    for (std::size_t i = 0; i < features; ++i) {
        release.features.push_back(Feature{"f" + std::to_string(i),
                                           "web-browser-symbolic",
                                           "Feature " + std::to_string(i),
                                           "What feature " + std::to_string(i) + " does, in a sentence or two.",
                                           {},
                                           std::nullopt});
    }
    return {release};
}

// A New Download stand-in that lists its links, and keeps its close action for the test.
class LinksView final : public QWidget {
public:
    // Keeps each link twice: as text in shown, which the test compares, and as a label, so that
    // the window has real content to lay out. The labels and the layout have this view as parent
    // and go with it.
    LinksView(const std::vector<System::Url>& links, WindowsUI::Close close) : closeAction(std::move(close)) {
        auto* layout = new QVBoxLayout(this);
        for (const System::Url& link : links) {
            shown.push_back(link.absoluteString());
            layout->addWidget(new QLabel(QString::fromStdString(link.absoluteString()), this));
        }
    }
    std::vector<std::string> shown;
    // The callback WindowsUI handed to the factory. Calling it is how a test plays the view's own
    // button that dismisses the window.
    WindowsUI::Close closeAction;
};

// Holds what the view factories write to: counters that tell a rebuilt view from a kept one, and
// the welcome view's close callback. The factories capture the fixture by pointer, so a WindowsUI
// made from them has to be gone before the fixture is; as a local of the test body it is.
class WindowsUITest : public testing::Test {
protected:
    // Qt needs its application object before the first QWidget or QPixmap is made, so it is set up
    // here, ahead of each test body.
    WindowsUITest() { TestSupport::widgetApplication(); }

    // Fills in the factories for New Download, What's New, the crash note and Welcome. The
    // downloads and settings factories stay empty, so a test that opens either window has to set
    // them itself before it builds its WindowsUI.
    WindowsUI::Views views() {
        WindowsUI::Views made;
        made.add = [this](const std::vector<System::Url>& links, const std::optional<System::Url>&,
                          WindowsUI::Close close) {
            ++madeAdd;
            return std::make_unique<LinksView>(links, std::move(close));
        };
        made.whatsNew = [](const std::vector<Release>& given, WindowsUI::Close close) {
            return std::make_unique<Marbleth::WhatsNewView>(given, std::move(close), "Rillvane", "1.0", square);
        };
        made.crashNote = [this](const Marbleth::CrashNote::Model& model, WindowsUI::Close close) {
            Marbleth::CrashNoteView::Environment environment =
                Marbleth::CrashNoteView::Environment::standard(notes, square);
            return std::make_unique<Marbleth::CrashNoteView>(model, std::move(close), environment);
        };
        made.welcome = [this](WindowsUI::Close close) {
            ++madeWelcome;
            // A kept view's factory runs once, so the callback is stored at that moment; the test
            // can still call it after showWelcome returns.
            welcomeClose = std::move(close);
            auto view = std::make_unique<QWidget>();
            auto* layout = new QVBoxLayout(view.get());
            layout->addWidget(new QLabel("Welcome", view.get()));
            return view;
        };
        return made;
    }

    static System::Url link(const std::string& text) { return *System::Url::parse(text); }
    // The tallest a fitted window may be on this screen: the available height less 40, the same
    // margin as in the fittedHeight cases below, where 1000 gives 960. It reads the primary screen
    // without a null check, so it needs one to exist.
    static int cap() { return QGuiApplication::primaryScreen()->availableGeometry().height() - 40; }

    Marbleth::CrashNote::Notes notes{Marbleth::CrashNote::Sources{}, Marbleth::CrashNote::Queues{}};
    int madeAdd = 0;
    int madeWelcome = 0;
    WindowsUI::Close welcomeClose;
};

TEST(WindowsUIFittedHeight, IsTheContentsHeightCappedAtTheScreen) {
    struct Case {
        int content;
        std::optional<int> available;
        int height;
    };
    // The height is the smaller of the content's and the cap. With 1000 available the cap is 960,
    // so 400 stays 400, 960 just fits and 2000 is cut to 960. With no screen known the cap is 760,
    // which cuts 2000 but leaves 500 alone.
    const std::vector<Case> cases{
        {400, 1000, 400}, {960, 1000, 960}, {2000, 1000, 960}, {2000, std::nullopt, 760}, {500, std::nullopt, 500}};
    for (const Case& c : cases) {
        EXPECT_EQ(WindowsUI::fittedHeight(c.content, c.available), c.height) << c.content;
    }
}

TEST_F(WindowsUITest, ANewDownloadContentThatAsksForMoreRoomGetsItCentred) {
    WindowsUI::Views made;
    made.add = [](const std::vector<System::Url>&, const std::optional<System::Url>&, WindowsUI::Close) {
        auto view = std::make_unique<QWidget>();
        // Larger both ways than the usual 520 by 300, so the window has to grow to the view's
        // minimum before it is fixed and placed.
        view->setMinimumSize(540, 335);
        return view;
    };
    WindowsUI windows(std::move(made));
    windows.showAdd({}, std::nullopt);
    QWidget* shown = windows.window(Kind::add);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->size(), QSize(540, 335));
    EXPECT_EQ(shown->minimumSize(), shown->maximumSize()) << "not resizable";
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centred at its own size, not at 520 by 300 (which would leave it 10 and 17 points off).
        const QPoint off = shown->frameGeometry().center() - screen->availableGeometry().center();
        EXPECT_LE(std::abs(off.x()), 2);
        EXPECT_LE(std::abs(off.y()), 2);
    }
}

TEST_F(WindowsUITest, ANewDownloadWindowReplacesTheOneOpenWithOnlyTheNewLinks) {
    WindowsUI windows(views());
    windows.showAdd({link("https://a.example/1.zip")}, std::nullopt);
    QWidget* first = windows.window(Kind::add);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    // Read before the second call, which replaces this window: after that call the pointer in
    // first must not be used again.
    const std::int64_t firstNumber = RillvaneUI::WindowNumbers::of(*first);

    windows.showAdd({link("https://b.example/2.zip"), link("https://b.example/3.zip")}, std::nullopt);
    // The window handed back is the view the factory made, not a wrapper around it, which is what
    // lets the cast reach the links it was given.
    auto* second = static_cast<LinksView*>(windows.window(Kind::add));
    EXPECT_EQ(madeAdd, 2);
    EXPECT_EQ(second->shown, (std::vector<std::string>{"https://b.example/2.zip", "https://b.example/3.zip"}));
    // Numbers grow with each new window, so a larger one shows that this is a new window and not
    // the old one filled again.
    EXPECT_GT(RillvaneUI::WindowNumbers::of(*second), firstNumber);
    std::size_t titled = 0;
    // Counts by title among the windows now listed. No event loop has run since the second call,
    // so the replaced window has to be off the list by the time showAdd returns.
    for (QWidget* window : RillvaneUI::WindowNumbers::titledWindows()) {
        titled += window->windowTitle() == "New Download" ? 1 : 0;
    }
    EXPECT_EQ(titled, 1u);

    EXPECT_EQ(second->windowTitle(), "New Download");
    EXPECT_EQ(second->size(), QSize(520, 300));
    EXPECT_EQ(second->minimumSize(), second->maximumSize()) << "not resizable";
    EXPECT_FALSE(second->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(second->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(second->windowFlags().testFlag(Qt::WindowCloseButtonHint));

    second->closeAction();
    EXPECT_FALSE(second->isVisible()) << "the close action closes the window that holds the view";
}

// The two calls differ in both version and feature count, so a window left over from the first
// would show in the heading or in the number of titled windows.
TEST_F(WindowsUITest, WhatsNewTwiceLeavesOneWindowShowingTheLatestReleases) {
    WindowsUI windows(views());
    windows.showWhatsNew(releases(1, "1.0"));
    windows.showWhatsNew(releases(2, "2.5.1"));
    auto* view = dynamic_cast<Marbleth::WhatsNewView*>(windows.window(Kind::whatsNew));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->windowTitle(), "What's New in Rillvane");
    // The heading names the release by its first two parts: 2.5.1 is shown as 2.5. The window
    // title carries no version.
    EXPECT_EQ(view->findChild<QLabel*>("title")->text(), "What's new in Rillvane 2.5");
    std::size_t titled = 0;
    for (QWidget* window : RillvaneUI::WindowNumbers::titledWindows()) {
        titled += window->windowTitle() == "What's New in Rillvane" ? 1 : 0;
    }
    EXPECT_EQ(titled, 1u);
}

TEST_F(WindowsUITest, AShortContentGetsItsOwnHeightAndATallOneTheCapAndScrolls) {
    WindowsUI windows(views());
    windows.showWhatsNew(releases(1));
    auto* shortView = dynamic_cast<Marbleth::WhatsNewView*>(windows.window(Kind::whatsNew));
    // Measured from the view's content and not from the window, so the expected height doesn't
    // come from the value under test.
    const int shortHeight = WindowsUI::contentHeight(shortView->content());
    ASSERT_LT(shortHeight, cap());
    EXPECT_EQ(shortView->size(), QSize(600, shortHeight));
    // One pass of the event loop lets pending layout work finish; the scroll bar's range is read
    // after it. A maximum of 0 means the content fits exactly.
    QTest::qWait(0);
    EXPECT_EQ(shortView->verticalScrollBar()->maximum(), 0) << "nothing scrolls";

    windows.showWhatsNew(releases(30));
    auto* tallView = dynamic_cast<Marbleth::WhatsNewView*>(windows.window(Kind::whatsNew));
    // Guards the premise: if thirty features fitted on this screen, the checks after it would say
    // nothing about the cap.
    ASSERT_GT(WindowsUI::contentHeight(tallView->content()), cap());
    EXPECT_EQ(tallView->size(), QSize(600, cap()));
    QTest::qWait(0);
    EXPECT_GT(tallView->verticalScrollBar()->maximum(), 0) << "the content scrolls";
}

TEST_F(WindowsUITest, TheCrashNoteIsTitledWithTheApplicationsNameAndReplacedByTheNextNote) {
    WindowsUI windows(views());
    windows.showCrashNote({Marbleth::CrashNote::Model::Kind::crash, "0.3.0", "first"});
    // A different kind from the first note, so the heading "stopped responding" can only come from
    // this second one.
    windows.showCrashNote({Marbleth::CrashNote::Model::Kind::hang, "0.3.0", "second"});
    QWidget* note = windows.window(Kind::crashNote);
    EXPECT_EQ(note->windowTitle(), "Rillvane");
    EXPECT_EQ(note->width(), 600);
    EXPECT_LE(note->height(), cap());
    EXPECT_EQ(note->findChild<QLabel*>("title")->text(), "Rillvane stopped responding");
    EXPECT_TRUE(note->isVisible());
    // A window system may grant activation a little later, so a window that isn't active yet gets
    // time to become so before this fails.
    EXPECT_TRUE(note->isActiveWindow() || QTest::qWaitForWindowActive(note));
}

TEST_F(WindowsUITest, AKeptWindowIsMadeOnceAndShownAgainAfterItCloses) {
    WindowsUI windows(views());
    windows.showWelcome();
    QWidget* welcome = windows.window(Kind::welcome);
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(welcome->windowTitle(), "Welcome to Rillvane");
    EXPECT_EQ(welcome->width(), 600);
    // Closing a kept window hides it and doesn't destroy it, so welcome stays a valid pointer, and
    // the next showWelcome brings back the same object without calling the factory again.
    welcomeClose();
    EXPECT_FALSE(welcome->isVisible());
    windows.showWelcome();
    EXPECT_EQ(windows.window(Kind::welcome), welcome);
    EXPECT_TRUE(welcome->isVisible());
    EXPECT_EQ(madeWelcome, 1);
}

// Escape and Ctrl+W close every window but the Downloads window (whose menu bar has them) and New Download (whose
// Escape is Cancel); each of them has Ctrl+Q.
TEST_F(WindowsUITest, EscapeAndCtrlWCloseTheWindowsAndCtrlQQuitsFromThem) {
    WindowsUI windows(views());
    // Lists which of the three keys a window has as shortcuts of its own. Shortcuts of nested
    // widgets and other keys are left out, and sorting makes the result independent of the order
    // in which they were added.
    const auto keys = [](QWidget& window) {
        std::vector<std::string> made;
        for (QShortcut* shortcut : window.findChildren<QShortcut*>(Qt::FindDirectChildrenOnly)) {
            const std::string key = shortcut->key().toString().toStdString();
            if (key == "Esc" || key == "Ctrl+W" || key == "Ctrl+Q") {
                made.push_back(key);
            }
        }
        std::sort(made.begin(), made.end());
        return made;
    };
    // The second round also relies on the first: Escape has closed the window, and showWelcome has
    // to show the same one again before Ctrl+W is tried.
    for (const QKeyCombination key : {QKeyCombination(Qt::Key_Escape), Qt::CTRL | Qt::Key_W}) {
        windows.showWelcome();
        QWidget* welcome = windows.window(Kind::welcome);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(welcome));
        // A shortcut fires only in the active window, so the window is activated by hand before
        // the key is sent.
        QApplication::setActiveWindow(welcome);
        QTest::keyClick(welcome, key.key(), key.keyboardModifiers());
        EXPECT_FALSE(welcome->isVisible()) << QKeySequence(key).toString().toStdString();
    }
    // The window was closed by the loop above but is kept, so it can still be asked for its
    // shortcuts.
    EXPECT_EQ(keys(*windows.window(Kind::welcome)), (std::vector<std::string>{"Ctrl+Q", "Ctrl+W", "Esc"}));
    windows.showWhatsNew(releases(1));
    EXPECT_EQ(keys(*windows.window(Kind::whatsNew)), (std::vector<std::string>{"Ctrl+Q", "Ctrl+W", "Esc"}));
    windows.showAdd({}, std::nullopt);
    EXPECT_EQ(keys(*windows.window(Kind::add)), (std::vector<std::string>{"Ctrl+Q", "Ctrl+W"}));
}

TEST_F(WindowsUITest, KeptDownloadsAndSettingsViewsAreToldWhatToShowOnEveryCall) {
    WindowsUI::Views made;
    std::vector<std::string> told;
    made.downloads = [] { return std::make_unique<QWidget>(); };
    // Records into told by reference. The vector is declared before the WindowsUI that holds these
    // callbacks, so it outlives them.
    made.selectDownload = [&](QWidget&, std::optional<std::int64_t> select) {
        told.push_back("select " + (select ? std::to_string(*select) : std::string("none")));
    };
    made.settings = [] { return std::make_unique<QWidget>(); };
    made.showPane = [&](QWidget&, RillvaneShell::SettingsPane pane) { told.push_back(std::string(title(pane))); };
    WindowsUI windows(made);
    windows.showDownloads(std::nullopt);
    QWidget* downloads = windows.window(Kind::downloads);
    windows.showDownloads(7);
    windows.showSettings(RillvaneShell::SettingsPane::about);
    windows.showSettings(RillvaneShell::SettingsPane::files);
    // The first entry shows that the callback runs on the opening call too, with no selection, and
    // not just when a window is shown again. The settings view gets About and then Files in the
    // same way.
    EXPECT_EQ(told, (std::vector<std::string>{"select none", "select 7", "About", "Files"}));
    EXPECT_EQ(windows.window(Kind::downloads), downloads);
    // Both sizes are the defaults, seen here because no made callback is set that could restore a
    // saved frame.
    EXPECT_EQ(downloads->size(), QSize(880, 500));
    EXPECT_EQ(downloads->minimumSize(), QSize(520, 300));
    EXPECT_EQ(windows.window(Kind::settings)->size(), QSize(680, 620));
    EXPECT_EQ(windows.window(Kind::settings)->windowTitle(), "Rillvane Settings");
}

TEST_F(WindowsUITest, TheDownloadsWindowHoldsTheRegularPolicyExactlyWhileItIsOpen) {
    using RillvaneUI::ActivationPolicy;
    WindowsUI::Views made;
    made.downloads = [] { return std::make_unique<QWidget>(); };
    made.settings = [] { return std::make_unique<QWidget>(); };
    WindowsUI windows(made);
    // Opened first to show that the settings window alone leaves the policy at accessory: it is
    // the Downloads window that raises it.
    windows.showSettings(RillvaneShell::SettingsPane::general);
    EXPECT_EQ(windows.activationPolicy(), ActivationPolicy::accessory);

    windows.showDownloads(std::nullopt);
    EXPECT_EQ(windows.activationPolicy(), ActivationPolicy::regular);
    QWidget* downloads = windows.window(Kind::downloads);
    downloads->close();
    // Switched back one turn of the event loop after the close, while the settings window stays open.
    EXPECT_EQ(windows.activationPolicy(), ActivationPolicy::regular);
    // Runs the switch that the close put off. Before this call the policy still reads regular
    // although the window is gone.
    QCoreApplication::processEvents();
    EXPECT_EQ(windows.activationPolicy(), ActivationPolicy::accessory);
    EXPECT_TRUE(windows.window(Kind::settings)->isVisible());

    // Closed and shown again before the switch would run: the window is open, so the policy stays regular.
    windows.showDownloads(std::nullopt);
    // Close and show follow each other with no turn of the event loop between them, so the switch
    // from the close is still waiting when the window is open again. It has to look at the window
    // when it runs, not act on the earlier close.
    downloads->close();
    windows.showDownloads(std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(windows.window(Kind::downloads), downloads);
    EXPECT_TRUE(downloads->isVisible());
    EXPECT_EQ(windows.activationPolicy(), ActivationPolicy::regular);
    downloads->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(windows.activationPolicy(), ActivationPolicy::accessory);
}

// Hide (Ctrl+H) takes the Downloads window away as a close does, and the policy follows it back to accessory.
TEST_F(WindowsUITest, HidingTheDownloadsWindowGivesUpTheRegularPolicy) {
    using RillvaneUI::ActivationPolicy;
    WindowsUI::Views made;
    made.downloads = [] { return std::make_unique<QWidget>(); };
    WindowsUI windows(made);
    windows.showDownloads(std::nullopt);
    ASSERT_EQ(windows.activationPolicy(), ActivationPolicy::regular);
    // Hidden directly and not closed, so the policy has to follow the window's visibility and not
    // just its close.
    windows.window(Kind::downloads)->hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(windows.activationPolicy(), ActivationPolicy::accessory);
    windows.showDownloads(std::nullopt);
    EXPECT_EQ(windows.activationPolicy(), ActivationPolicy::regular);
    // Minimised is still open: the policy stays.
    windows.window(Kind::downloads)->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_EQ(windows.activationPolicy(), ActivationPolicy::regular);
    windows.window(Kind::downloads)->close();
    QCoreApplication::processEvents();
}

// Every opener of a kept window brings it back from minimised, keeping it maximised when it was.
TEST_F(WindowsUITest, EveryOpenerUnminimisesItsWindow) {
    WindowsUI::Views made = views();
    made.downloads = [] { return std::make_unique<QWidget>(); };
    made.settings = [] { return std::make_unique<QWidget>(); };
    WindowsUI windows(made);
    // The three kept kinds, each with the call that opens it. The callbacks refer to windows,
    // which is declared before them.
    const std::vector<std::pair<Kind, std::function<void()>>> openers{
        {Kind::downloads, [&] { windows.showDownloads(std::nullopt); }},
        {Kind::settings, [&] { windows.showSettings(RillvaneShell::SettingsPane::general); }},
        {Kind::welcome, [&] { windows.showWelcome(); }},
    };
    for (const auto& [kind, open] : openers) {
        open();
        QWidget* window = windows.window(kind);
        ASSERT_NE(window, nullptr);
        SCOPED_TRACE(window->windowTitle().toStdString());
        window->showMinimized();
        ASSERT_TRUE(window->isMinimized());
        open();
        EXPECT_FALSE(window->isMinimized());
        EXPECT_TRUE(window->isVisible());

        // Qt keeps the two states as separate flags, so a window can be minimised and remember
        // that it was maximised. The opener has to clear the first and leave the second; plain
        // showNormal would lose both.
        window->setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
        open();
        EXPECT_FALSE(window->isMinimized());
        EXPECT_TRUE(window->isMaximized());
        // Clears the maximised state before the window is closed, so it isn't left behind on a
        // window that is kept.
        window->showNormal();
        window->close();
    }
    // The Downloads window closed in the loop has a policy switch waiting for the event loop; it
    // runs here, while windows still exists.
    QCoreApplication::processEvents();
}

TEST_F(WindowsUITest, AWindowIsToldOfOnceWhenMadeAfterItsSizeSoARestoredFrameWins) {
    TestSupport::TempHome home;
    System::Defaults frames(home.root() / "defaults.json");
    std::vector<Kind> told;
    WindowsUI::Views made;
    made.downloads = [] { return std::make_unique<QWidget>(); };
    made.settings = [] { return std::make_unique<QWidget>(); };
    // Runs once for each window made, after the default size is set. A saved frame applied here
    // therefore wins; were the size set later, the Downloads window would go back to 880 by 500.
    made.made = [&](Kind kind, QWidget& window) {
        told.push_back(kind);
        if (kind == Kind::downloads) {
            new RillvaneUI::SavedGeometry(window, frames, "RillvaneDownloads");
        }
    };
    {
        // The inner scope plays a first run of the application: this opener is gone before the
        // next one is built, and what carries the frame over is the store in frames.
        WindowsUI windows(made);
        windows.showDownloads(std::nullopt);
        QWidget* downloads = windows.window(Kind::downloads);
        // Neither the default 880 by 500 nor the minimum 520 by 300, so finding this size again
        // can only mean that it was saved and restored.
        downloads->resize(700, 420);
        downloads->close();
        windows.showDownloads(3);
        windows.showSettings(RillvaneShell::SettingsPane::general);
        EXPECT_EQ(told, (std::vector<Kind>{Kind::downloads, Kind::settings})) << "a kept window is made once";
        ASSERT_TRUE(frames.data("RillvaneDownloads").has_value());
    }
    WindowsUI next(made);
    next.showDownloads(std::nullopt);
    EXPECT_EQ(next.window(Kind::downloads)->size(), QSize(700, 420));
}

} // namespace
