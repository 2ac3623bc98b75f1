// The Downloads window's content offscreen over a real engine with the test doubles of its ports, clicked and typed
// at with QTest.

// Before any Qt header: the test transport has a member that Qt's `emit` keyword would swallow.
#include "RillvaneUI/Downloads/DownloadsView.h"

#include "RillvaneShell/DownloadEngine.h"
#include "RillvaneShell/WindowsRecorder.h"
#include "RillvaneUI/Downloads/DetailsPane.h"
#include "RillvaneUI/Downloads/DownloadRowDelegate.h"
#include "RillvaneUI/Downloads/DownloadsList.h"
#include "RillvaneUI/Downloads/DownloadsModel.h"
#include "RillvaneUI/Downloads/Sheets.h"
#include "RillvaneUI/Downloads/Workspace.h"
#include "RowsTesting.h"
#include "support/ScriptedPanels.h"
#include "support/WidgetApplication.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace DownloadTesting;
using RillvaneUI::DownloadRow;

namespace {

// Notes what the window asked of the desktop, one text per call.
class WorkspaceRecorder final : public RillvaneUI::Workspace {
public:
    // The call is noted before the answer is worked out, so an open that fails still appears in
    // `calls`. A test makes one fail by putting the address's exact absolute text into `failing`.
    bool open(const System::Url& url) override {
        calls.push_back("open " + url.absoluteString());
        return !failing.contains(url.absoluteString());
    }
    void reveal(const System::Url& file) override { calls.push_back("reveal " + file.absoluteString()); }
    // Notes one text for the whole call, with the files in the order given, and returns those that
    // stayed where they were, so an empty result means that all of them moved. With `failing`
    // holding b, a call for a and b notes "trash a b" and returns {b}.
    std::vector<System::Url> trash(const std::vector<System::Url>& files) override {
        std::string call = "trash";
        std::vector<System::Url> kept;
        for (const System::Url& file : files) {
            call += " " + file.absoluteString();
            if (failing.contains(file.absoluteString())) {
                kept.push_back(file);
            }
        }
        calls.push_back(call);
        return kept;
    }
    void copy(const std::string& text) override { calls.push_back("copy " + text); }
    // Answers from `present` alone and looks at no disk. The saved files in these tests therefore
    // count as gone until a test inserts their address, which is what sends some actions to the
    // folder instead of the file.
    bool exists(const System::Url& file) const override { return present.contains(file.absoluteString()); }
    // Stands for a file the desktop would execute rather than show. With its address in `runs`,
    // the menu's Open reveals the file instead of opening it.
    bool wouldRun(const System::Url& file) const override { return runs.contains(file.absoluteString()); }

    // In the order they were made, across the four methods that note something. The two const
    // questions, `exists` and `wouldRun`, leave no trace here, so tests can compare the whole
    // vector without knowing how often the window asks them.
    std::vector<std::string> calls;
    std::set<std::string> present;
    std::set<std::string> runs;
    // What the desktop fails to open or to move to the trash.
    std::set<std::string> failing;
};

// A title as the menu shows it, without the "&" before its access key.
QString plain(const QAction& action) {
    // Removes each "&", not just the first, so a title with a doubled "&&" would lose both. The
    // titles the tests compare have none.
    return QString(action.text()).remove(QLatin1Char('&'));
}

// A whole Downloads window over its own engine: a change in the engine calls the subscription,
// which updates the model, and the view shows that. The view's requests go out to three doubles,
// for the other windows, the desktop and the alerts, where tests read them back. Since the
// subscription's callback holds `this`, a Window has to stay at the address where it was built; a
// test that hands one around keeps it behind a unique_ptr.
struct Window {
    explicit Window(std::vector<DownloadRecord> saved = mixedList())
        : engine((TestSupport::widgetApplication(), std::move(saved))),
          model(engine.views(), [] { return std::vector<RillvaneCore::Rule>{}; }),
          subscription(engine.manager->onChange([this] { model.update(); })),
          view(RillvaneUI::DownloadsView::Services{model, *engine.actions, windows, workspace, panels}) {
        // A fixed size gives the rows the same rectangles in each run. The events processed after
        // show() let the pending layout happen, without which the first visualRect a test asks for
        // could be that of a list not laid out yet.
        view.resize(880, 500);
        view.prepare(std::nullopt);
        view.show();
        QCoreApplication::processEvents();
    }

    // The window's parts, found by their names.
    template <typename Part> Part& part(const char* name) {
        // Looks through the whole tree below the view, and both the type and the object name have
        // to match. Actions are found the same way as widgets, being QObjects with a parent, so
        // renaming an object in the window breaks the tests that use its name.
        Part* found = view.findChild<Part*>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }
    RillvaneUI::DownloadsList& list() { return part<RillvaneUI::DownloadsList>("DownloadsList"); }
    // The list's own model is the sorting and filtering proxy, not the DownloadsModel: its row
    // numbers count what is shown, in the order shown. `position` turns one numbering into the
    // other.
    QAbstractItemModel& listModel() { return *list().model(); }
    QSplitter& split() { return part<QSplitter>("DownloadsSplit"); }
    QAction& newDownloadAction() { return part<QAction>("New Download"); }
    QComboBox& filterPicker() { return part<QComboBox>("Show"); }
    QAction& pauseAllAction() { return part<QAction>("Pause All"); }
    QAction& resumeAllAction() { return part<QAction>("Resume All"); }
    QAction& detailsAction() { return part<QAction>("Details"); }
    QToolButton& paneDetailsButton() { return part<QToolButton>("PaneDetails"); }
    QLineEdit& searchField() { return part<QLineEdit>("Search"); }
    RillvaneUI::DetailsPane& detailsPane() { return part<RillvaneUI::DetailsPane>("DetailsPane"); }
    QWidget& overlay() { return part<QWidget>("Overlay"); }
    QLabel& overlayTitle() { return part<QLabel>("OverlayTitle"); }
    QLabel& overlayText() { return part<QLabel>("OverlayText"); }
    QPushButton& overlayButton() { return part<QPushButton>("OverlayButton"); }
    // The list's row at `at`, and where the list shows the download's row.
    QModelIndex shownIndex(int at) { return listModel().index(at, 0); }
    // Goes from the id to the model's row, then through the proxy to the list's row. The result is
    // empty in two cases: the model has no row for the id, or the filter or search hides the row,
    // for which mapFromSource gives an invalid index.
    std::optional<int> position(std::int64_t id) {
        const auto at = model.position(id);
        const QModelIndex shown =
            at ? static_cast<QSortFilterProxyModel&>(listModel()).mapFromSource(model.index(*at)) : QModelIndex();
        return shown.isValid() ? std::optional<int>(shown.row()) : std::nullopt;
    }

    // The rectangle is in the viewport's coordinates and moves with scrolling, sorting and
    // resizing, so ask for it again after anything that can shift the rows. For an id that isn't
    // shown a failure is recorded and row 0 is used, so that the empty optional isn't read.
    QRect rectOf(std::int64_t id) {
        const auto at = position(id);
        EXPECT_TRUE(at.has_value()) << id;
        return list().visualRect(shownIndex(at.value_or(0)));
    }
    // Aims 100 pixels left of the row's centre to keep off the row's button, since a click there
    // acts on the download and doesn't select it. The click goes to the viewport, the widget that
    // receives an item view's mouse events. Without a modifier it replaces the selection; with
    // Control it adds to it.
    void click(std::int64_t id, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(list().viewport(), Qt::LeftButton, modifiers, rectOf(id).center() - QPoint(100, 0));
    }
    // Takes the focus first, as an earlier step may have left it in the search field or a sheet.
    // Keys go to the list itself, unlike clicks, which go to its viewport.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        list().setFocus();
        QTest::keyClick(&list(), key, modifiers);
    }
    // Builds the menu without opening it, which would wait for a choice. Separators come out as
    // "---" so that a test can check the grouping as well as the titles.
    std::vector<std::string> menuTitles(const std::vector<DownloadRow>& rows) {
        std::vector<std::string> titles;
        const auto menu = view.menu(rows);
        for (QAction* action : menu->actions()) {
            titles.push_back(action->isSeparator() ? "---" : plain(*action).toStdString());
        }
        return titles;
    }
    // Chooses the item whose title matches once its access key marker is taken out, and returns at
    // once, since the menu belongs to this call and ends with it. A title that isn't offered is a
    // failure, so a test can't pass by choosing nothing.
    void trigger(const std::vector<DownloadRow>& rows, const std::string& title) {
        auto menu = view.menu(rows);
        for (QAction* action : menu->actions()) {
            if (plain(*action).toStdString() == title) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no item " << title;
    }
    // The ids pass through a set, so the order in the braces doesn't matter and a repeated id
    // counts once.
    std::vector<DownloadRow> rows(std::initializer_list<std::int64_t> ids) {
        return model.rows(std::set<std::int64_t>(ids));
    }

    // The order of these members matters. They are built from the top down, and the view, which
    // holds references to the model and the doubles, comes last and so is destroyed first. The
    // subscription comes after the model its callback updates, and is gone before that model is.
    Engine engine;
    RillvaneUI::DownloadsModel model;
    MarblethCore::Subscription subscription;
    WindowsTesting::WindowsRecorder windows;
    WorkspaceRecorder workspace;
    TestSupport::ScriptedPanels panels;
    RillvaneUI::DownloadsView view;
};

// At most one of the two actions is on show at a time. These are the visible flags of the actions,
// which the toolbar's buttons follow.
TEST(DownloadsViewTest, TheToolbarOffersPauseAllOrResumeAll) {
    Window window;
    // Something is queued or starting: Pause All.
    EXPECT_TRUE(window.pauseAllAction().isVisible());
    EXPECT_FALSE(window.resumeAllAction().isVisible());
    // No events are processed between this and the checks below: pausing has to reach the toolbar
    // through the engine's change notice within the call itself.
    window.pauseAllAction().trigger();
    // Now paused ones: Resume All, enabled.
    EXPECT_FALSE(window.pauseAllAction().isVisible());
    EXPECT_TRUE(window.resumeAllAction().isVisible());
    EXPECT_TRUE(window.resumeAllAction().isEnabled());
    window.resumeAllAction().trigger();
    EXPECT_TRUE(window.pauseAllAction().isVisible());

    // With no downloads there is nothing to pause and nothing to resume. The toolbar then keeps
    // Resume All in its place, disabled, rather than showing neither.
    Window nothing(std::vector<DownloadRecord>{});
    EXPECT_TRUE(nothing.resumeAllAction().isVisible());
    EXPECT_FALSE(nothing.resumeAllAction().isEnabled());
    EXPECT_EQ(window.newDownloadAction().toolTip().toStdString(), "New Download (Ctrl+N)");
    EXPECT_EQ(window.filterPicker().toolTip().toStdString(), "Which downloads to show");
}

TEST(DownloadsViewTest, TheRowButtonActsOnItsDownload) {
    Window window;
    // Takes the button's place from the delegate's own buttonRect and clicks on the viewport
    // there. The row's rectangle is asked for anew on each click, as an earlier one may have
    // changed the list.
    const auto clickButton = [&](std::int64_t id) {
        QTest::mouseClick(window.list().viewport(), Qt::LeftButton, Qt::NoModifier,
                          RillvaneUI::DownloadRowDelegate::buttonRect(window.rectOf(id)).center());
    };
    clickButton(3); // paused: Resume
    EXPECT_EQ(window.engine.state(3), Case::queued);
    clickButton(7); // queued: Pause
    EXPECT_EQ(window.engine.state(7), Case::paused);
    clickButton(4); // a fresh link is needed: the sheet
    ASSERT_NE(window.view.updateLinkSheet(), nullptr);
    window.view.updateLinkSheet()->cancel().click();
    clickButton(1); // finished with a file: shown, or its folder when the file is gone
    // One call in total: resuming, pausing and opening the sheet asked nothing of the desktop.
    // `present` is empty here, so file1.bin counts as gone and its folder is opened in its place.
    EXPECT_EQ(window.workspace.calls, (std::vector<std::string>{"open file:///saved/"}));
    // A click on the button does not select the row.
    EXPECT_TRUE(window.view.selection().empty());
}

// The view keeps its selection as a set of ids, apart from the list's selection model. After 4 is
// removed the three answers differ: `selection()` still has both ids, `selected()` gives the one
// row that exists, and the list has one index selected. Code that needs rows has to use
// `selected()`.
TEST(DownloadsViewTest, KeepsTheSelectionForIdsThatHaveNoRow) {
    Window window;
    window.view.setSelection({3, 4});
    window.engine.manager->remove(4);
    EXPECT_EQ(window.view.selection(), (std::set<std::int64_t>{3, 4}));
    EXPECT_EQ(window.model.row(4), nullptr);
    const auto selected = window.view.selected();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected.front().id, 3);
    EXPECT_EQ(window.list().selectionModel()->selectedIndexes().size(), 1);
}

TEST(DownloadsViewTest, TheContextMenuActsOnTheRowsItWasOpenedFor) {
    Window window;
    // A finished download has nothing to pause or resume, so the group before the first separator
    // is empty and the menu begins with "---".
    EXPECT_EQ(window.menuTitles(window.rows({1})),
              (std::vector<std::string>{"---", "Open", "Show in Folder", "Copy Link", "Open Link in Browser", "---",
                                        "Remove from List", "Move to Trash"}));
    // 2 has failed and 3 is paused. The two share one item for going on, titled for the failed
    // one, and the items that concern a single file or link are left out.
    EXPECT_EQ(window.menuTitles(window.rows({2, 3})),
              (std::vector<std::string>{"Try Again", "Download Next", "---", "Remove from List"}));

    // A secondary click on a selected row concerns the selection; on another row, that row alone.
    window.click(3);
    window.click(2, Qt::ControlModifier);
    EXPECT_EQ(window.view.selection(), (std::set<std::int64_t>{2, 3}));
    std::vector<std::int64_t> ids;
    for (const DownloadRow& row : window.view.menuRows(window.rectOf(3).center())) {
        ids.push_back(row.id);
    }
    // The rows come in the list's order, newest first, not in the order they were clicked or in
    // the set's order: hence 3 before 2.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 2}));
    // 7 is outside the selection {2, 3}, so it is the row the menu would concern.
    EXPECT_EQ(window.view.menuRows(window.rectOf(7).center()).front().id, 7);

    window.trigger(window.rows({2, 3}), "Try Again");
    EXPECT_EQ(window.engine.state(2), Case::queued);
    EXPECT_EQ(window.engine.state(3), Case::queued);

    window.trigger(window.rows({1}), "Copy Link");
    window.trigger(window.rows({1}), "Open Link in Browser");
    // Has to come before Show in Folder, which reveals the file itself only while the file is
    // there.
    window.workspace.present.insert("file:///saved/file1.bin");
    window.trigger(window.rows({1}), "Show in Folder");
    window.trigger(window.rows({1}), "Open");
    window.workspace.runs.insert("file:///saved/file1.bin");
    window.trigger(window.rows({1}), "Open");
    // The five texts follow the five choices in order. The last two come from the same item, Open:
    // the first time the file is opened, and once `runs` holds it, it is revealed instead, so that
    // choosing Open doesn't start a program.
    EXPECT_EQ(window.workspace.calls,
              (std::vector<std::string>{"copy " + link(1).absoluteString(), "open " + link(1).absoluteString(),
                                        "reveal file:///saved/file1.bin", "open file:///saved/file1.bin",
                                        "reveal file:///saved/file1.bin"}));

    window.trigger(window.rows({1, 5}), "Move to Trash");
    // 5 is still starting and has no finished file, so it is neither named in the call nor taken
    // off the list, though it was among the rows the menu was built for. Only 1 goes.
    EXPECT_EQ(window.workspace.calls.back(), "trash file:///saved/file1.bin");
    EXPECT_EQ(window.engine.record(1), nullptr);
    EXPECT_NE(window.engine.record(5), nullptr);

    window.trigger(window.rows({7}), "Prioritize");
    EXPECT_EQ(window.engine.record(7)->prioritized, true);
    window.trigger(window.rows({4, 5}), "Remove from List");
    EXPECT_EQ(window.engine.record(4), nullptr);
    EXPECT_EQ(window.engine.record(5), nullptr);
}

TEST(DownloadsViewTest, DownloadNextMovesTheChosenQueuedOnesToTheHeadOfTheLine) {
    std::vector<DownloadRecord> saved;
    saved.push_back(DownloadTesting::saved(1, DownloadState::queued())); // takes the one slot
    for (std::int64_t id = 2; id <= 6; ++id) {
        saved.push_back(DownloadTesting::saved(id, DownloadState::queued()));
    }
    saved.push_back(DownloadTesting::saved(7, DownloadState::paused()));
    Window window(saved);
    // Checks the starting point: 1 has the slot and isn't in the line, and the paused 7 isn't
    // either. The places named below count from 1 in this line.
    ASSERT_EQ(window.engine.queue(), (std::vector<std::int64_t>{2, 3, 4, 5, 6}));
    // Queued 3 (place 2) and 5 (place 4) and the paused 7: the queued ones first in their order, then 7.
    window.trigger(window.rows({3, 5, 7}), "Download Next");
    const std::vector<std::int64_t> queue = window.engine.queue();
    // The comparison below takes the first three places by iterator, so a shorter line has to stop
    // the test here.
    ASSERT_GE(queue.size(), 3u);
    // From {2, 3, 4, 5, 6} the line now begins 3, 5, 7. Only its head is compared; the order of
    // those left behind isn't part of this test.
    EXPECT_EQ(std::vector<std::int64_t>(queue.begin(), queue.begin() + 3), (std::vector<std::int64_t>{3, 5, 7}));
}

TEST(DownloadsViewTest, TheDetailsPaneShowsTheOneSelectedDownload) {
    Window window;
    EXPECT_FALSE(window.detailsPane().isVisible());
    EXPECT_EQ(window.detailsAction().toolTip().toStdString(), "Show the selected download's details");
    window.detailsAction().trigger();
    EXPECT_TRUE(window.view.inspecting());
    EXPECT_TRUE(window.detailsPane().isVisible());
    EXPECT_FALSE(window.detailsAction().isVisible());
    EXPECT_EQ(window.paneDetailsButton().defaultAction()->toolTip().toStdString(), "Hide the details");
    // The pane is open but nothing is selected, so it has no download to describe.
    EXPECT_EQ(window.detailsPane().row(), std::nullopt);

    window.click(1);
    ASSERT_TRUE(window.detailsPane().row().has_value());
    EXPECT_EQ(window.detailsPane().row()->id, 1);
    // Collects the texts anew on each call, since the pane changes with the selection. isVisibleTo
    // asks whether a label would show if the pane did, which leaves out the labels the pane keeps
    // but has hidden.
    const auto texts = [&] {
        std::set<std::string> made;
        for (const QLabel* label : window.detailsPane().findChildren<QLabel*>()) {
            if (label->isVisibleTo(&window.detailsPane())) {
                made.insert(label->text().toStdString());
            }
        }
        return made;
    };
    EXPECT_TRUE(texts().contains("SHA-256"));
    EXPECT_TRUE(texts().contains("The file matches it"));
    EXPECT_TRUE(texts().contains("Pieces"));
    const auto buttons = [&] {
        std::set<std::string> made;
        for (const QPushButton* button : window.detailsPane().findChildren<QPushButton*>()) {
            if (button->isVisibleTo(&window.detailsPane())) {
                made.insert(button->text().toStdString());
            }
        }
        return made;
    };
    // Compared as a whole set, so a button too many fails as well. 1 is finished and has a
    // checksum: it can be changed, and there is no link left to update. 7, below, is unfinished
    // and has no checksum, so it gets Add Checksum and Update Link.
    EXPECT_EQ(buttons(), (std::set<std::string>{"Change Checksum\u2026"}));

    window.click(7);
    EXPECT_TRUE(texts().contains("None given"));
    EXPECT_TRUE(texts().contains("Not known yet"));
    EXPECT_EQ(buttons(), (std::set<std::string>{"Add Checksum\u2026", "Update Link\u2026"}));

    window.click(3, Qt::ControlModifier);
    // With two selected there is no single download to describe, and the pane goes empty rather
    // than keeping the last one.
    EXPECT_EQ(window.detailsPane().row(), std::nullopt);

    // Selected and hidden by the filter: still the one described.
    window.click(2);
    // The picker changes what the list shows, but the selection is kept by id and the pane gets
    // its row from the model, so neither depends on the row being in view.
    window.filterPicker().setCurrentText("Finished");
    EXPECT_EQ(window.view.selection(), (std::set<std::int64_t>{2}));
    ASSERT_TRUE(window.detailsPane().row().has_value());
    EXPECT_EQ(window.detailsPane().row()->id, 2);

    window.paneDetailsButton().defaultAction()->trigger();
    EXPECT_FALSE(window.view.inspecting());
    EXPECT_TRUE(window.detailsAction().isVisible());
}

TEST(DownloadsViewTest, TheChecksumSheetChecksWhatIsTypedAndSetsIt) {
    Window window;
    window.view.openChecksumSheet(*window.model.row(3));
    RillvaneUI::ChecksumSheet* sheet = window.view.checksumSheet();
    ASSERT_NE(sheet, nullptr);
    // A dialog of the window, modal to it, that can't be minimised or maximised.
    EXPECT_EQ(sheet->windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_FALSE(sheet->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(sheet->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &window.view);
    // `remove()` is null for a download that has no checksum yet, as there would be nothing to
    // remove. Further down, once one is set, the same call gives a button.
    EXPECT_EQ(sheet->remove(), nullptr);
    EXPECT_FALSE(sheet->status().isVisibleTo(sheet));
    EXPECT_FALSE(sheet->check().isEnabled());
    // Typed key by key, as a user would, so the sheet judges the text after each letter and not
    // just at the end.
    QTest::keyClicks(&sheet->field(), "hello");
    EXPECT_EQ(sheet->status().text().toStdString(), "That isn't a checksum Rillvane knows.");
    EXPECT_FALSE(sheet->check().isEnabled());
    // Return with a text that holds no checksum does nothing.
    QTest::keyClick(&sheet->field(), Qt::Key_Return);
    EXPECT_NE(window.view.checksumSheet(), nullptr);
    // An empty field isn't a mistake: the status line goes away instead of complaining, while
    // "hello" above brought it up.
    sheet->field().clear();
    EXPECT_FALSE(sheet->status().isVisibleTo(sheet));
    // SHA-1 has 160 bits, which is 40 hexadecimal digits, so forty times "e" after the prefix is a
    // well-formed digest.
    QTest::keyClicks(&sheet->field(), QString::fromStdString("sha1:" + std::string(40, 'e')));
    EXPECT_EQ(sheet->status().text().toStdString(), "SHA-1");
    ASSERT_TRUE(sheet->check().isEnabled());
    sheet->check().click();
    // Lets the closing of the sheet finish before the view is asked for it. The old pointer isn't
    // used after this; `sheet` is set again from the view when the next one opens.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.engine.record(3)->checksum, Checksum(Checksum::Algorithm::sha1, std::string(40, 'e')));
    EXPECT_EQ(window.view.checksumSheet(), nullptr);

    // With a checksum: Remove clears it; Cancel changes nothing, and the same sheet opens again.
    window.view.openChecksumSheet(*window.model.row(3));
    sheet = window.view.checksumSheet();
    ASSERT_NE(sheet->remove(), nullptr);
    sheet->cancel().click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.engine.record(3)->checksum.has_value());
    window.view.openChecksumSheet(*window.model.row(3));
    window.view.checksumSheet()->remove()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.engine.record(3)->checksum, std::nullopt);
}

TEST(DownloadsViewTest, TheChecksumSheetGrowsToFitItsTexts) {
    Window window;
    window.view.openChecksumSheet(*window.model.row(3));
    RillvaneUI::ChecksumSheet* sheet = window.view.checksumSheet();
    ASSERT_NE(sheet, nullptr);
    // Run after each change of the sheet. Events are processed first, because a change of text or
    // visibility only asks for a new layout, and the sizes would otherwise still be the old ones.
    const auto everyTextWhole = [&](const char* when) {
        QCoreApplication::processEvents();
        SCOPED_TRACE(when);
        for (QLabel* label : sheet->findChildren<QLabel*>()) {
            if (!label->isVisible()) {
                continue;
            }
            // A wrapped label's height depends on the width it was given, so its size hint says
            // little about the lines it really takes. Labels that don't wrap need just the height
            // of their hint.
            const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
            EXPECT_GE(label->height(), needed) << "cut: " << label->text().toStdString();
            EXPECT_TRUE(sheet->rect().contains(label->geometry())) << label->text().toStdString();
        }
        EXPECT_TRUE(sheet->rect().contains(sheet->check().geometry()));
    };
    everyTextWhole("as it opens");
    QTest::keyClicks(&sheet->field(), "hello");
    ASSERT_TRUE(sheet->status().isVisible());
    everyTextWhole("with the status line");
    // Clearing the field hides the status line again, so the second round checks that the texts
    // left behind still fit after the layout has changed back.
    sheet->field().clear();
    everyTextWhole("with the status line gone again");
}

TEST(DownloadsViewTest, TheLinkSheetGivesTheFirstLink) {
    Window window;
    window.view.openUpdateLinkSheet(*window.model.row(4));
    RillvaneUI::UpdateLinkSheet* sheet = window.view.updateLinkSheet();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(&sheet->field(), "no link");
    EXPECT_FALSE(sheet->updateButton().isEnabled());
    // The field holds a numbered range and a second link. The range [01-20] stands for twenty
    // links, part01.zip to part20.zip with the leading zero kept, and the sheet takes the first of
    // them; the other address is left aside.
    sheet->field().setText("https://fresh.example.com/part[01-20].zip https://other.example.com/x");
    ASSERT_TRUE(sheet->updateButton().isEnabled());
    sheet->updateButton().click();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.engine.record(4)->url, url("https://fresh.example.com/part01.zip"));
    EXPECT_EQ(window.view.updateLinkSheet(), nullptr);
}

// The model's notice shows above the list while there is one, the latest in place of the one before.
TEST(DownloadsViewTest, TheNoticeShowsWhatTheModelHasToTell) {
    Window window;
    QLabel& notice = window.part<QLabel>("Notice");
    EXPECT_FALSE(notice.isVisible());
    window.model.setNotice("The list was set aside.");
    EXPECT_TRUE(notice.isVisible());
    EXPECT_EQ(notice.text().toStdString(), "The list was set aside.");
    window.model.setNotice("A save failed.");
    EXPECT_EQ(notice.text().toStdString(), "A save failed.");
    window.model.setNotice("");
    EXPECT_FALSE(notice.isVisible());

    // One told before the window was made shows as it opens.
    Window later;
    later.model.setNotice("Told early.");
    // A second view over the same model and doubles as `later`'s own, built once the notice is
    // already set. It is declared after `later`, so it is destroyed before the things it refers
    // to.
    RillvaneUI::DownloadsView second(RillvaneUI::DownloadsView::Services{later.model, *later.engine.actions,
                                                                         later.windows, later.workspace, later.panels});
    second.show();
    QCoreApplication::processEvents();
    // Looked up directly, because `part` searches the view inside a Window, which here would be
    // the first one.
    const auto* shown = second.findChild<QLabel*>(QStringLiteral("Notice"));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->text().toStdString(), "Told early.");
}

TEST(DownloadsViewTest, OverlaysForNoDownloadsAndNoResults) {
    Window empty(std::vector<DownloadRecord>{});
    EXPECT_TRUE(empty.overlay().isVisible());
    EXPECT_EQ(empty.overlayTitle().text().toStdString(), "No downloads");
    EXPECT_EQ(empty.overlayText().text().toStdString(),
              "Press Ctrl+V to paste a link, drop one here, or select one anywhere and middle-click the tray icon.");
    // A filter and a search are both set on a list that has no downloads at all. The title stays
    // "No downloads": that there is nothing to search comes before the search finding nothing.
    empty.filterPicker().setCurrentText("Failed");
    empty.searchField().setText("x");
    EXPECT_EQ(empty.overlayTitle().text().toStdString(), "No downloads");
    QTest::mouseClick(&empty.overlayButton(), Qt::LeftButton);
    EXPECT_EQ(empty.windows.opened, (std::vector<std::string>{"add"}));

    Window window;
    EXPECT_FALSE(window.overlay().isVisible());
    window.searchField().setText("nothing like it");
    EXPECT_TRUE(window.overlay().isVisible());
    EXPECT_EQ(window.overlayTitle().text().toStdString(), "No Results");
    // Asked relative to the overlay, so the answer is about the button itself and not about the
    // overlay around it. A search without results offers no button; the empty list does.
    EXPECT_FALSE(window.overlayButton().isVisibleTo(&window.overlay()));
    window.searchField().setText("PART");
    EXPECT_FALSE(window.overlay().isVisible());
    EXPECT_EQ(window.view.shown().size(), 1u);
}

TEST(DownloadsViewTest, PasteAndDropGoToTheNewDownloadWindow) {
    Window window;
    // The clipboard belongs to the whole application, so each paste sets it first and doesn't rely
    // on what an earlier step or test left there.
    QApplication::clipboard()->setText("just words");
    window.key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(window.windows.opened.empty());
    QApplication::clipboard()->setText("https://a.example.com/1 and https://a.example.com/2");
    window.key(Qt::Key_V, Qt::ControlModifier);
    // One request with both links, in the order they stand in the text; the word between them is
    // dropped.
    EXPECT_EQ(window.windows.opened, (std::vector<std::string>{"add https://a.example.com/1 https://a.example.com/2"}));

    QMimeData dropped;
    // The same address twice, and the check below expects it once: a drop is rid of its duplicates
    // before the window is asked for.
    dropped.setUrls({QUrl("https://b.example.com/x"), QUrl("https://b.example.com/x")});
    // Qt sends a drag's enter event before its drop, so the test does the same, to the viewport.
    // The events point to the mime data without owning it, so `dropped` has to outlive both of
    // them.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.list().viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.list().viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(window.windows.opened.back(), "add https://b.example.com/x");

    QMimeData words;
    words.setText("nothing to fetch");
    QDragEnterEvent enterWords(QPoint(20, 20), Qt::CopyAction, &words, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.list().viewport(), &enterWords);
    QDropEvent none(QPointF(20, 20), Qt::CopyAction, &words, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.list().viewport(), &none);
    // Text without a link is accepted as a drop and still opens nothing: the count stays at 2, one
    // for the paste and one for the drop before.
    EXPECT_TRUE(none.isAccepted());
    EXPECT_EQ(window.windows.opened.size(), 2u);
}

TEST(DownloadsViewTest, SpacePausesOrResumesAndDeleteRemoves) {
    Window window;
    // Queued, paused and finished selected.
    window.click(7);
    window.click(3, Qt::ControlModifier);
    window.click(1, Qt::ControlModifier);
    // One key press treats each selected download by its own state: the queued 7 is paused, the
    // paused 3 goes back in line and the finished 1 stays as it is.
    window.key(Qt::Key_Space);
    EXPECT_EQ(window.engine.state(7), Case::paused);
    EXPECT_EQ(window.engine.state(3), Case::queued);
    EXPECT_EQ(window.engine.state(1), Case::finished);

    // A finished file stays on disk and a failed download saved nothing: no question.
    window.click(2);
    window.click(1, Qt::ControlModifier);
    window.key(Qt::Key_Delete);
    EXPECT_EQ(window.engine.record(1), nullptr);
    EXPECT_EQ(window.engine.record(2), nullptr);
    EXPECT_TRUE(window.panels.alerts.empty());
    // Backspace removes nothing on Linux, and is still taken.
    window.click(6);
    window.key(Qt::Key_Backspace);
    EXPECT_NE(window.engine.record(6), nullptr);
    // Made by hand and sent directly, because the test needs the event afterwards to see whether
    // the list accepted it, and QTest::keyClick keeps its event to itself.
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, "\b");
    QCoreApplication::sendEvent(&window.list(), &backspace);
    EXPECT_TRUE(backspace.isAccepted());
    EXPECT_NE(window.engine.record(6), nullptr);
    // mixedList has seven downloads, and Delete took 1 and 2, which leaves five: neither Backspace
    // removed anything.
    EXPECT_EQ(window.view.shown().size(), 5u);

    // Nothing selected: the space bar is still taken.
    window.view.setSelection({});
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QCoreApplication::sendEvent(&window.list(), &space);
    EXPECT_TRUE(space.isAccepted());
}

// Assistive technology reads each fact's title and then its value, the title naming it, and the folder's value
// is the path itself, wrapped without characters put into it.
TEST(DownloadsViewTest, TheDetailsFactsPairTitlesWithValuesAndTheFolderIsThePathAsItIs) {
    Window window;
    window.detailsAction().trigger();
    window.click(1);
    ASSERT_TRUE(window.detailsPane().row().has_value());
    // Finds a label by its text; where two labels have the same text, the later one is kept.
    // Asking for a missing title adds a null pointer, which the ASSERT below reports under that
    // title.
    std::map<QString, QLabel*> titles;
    std::vector<QLabel*> order;
    for (QLabel* label : window.detailsPane().findChildren<QLabel*>()) {
        // Keeps the order in which findChildren returns the labels, taken here as the order they
        // are read in. `before` compares two places in it.
        order.push_back(label);
        titles[label->text()] = label;
    }
    const auto before = [&](QLabel* a, QLabel* b) { return std::ranges::find(order, a) < std::ranges::find(order, b); };
    for (const char* title : {"Size", "Downloaded", "Connections", "Folder", "Added"}) {
        QLabel* titled = titles[QString::fromUtf8(title)];
        ASSERT_NE(titled, nullptr) << title;
        // The title's buddy is the value label. That link is what tells assistive technology which
        // title belongs to a value, and the accessible relation checked below comes from it.
        auto* value = qobject_cast<QLabel*>(titled->buddy());
        ASSERT_NE(value, nullptr) << title << " names its value";
        EXPECT_TRUE(before(titled, value)) << title << " is read before its value";
        const QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(value);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->relations(QAccessible::Label).isEmpty()) << title << ": labelled by its title";
    }
    QLabel* folder = qobject_cast<QLabel*>(titles[QStringLiteral("Folder")]->buddy());
    EXPECT_FALSE(folder->text().isEmpty());
    // U+200B is the zero-width space. It would make a long path break nicely on screen, but it
    // would also end up in a path that is read out or copied.
    EXPECT_FALSE(folder->text().contains(QChar(0x200B)));
    // The path has no spaces, so breaking between words doesn't help it. It comes out taller at 80
    // pixels than at 2000 only if the label can break the path itself.
    folder->setText(QStringLiteral("/a/rather/long/folder/name/that/cannot/fit/on/one/line/of/the/pane"));
    EXPECT_GT(folder->heightForWidth(80), folder->heightForWidth(2000)) << "a long path wraps";
}

// Every item of the context menu carries an access key, a letter of its title that no other item of the menu
// takes, whichever rows it was opened for.
TEST(DownloadsViewTest, TheContextMenuItemsCarryAccessKeys) {
    Window window;
    // One menu for each download in the list and one for all of them together, since the items,
    // and so the letters they compete for, change with the states of the rows.
    std::vector<std::vector<DownloadRow>> selections;
    for (const DownloadRow& row : window.view.shown()) {
        selections.push_back({row});
    }
    selections.push_back(window.view.shown());
    for (const auto& rows : selections) {
        std::set<QChar> taken;
        const auto menu = window.view.menu(rows);
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) {
                continue;
            }
            const QString text = action->text();
            const qsizetype marker = text.indexOf(u'&');
            ASSERT_GE(marker, 0) << text.toStdString();
            // An "&" at the very end would have no letter after it, and the next line reads that
            // letter.
            ASSERT_LT(marker + 1, text.size());
            // insert() gives false when the letter is already in the set. Letters are compared in
            // lower case, because access keys don't tell "S" from "s".
            EXPECT_TRUE(taken.insert(text[marker + 1].toLower()).second) << text.toStdString() << " shares its key";
        }
    }
}

// The row's button and the toolbar's buttons are in reach of the keyboard: the menu key and Shift+F10 open the
// context menu at the current row (which holds what the row's button does), and the toolbar's buttons are Tab stops.
TEST(DownloadsViewTest, TheKeyboardReachesTheRowsActionsAndTheToolbar) {
    Window window;
    // Selects the third row, so that a menu opened at the top of the list rather than at the
    // current row would be noticed.
    window.click(window.view.shown().at(2).id);
    std::vector<QPoint> asked;
    QObject::connect(&window.list(), &QWidget::customContextMenuRequested, &window.view,
                     [&asked](const QPoint& at) { asked.push_back(at); });
    for (const auto& [key, modifiers] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
             {Qt::Key_Menu, Qt::NoModifier}, {Qt::Key_F10, Qt::ShiftModifier}}) {
        // The menu opens and waits; it is closed as soon as it shows.
        QTimer::singleShot(0, [] {
            // Queued before the key is sent, as the key press comes back only when the menu has
            // closed: the timer goes off while the menu waits. The pointer is null if nothing
            // opened, and the count below then tells.
            if (QWidget* popup = QApplication::activePopupWidget()) {
                popup->close();
            }
        });
        window.key(key, modifiers);
    }
    ASSERT_EQ(asked.size(), 2u);
    for (const QPoint& at : asked) {
        EXPECT_EQ(window.list().indexAt(at), window.list().currentIndex());
    }

    for (QAction* action : window.part<QToolBar>("DownloadsToolbar").actions()) {
        auto* button = qobject_cast<QToolButton*>(window.part<QToolBar>("DownloadsToolbar").widgetForAction(action));
        // Separators and other widgets placed in the toolbar aren't tool buttons; the cast gives
        // null for them and they are passed over.
        if (button != nullptr) {
            // TabFocus is one bit of the policy, and StrongFocus contains it, so the test is for
            // the bit and not for one particular policy.
            EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus) << action->text().toStdString();
            EXPECT_EQ(button->accessibleName(), action->text());
        }
    }
}

// Removing from the keyboard leaves the focus on the next row, and that row selected, so that Delete goes on.
TEST(DownloadsViewTest, AfterDeleteTheRowThatTakesTheFocusIsSelected) {
    Window window;
    // Downloads with saved bytes raise a question before they go. The answer is the index of the
    // chosen button, here 0, so the loop below goes on whether or not a row asks.
    window.panels.alertAnswer = [](const Marbleth::Alert&) { return std::size_t{0}; }; // Remove
    const std::size_t before = window.view.shown().size();
    window.click(window.view.shown().front().id);
    for (std::size_t removed = 1; removed <= 3; ++removed) {
        window.key(Qt::Key_Delete);
        QCoreApplication::processEvents();
        ASSERT_EQ(window.view.shown().size(), before - removed);
        // If the list had lost its current row, the index would be invalid and so would this
        // value, which is what the ASSERT checks before the id is read.
        const QVariant current = window.list().currentIndex().data(RillvaneUI::DownloadsModel::IdRole);
        ASSERT_TRUE(current.isValid()) << "the focus stays in the list";
        // The selection is exactly the row that now has the focus. Were it still the removed id,
        // the next Delete would have no row to act on and the loop would stop at the count above.
        EXPECT_EQ(window.view.selection(), std::set<std::int64_t>{current.toLongLong()})
            << "after " << removed << " removed";
        EXPECT_TRUE(window.list().selectionModel()->isSelected(window.list().currentIndex()));
    }
    // A removal that leaves part of the selection keeps the selection as it was.
    window.view.setSelection({});
    window.click(window.view.shown().front().id);
    // Shift+Down extends the selection from the first row to the second, which gives two ids to
    // keep.
    window.key(Qt::Key_Down, Qt::ShiftModifier);
    const std::set<std::int64_t> two = window.view.selection();
    ASSERT_EQ(two.size(), 2u);
    // Removed through the engine, not with a key, and just one of the two. The ids then stay as
    // they were, the removed one included; the selection moves on only when all of it has gone, as
    // in the loop above.
    window.engine.manager->remove(*two.begin());
    QCoreApplication::processEvents();
    EXPECT_EQ(window.view.selection(), two);
}

// The paused download has 400 bytes in its partial file: every way of removing it asks once, and only Remove
// removes it.
TEST(DownloadsViewTest, RemovingWhatHasSavedBytesAsksFirst) {
    Window window;
    // The callback below holds this by reference, so changing it between steps changes the answer
    // to the next question.
    std::size_t answer = 1; // Cancel
    window.panels.alertAnswer = [&answer](const Marbleth::Alert&) { return answer; };
    const auto removeBy = [&window](const std::string& how) {
        if (how == "Delete") {
            window.key(Qt::Key_Delete);
        } else if (how == "menu") {
            window.trigger(window.view.selected(), "Remove from List");
        } else {
            // Called by name through Qt's meta-object system, so removeSelection has to stay known
            // to it under this name; renaming it would still compile and fail only when the test
            // runs.
            QMetaObject::invokeMethod(&window.view, "removeSelection");
        }
    };
    for (const std::string how : {"Delete", "menu", "main menu"}) {
        // Emptied in each round, so that the count of one below belongs to this way of removing
        // and not to the rounds before.
        window.panels.alerts.clear();
        window.click(3);
        window.click(7, Qt::ControlModifier);
        answer = 1;
        removeBy(how);
        ASSERT_EQ(window.panels.alerts.size(), 1u) << how << ": one question for the whole selection";
        // The 400 bytes are those of 3 alone. 7 is queued with nothing saved, so it counts among
        // the 2 downloads and adds nothing to the sum.
        EXPECT_EQ(window.panels.alerts[0].title, "Remove 2 downloads and delete what they've saved (400 bytes)?");
        EXPECT_NE(window.engine.record(3), nullptr) << how << ": cancelled";
        EXPECT_NE(window.engine.record(7), nullptr) << how << ": cancelled";
    }
    // From here on the answer is Remove. With one download the wording turns singular, and 7, no
    // longer selected, stays.
    answer = 0;
    window.click(3);
    window.key(Qt::Key_Delete);
    EXPECT_EQ(window.panels.alerts.back().title, "Remove 1 download and delete what it has saved (400 bytes)?");
    EXPECT_EQ(window.engine.record(3), nullptr);
    EXPECT_NE(window.engine.record(7), nullptr);
}

TEST(DownloadsViewTest, CtrlCCopiesTheSelectedLinksAndCtrlFGoesToSearch) {
    Window window;
    window.click(2);
    window.click(5, Qt::ControlModifier);
    window.key(Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(window.workspace.calls.size(), 1u);
    const std::vector<DownloadRow> selected = window.view.selected();
    ASSERT_EQ(selected.size(), 2u);
    // One copy for the whole selection, one link to a line, in the order of `selected()`. The two
    // checks after it make sure that both links are really there, whichever comes first.
    EXPECT_EQ(window.workspace.calls[0],
              "copy " + selected[0].url.absoluteString() + "\n" + selected[1].url.absoluteString());
    EXPECT_NE(window.workspace.calls[0].find(link(2).absoluteString()), std::string::npos);
    EXPECT_NE(window.workspace.calls[0].find(link(5).absoluteString()), std::string::npos);

    window.view.activateWindow();
    // A widget has the keyboard focus only in the active window, so without this hasFocus() would
    // be false even though Ctrl+F had done its work.
    QApplication::setActiveWindow(&window.view);
    window.key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(window.searchField().hasFocus());

    // F1 is left to whatever is above the list.
    QKeyEvent help(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    // Sent directly so that its acceptance can be read. An ignored key event is passed on to the
    // parent widget, which is how F1 gets past the list.
    QCoreApplication::sendEvent(&window.list(), &help);
    EXPECT_FALSE(help.isAccepted());
}

TEST(DownloadsViewTest, TheSearchTheListAndThePickerAreNamed) {
    Window window;
    EXPECT_EQ(window.searchField().accessibleName(), "Search");
    EXPECT_EQ(window.list().accessibleName(), "Downloads");
    EXPECT_EQ(window.filterPicker().accessibleName(), "Show") << "by its label, not its value";
}

TEST(DownloadsViewTest, OpeningARowOpensItsFileOrShowsIt) {
    Window window;
    window.workspace.present.insert("file:///saved/file1.bin");
    // Worked out once, so that the click and the double click that follows it land on the same
    // spot, as they would from a real mouse.
    const QPoint onFirst = window.rectOf(1).center() - QPoint(100, 0);
    QTest::mouseClick(window.list().viewport(), Qt::LeftButton, Qt::NoModifier, onFirst);
    QTest::mouseDClick(window.list().viewport(), Qt::LeftButton, Qt::NoModifier, onFirst);
    window.click(3);
    window.key(Qt::Key_Return);
    // Two calls: the single clicks opened nothing. 1 has its file in `present` and opens it; the
    // paused 3 has no finished file, so Return opens its folder.
    EXPECT_EQ(window.workspace.calls,
              (std::vector<std::string>{"open file:///saved/file1.bin", "open file:///saved/"}));
}

TEST(DownloadsViewTest, APublishChangesRowsInPlaceAndKeepsTheSelection) {
    Window window;
    window.click(3);
    int resets = 0;
    // A view drops its selection and its current row when its model is reset, so a publish has to
    // arrive as inserted, removed and changed rows. This counts resets of the proxy, the model the
    // list listens to.
    QObject::connect(&window.listModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    window.engine.manager->resume(3);
    window.engine.manager->add(url("https://new.example.com/n.bin"), System::Url::file("/saved", true));
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(window.view.shown().front().name, "n.bin");
    EXPECT_EQ(window.view.selection(), (std::set<std::int64_t>{3}));
    // The new download went in at the top and pushed 3 down, so its row is looked up again before
    // the list's own selection is checked there.
    const auto at = window.position(3);
    ASSERT_TRUE(at.has_value());
    EXPECT_TRUE(window.list().selectionModel()->isSelected(window.shownIndex(*at)));
}

TEST(DownloadsViewTest, PrepareSelectsTheDownloadAndShowsItsDetails) {
    Window window;
    window.click(2);
    // Without an id, prepare leaves the selection as it was and the pane closed. With one, as
    // below, it replaces the selection and opens the pane.
    window.view.prepare(std::nullopt);
    EXPECT_EQ(window.view.selection(), (std::set<std::int64_t>{2}));
    EXPECT_FALSE(window.view.inspecting());
    window.view.prepare(3);
    EXPECT_EQ(window.view.selection(), (std::set<std::int64_t>{3}));
    EXPECT_TRUE(window.view.inspecting());
    EXPECT_EQ(window.detailsPane().row()->id, 3);
    // An id without a download still becomes the selection.
    window.view.prepare(99);
    EXPECT_EQ(window.view.selection(), (std::set<std::int64_t>{99}));
}

TEST(DownloadsViewTest, TheExpectedDigestIsShownWholeAtEveryWidthOfThePane) {
    // This test builds a pane without a Window, whose constructor would otherwise have made the
    // application, and a widget can't exist without one.
    TestSupport::widgetApplication();
    DownloadRow row = RowsTesting::row(1, RillvaneCore::DownloadState::downloading());
    // SHA-256 has 256 bits, which is 64 hexadecimal digits: the longest text the section has to
    // fit in this test.
    row.checksum = RillvaneCore::Checksum(RillvaneCore::Checksum::Algorithm::sha256, std::string(64, 'e'));
    for (const int width : {RillvaneUI::DetailsPane::minimumWidth, RillvaneUI::DetailsPane::idealWidth,
                            RillvaneUI::DetailsPane::maximumWidth}) {
        SCOPED_TRACE(width);
        RillvaneUI::DetailsPane pane({}, {});
        pane.resize(width, 600);
        // Two different calls. The pane's own show(row) fills it and hides QWidget's show() by
        // name, so the qualified call on the next line is needed to put the pane on screen.
        pane.show(row);
        pane.QWidget::show();
        QCoreApplication::processEvents();
        QLabel* digest = nullptr;
        QLabel* algorithm = nullptr;
        for (QLabel* label : pane.findChildren<QLabel*>()) {
            // The digest is found by its first letters and the name by its whole text. A label
            // that doesn't match leaves the pointer as it was, so it stays null only when none
            // matches.
            digest = label->text().startsWith(QStringLiteral("eeee")) ? label : digest;
            algorithm = label->text() == QStringLiteral("SHA-256") ? label : algorithm;
        }
        ASSERT_NE(digest, nullptr);
        ASSERT_NE(algorithm, nullptr);
        const QWidget* viewport = pane.findChild<QScrollArea*>()->viewport();
        // The digest lies inside the scrolled content, so its place is mapped to the viewport
        // before it is compared with the viewport's edges.
        const QRect shown(digest->mapTo(viewport, QPoint(0, 0)), digest->size());
        EXPECT_GE(shown.left(), 0);
        // QRect::right() is the last pixel inside, left plus width minus one, so a viewport 300
        // wide ends at 299.
        EXPECT_LE(shown.right(), viewport->width() - 1) << "the digest runs past the pane's edge";
        EXPECT_GE(digest->width(), digest->sizeHint().width()) << "the digest is cut";
        // Beside the name where both fit, else below it: never over it.
        EXPECT_FALSE(shown.intersects(QRect(algorithm->mapTo(viewport, QPoint(0, 0)), algorithm->sizeHint())));
        if (width == RillvaneUI::DetailsPane::maximumWidth) {
            EXPECT_EQ(digest->y(), algorithm->y()) << "room enough to stand beside the name";
        }
        // The section holds together: the digest right under or beside its name, the status line right under it.
        EXPECT_LE(digest->y() - (algorithm->y() + algorithm->height()), 12) << "a gap between name and digest";
        QLabel* status = nullptr;
        for (QLabel* label : pane.findChildren<QLabel*>()) {
            status = label->text() == QStringLiteral("Checked once every byte is in") ? label : status;
        }
        ASSERT_NE(status, nullptr);
        EXPECT_LE(status->y() - (digest->y() + digest->height()), 12) << "a gap between digest and status";
    }
}

// Finished downloads only, each with its file, so that every row has its Show in Folder button and nothing ticks:
// only the list's own layout can put the rows right.
std::vector<DownloadRecord> finishedList(int count) {
    std::vector<DownloadRecord> made;
    for (int id = 1; id <= count; ++id) {
        DownloadRecord record = saved(id, RillvaneCore::DownloadState::finished());
        record.name = "finished-file-with-a-longish-name-" + std::to_string(id) + ".tar.gz";
        record.size = 2000;
        record.file = System::Url::file("/saved/" + *record.name);
        made.push_back(std::move(record));
    }
    return made;
}

TEST(DownloadsViewTest, RowButtonsStayInViewAtEveryWindowAndPaneSize) {
    Window window(finishedList(30));
    QListView& list = window.list();
    // Measures the list as it stands after the last change. `where` goes into the trace, so a
    // failure tells which size it happened at.
    const auto everyButtonInView = [&](const std::string& where) {
        QCoreApplication::processEvents();
        SCOPED_TRACE(where);
        EXPECT_EQ(list.horizontalScrollBar()->maximum(), 0) << "the list scrolls sideways";
        EXPECT_FALSE(list.horizontalScrollBar()->isVisible());
        const QRect viewport = list.viewport()->rect();
        // Counts the rows that were really measured. Without the check at the end, a list with no
        // row in view would pass for lack of anything to look at.
        int seen = 0;
        for (int at = 0; at < window.listModel().rowCount(); ++at) {
            const QRect row = list.visualRect(window.shownIndex(at));
            if (!row.intersects(viewport)) {
                continue;
            }
            ++seen;
            // A row that kept its width from before a resize would put its button past the edge or
            // short of it, even though the list itself had the right size.
            EXPECT_EQ(row.width(), viewport.width()) << "row " << at << " keeps another width";
            const QRect button = RillvaneUI::DownloadRowDelegate::buttonRect(row);
            // Across, for every row in view; whole, for the rows not cut by the list's top or bottom edge.
            EXPECT_GE(button.left(), viewport.left()) << "row " << at;
            EXPECT_LE(button.right(), viewport.right()) << "row " << at;
            if (viewport.contains(row)) {
                EXPECT_TRUE(viewport.contains(button)) << "row " << at;
            }
        }
        EXPECT_GT(seen, 0);
    };
    everyButtonInView("at the default size");
    // As `rillvane show 1` does: the details pane opens beside the list.
    window.view.prepare(1);
    everyButtonInView("with the pane open");
    for (const QSize size : {QSize(760, 450), QSize(640, 400), QSize(580, 340), QSize(520, 300)}) {
        window.view.resize(size);
        everyButtonInView("at " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
        // Widest, narrowest, then in between, so the list's share both grows and shrinks at each
        // window size.
        for (const int pane : {RillvaneUI::DetailsPane::maximumWidth, RillvaneUI::DetailsPane::minimumWidth,
                               RillvaneUI::DetailsPane::idealWidth}) {
            // The two numbers add up to the window's width, but the splitter also has a handle to
            // fit in and keeps to its parts' minimum sizes. They are what is asked for, and the
            // list may end up with a little less or more.
            window.split().setSizes({size.width() - pane, pane});
            everyButtonInView("at " + std::to_string(size.width()) + " with a pane of " + std::to_string(pane));
        }
    }
    window.view.setInspecting(false);
    everyButtonInView("with the pane closed at the minimum");
    window.view.resize(1400, 700);
    everyButtonInView("wide");
}

TEST(DownloadsViewTest, ShowingADownloadScrollsItsRowIntoView) {
    Window window(finishedList(40));
    // Forty rows are far more than 300 pixels can hold, so the last one is out of view until
    // something scrolls to it.
    window.view.resize(640, 300);
    QCoreApplication::processEvents();
    // The rows are newest first, so the first download's row is the last.
    window.view.prepare(1);
    QCoreApplication::processEvents();
    // Read after the scrolling, since the rectangle is relative to the viewport: before it, the
    // same row would lie below the bottom edge.
    const QRect row = window.rectOf(1);
    EXPECT_TRUE(window.list().viewport()->rect().contains(row)) << "row at y " << row.y();
}

TEST(DownloadsViewTest, ARefusedActionSaysWhyInAnAlert) {
    Window window;
    // Returns the titles gathered since the last call and empties the list, so each check below
    // sees only the alerts of the step just before it.
    const auto alerts = [&] {
        std::vector<std::string> titles;
        for (const Marbleth::Alert& alert : window.panels.alerts) {
            titles.push_back(alert.title);
        }
        window.panels.alerts.clear();
        return titles;
    };
    // Menus built from rows that have moved on since: the engine refuses, and the window says what it said.
    DownloadRow finished = *window.model.row(1);
    // Changes the test's copy of the row, not the engine's record. The menu goes by the row and
    // offers Prioritize, while the engine still knows the download as finished and refuses.
    finished.state = RillvaneCore::DownloadState::paused();
    window.trigger({finished}, "Prioritize");
    EXPECT_EQ(alerts(), std::vector<std::string>{"Download 1 can't go first now: it's finished."});
    DownloadRow starting = *window.model.row(5);
    starting.state = RillvaneCore::DownloadState::paused();
    window.trigger({finished, starting}, "Download Next");
    // Two refusals from one choice make a single alert with a line for each download, in the order
    // of the rows.
    EXPECT_EQ(alerts(), (std::vector<std::string>{"Download 1 isn't waiting its turn or paused.\n"
                                                  "Download 5 isn't waiting its turn or paused."}));
    // What goes through shows nothing; nor does a download gone from the list, whose row went with it.
    window.trigger(window.rows({3}), "Resume");
    DownloadRow gone = *window.model.row(3);
    gone.id = 99;
    window.trigger({gone}, "Pause");
    EXPECT_EQ(alerts(), std::vector<std::string>{});
}

TEST(DownloadsViewTest, TheDesktopFailingToOpenOrTrashIsTold) {
    Window window;
    // The texts have to match what the window passes to the desktop: the address of 1's file and
    // the link of 2. Other addresses still open, as the last step here shows.
    window.workspace.failing = {"file:///saved/file1.bin", link(2).absoluteString()};
    window.trigger(window.rows({1}), "Open");
    ASSERT_EQ(window.panels.alerts.size(), 1u);
    EXPECT_EQ(window.panels.alerts[0].title, "Couldn't open \u201Cfile1.bin\u201D.");
    window.trigger(window.rows({2}), "Open Link in Browser");
    ASSERT_EQ(window.panels.alerts.size(), 2u);
    EXPECT_EQ(window.panels.alerts[1].title, "Couldn't open " + link(2).absoluteString() + ".");
    // The finished row leaves the list though its file stayed where it was.
    window.trigger(window.rows({1}), "Move to Trash");
    ASSERT_EQ(window.panels.alerts.size(), 3u);
    // The name comes from the files that trash() returned as not moved. The counts in this test
    // add up from step to step, as the alerts aren't cleared in between.
    EXPECT_EQ(window.panels.alerts[2].title, "Couldn't move \u201Cfile1.bin\u201D to the trash.");
    EXPECT_EQ(window.model.row(1), nullptr);
    // A link the desktop opens says nothing.
    window.trigger(window.rows({3}), "Open Link in Browser");
    EXPECT_EQ(window.panels.alerts.size(), 3u);
}

} // namespace

// The window offers Pause for a download exactly when the engine pauses it, and one of Resume, Try Again and
// Download Anyway exactly when the engine resumes it; choosing what it offers changes the download, with no alert.
TEST(DownloadsViewTest, TheWindowOffersPauseAndResumeExactlyWhereTheEngineActs) {
    enum class Scene { asSaved, onAHotspot, offline };
    // mixedList's states, with 8 queued too: as saved (5 starting, 6 to 8 queued), held by a hotspot (5 to 8) or
    // waiting offline (5 to 8).
    const auto open = [](Scene scene) {
        auto list = mixedList();
        list.push_back(saved(8, DownloadState::queued()));
        auto window = std::make_unique<Window>(std::move(list));
        if (scene == Scene::onAHotspot) {
            window->engine.manager->setLimitedNetwork(RillvaneEngine::LimitedNetwork::hotspot);
        } else if (scene == Scene::offline) {
            window->engine.manager->setOnline(false);
        }
        // Lets the engine act on the new network before anyone looks, so that the downloads are
        // already waiting where the scene holds them.
        window->engine.endTurn();
        return window;
    };
    const std::vector<std::string> resumeTitles = {"Resume", "Try Again", "Download Anyway"};
    std::vector<std::string> offered;
    for (Scene scene : {Scene::asSaved, Scene::onAHotspot, Scene::offline}) {
        // Three scenes with eight downloads each make 24 cases. A case uses a window to read the
        // menu, two to ask the engine, and one more for each item offered, so no action affects
        // another.
        for (std::int64_t id = 1; id <= 8; ++id) {
            const auto shown = open(scene);
            const DownloadState before = shown->engine.record(id)->state;
            const std::string what = System::Json::dump(before.toJson());
            const auto titles = shown->menuTitles(shown->rows({id}));
            const auto has = [&](const std::string& title) { return std::ranges::find(titles, title) != titles.end(); };
            // Points at the one title the menu has for going on, or at the end when it has none.
            const auto resumeTitle = std::ranges::find_if(resumeTitles, has);
            // What the engine does when asked directly, each in a window of its own.
            const auto changes = [&](bool pause) {
                const auto window = open(scene);
                if (pause) {
                    window->engine.manager->pause(id);
                } else {
                    window->engine.manager->resume(id);
                }
                // True when the call changed the state at once, compared with the same download in
                // a window where nothing was asked.
                return window->engine.record(id)->state != before;
            };
            EXPECT_EQ(has("Pause"), changes(true)) << "Pause for " << what;
            EXPECT_EQ(resumeTitle != resumeTitles.end(), changes(false)) << "resuming " << what;
            // Takes Pause and, where there is one, the title for going on. An empty text stands
            // for none and is passed over, as is Pause where the menu lacks it.
            for (const std::string& title :
                 {std::string("Pause"), resumeTitle == resumeTitles.end() ? "" : *resumeTitle}) {
                if (title.empty() || !has(title)) {
                    continue;
                }
                // The state's JSON, a space and the title, for instance `{"queued":{}} Pause`. The
                // list at the end looks for texts of this form, so a change in how states are
                // written has to be made there too.
                offered.push_back(what + " " + title);
                const auto window = open(scene);
                window->trigger(window->rows({id}), title);
                // The engine finishes its turn before the check, so a change that it would take
                // back in the same turn isn't mistaken for one that holds.
                window->engine.endTurn();
                EXPECT_NE(window->engine.record(id)->state, before) << title << " for " << what;
                EXPECT_TRUE(window->panels.alerts.empty()) << title << " for " << what;
            }
        }
    }
    // Held by a limited network, a download offers Pause beside Download Anyway; waiting offline or for a fresh
    // link, Resume beside Pause.
    for (const std::string expected :
         {"{\"waiting\":{\"_0\":\"limitedNetwork\"}} Pause",
          "{\"waiting\":{\"_0\":\"limitedNetwork\"}} Download Anyway", "{\"waiting\":{\"_0\":\"offline\"}} Pause",
          "{\"waiting\":{\"_0\":\"offline\"}} Resume", "{\"waiting\":{\"_0\":\"linkExpired\"}} Pause",
          "{\"waiting\":{\"_0\":\"linkExpired\"}} Resume", "{\"starting\":{}} Pause", "{\"queued\":{}} Pause",
          "{\"paused\":{}} Resume", "{\"failed\":{\"_0\":\"The server said the file isn't there.\"}} Try Again"}) {
        // The comparisons above would also agree if the window offered nothing and the engine did
        // nothing. Finding these pairs proves that the interesting cases really came up.
        EXPECT_NE(std::ranges::find(offered, expected), offered.end()) << expected;
    }
}

TEST(DownloadsViewTest, ADownloadHeldByALimitedNetworkCanBePausedFromTheWindow) {
    Window window({saved(1, DownloadState::queued()), saved(2, DownloadState::queued())});
    window.engine.manager->setLimitedNetwork(RillvaneEngine::LimitedNetwork::hotspot);
    window.engine.endTurn();
    ASSERT_EQ(window.engine.record(1)->state, DownloadState::waiting(Wait::limitedNetwork));
    ASSERT_EQ(window.engine.record(2)->state, DownloadState::waiting(Wait::limitedNetwork));
    // Its own button carries it on; the menu offers both.
    EXPECT_EQ(window.model.row(1)->allowed().pause, true);
    const auto titles = window.menuTitles(window.rows({1}));
    // The next line reads the first two titles, so a menu with fewer has to stop the test here.
    ASSERT_GE(titles.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{titles[0], titles[1]}), (std::vector<std::string>{"Pause", "Download Anyway"}));
    // Paused, it stays put when the network stops being limited; the other one goes on then.
    window.trigger(window.rows({1}), "Pause");
    EXPECT_EQ(window.engine.state(1), Case::paused);
    // An empty value means that the network is no longer limited. The engine then sends on what it
    // had held itself, while a pause chosen by the user stands.
    window.engine.manager->setLimitedNetwork(std::nullopt);
    window.engine.endTurn();
    EXPECT_EQ(window.engine.state(1), Case::paused);
    // Checks just that 2 has left the wait and wasn't paused with 1. Whether it has started or
    // stands in line is the engine's affair and isn't fixed here.
    EXPECT_NE(window.engine.record(2)->state, DownloadState::waiting(Wait::limitedNetwork));
    EXPECT_NE(window.engine.state(2), Case::paused);
}
