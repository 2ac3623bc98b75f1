// The Downloads window's content offscreen over a real engine with the test doubles of its ports, clicked and typed
// at with QTest.

// Before any Qt header: the test transport has a member that Qt's `emit` keyword would swallow.
#include "Rillvane/DownloadEngine.h"

#include "Rillvane/UI/Downloads/DownloadsView.h"
#include "Rillvane/UI/Downloads/DetailsPane.h"
#include "Rillvane/UI/Downloads/DownloadRowDelegate.h"
#include "Rillvane/UI/Downloads/DownloadsList.h"
#include "Rillvane/UI/Downloads/DownloadsListModel.h"
#include "Rillvane/UI/Downloads/Sheets.h"
#include "Rillvane/UI/Downloads/Workspace.h"
#include "Rillvane/WindowsRecorder.h"
#include "RowsTesting.h"
#include "support/WidgetApplication.h"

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
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

using namespace DownloadTesting;
using Rillvane::DownloadRow;

namespace {

// Notes what the window asked of the desktop, one text per call.
class WorkspaceRecorder final : public Rillvane::Workspace {
public:
    // Each call appends one text in the order made, so a test can compare the whole vector and
    // thereby also prove that nothing else was asked of the desktop.
    void open(const System::Url& url) override { calls.push_back("open " + url.absoluteString()); }
    void reveal(const System::Url& file) override { calls.push_back("reveal " + file.absoluteString()); }
    // All the files of one call go into one text, separated by spaces, so trashing two files
    // together reads differently from two calls. No files at all would leave just "trash".
    void trash(const std::vector<System::Url>& files) override {
        std::string call = "trash";
        for (const System::Url& file : files) {
            call += " " + file.absoluteString();
        }
        calls.push_back(call);
    }
    void copy(const std::string& text) override { calls.push_back("copy " + text); }
    bool exists(const System::Url& file) const override { return present.contains(file.absoluteString()); }
    bool wouldRun(const System::Url& file) const override { return runs.contains(file.absoluteString()); }

    std::vector<std::string> calls;
    // Filled by the tests to steer the view's choices; the recorder itself never changes it or
    // `runs`, not even after a trash call.
    std::set<std::string> present;
    std::set<std::string> runs;
};

// A shown Downloads view with everything it stands on. Members are built in the order they are
// declared and destroyed in reverse, so the view goes first and the subscription goes before the
// model its callback updates. Keep that order when adding members.
struct Window {
    // The doubled parentheses around the engine's argument make a comma expression: the widget
    // application is brought up first and its result dropped, and only `saved` is passed on.
    // Without them the engine would get two arguments. The model's rules are an empty list.
    explicit Window(std::vector<DownloadRecord> saved = mixedList())
        : engine((TestSupport::widgetApplication(), std::move(saved))),
          model(*engine.manager, [] { return std::vector<RillvaneCore::Rule>{}; }),
          subscription(engine.manager->onChange([this] { model.update(); })),
          view(Rillvane::DownloadsView::Services{model, *engine.actions, windows, workspace}) {
        // Size, preparation and showing come before the events are processed, so that rows are
        // laid out and visibility holds by the time a test asks for rectangles or clicks.
        view.resize(880, 500);
        view.prepare(std::nullopt);
        view.show();
        QCoreApplication::processEvents();
    }

    // In the viewport's coordinates, as visualRect gives them. The position is looked up at each
    // call because rows move when downloads are added, removed or filtered. An id that is not
    // listed records a failure and falls back to row 0 instead of reading an empty optional.
    QRect rectOf(std::int64_t id) {
        const auto at = view.listModel().position(id);
        EXPECT_TRUE(at.has_value()) << id;
        return view.list().visualRect(view.listModel().index(at.value_or(0)));
    }
    // Aims 100 pixels left of the row's middle, at the row itself: a press on the row's button
    // would act on the download and leave the selection alone. With ControlModifier the row joins
    // the selection, without it the row replaces it.
    void click(std::int64_t id, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(view.list().viewport(), Qt::LeftButton, modifiers, rectOf(id).center() - QPoint(100, 0));
    }
    // The focus is moved first because an earlier step may have left it in another widget. The
    // press and release then go to the list itself, not to its viewport as the clicks do.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        view.list().setFocus();
        QTest::keyClick(&view.list(), key, modifiers);
    }
    // Reads the menu without showing it. Separators become "---", so an expected list checks the
    // grouping as well as the titles.
    std::vector<std::string> menuTitles(const std::vector<DownloadRow>& rows) {
        std::vector<std::string> titles;
        const auto menu = view.menu(rows);
        for (QAction* action : menu->actions()) {
            titles.push_back(action->isSeparator() ? "---" : action->text().toStdString());
        }
        return titles;
    }
    // Triggers the first item with exactly this title and returns. A title not in the menu is a
    // failure that does not stop the test, and a disabled item would be triggered without effect,
    // so callers check what came of it.
    void trigger(const std::vector<DownloadRow>& rows, const std::string& title) {
        auto menu = view.menu(rows);
        for (QAction* action : menu->actions()) {
            if (action->text().toStdString() == title) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no item " << title;
    }
    // Rows as the model holds them at this moment; call it again after an action instead of
    // keeping the result. The ids pass through a set, so their order and repeats don't count: {2,
    // 3} and {3, 2} ask for the same rows.
    std::vector<DownloadRow> rows(std::initializer_list<std::int64_t> ids) {
        return Rillvane::selectedRows(model.rows(), std::set<std::int64_t>(ids));
    }

    Engine engine;
    Rillvane::DownloadsModel model;
    // Brings the engine's changes to the model. Tests read the view right after an action, without
    // processing events, and rely on the update having arrived by then.
    MarblethCore::Subscription subscription;
    WindowsTesting::WindowsRecorder windows;
    WorkspaceRecorder workspace;
    Rillvane::DownloadsView view;
};

// One of the two actions shows at a time. Triggering it changes the downloads in the engine, and
// the change comes back through the subscription to swap the actions.
TEST(DownloadsViewTest, TheToolbarOffersPauseAllOrResumeAll) {
    Window window;
    // Something is queued or starting: Pause All.
    EXPECT_TRUE(window.view.pauseAllAction().isVisible());
    EXPECT_FALSE(window.view.resumeAllAction().isVisible());
    window.view.pauseAllAction().trigger();
    // Now paused ones: Resume All, enabled.
    EXPECT_FALSE(window.view.pauseAllAction().isVisible());
    EXPECT_TRUE(window.view.resumeAllAction().isVisible());
    EXPECT_TRUE(window.view.resumeAllAction().isEnabled());
    window.view.resumeAllAction().trigger();
    EXPECT_TRUE(window.view.pauseAllAction().isVisible());

    // With no downloads there is nothing to pause or resume: Resume All takes the place but is
    // disabled.
    Window nothing(std::vector<DownloadRecord>{});
    EXPECT_TRUE(nothing.view.resumeAllAction().isVisible());
    EXPECT_FALSE(nothing.view.resumeAllAction().isEnabled());
    EXPECT_EQ(window.view.newDownloadAction().toolTip().toStdString(), "New Download (Ctrl+N)");
    EXPECT_EQ(window.view.filterPicker().toolTip().toStdString(), "Which downloads to show");
}

TEST(DownloadsViewTest, TheRowButtonActsOnItsDownload) {
    Window window;
    // The button's place is worked out anew for each click from the row's current rectangle,
    // through the delegate's own geometry, so the test needs no pixel positions.
    const auto clickButton = [&](std::int64_t id) {
        QTest::mouseClick(window.view.list().viewport(), Qt::LeftButton, Qt::NoModifier,
                          Rillvane::DownloadRowDelegate::buttonRect(window.rectOf(id)).center());
    };
    clickButton(3); // paused: Resume
    EXPECT_EQ(window.engine.state(3), Case::queued);
    clickButton(7); // queued: Pause
    EXPECT_EQ(window.engine.state(7), Case::paused);
    clickButton(4); // a fresh link is needed: the sheet
    ASSERT_NE(window.view.updateLinkSheet(), nullptr);
    // The sheet is modal to the window, so it is closed before the clicks on the list go on.
    window.view.updateLinkSheet()->cancel().click();
    clickButton(1); // finished with a file: shown, or its folder when the file is gone
    // `present` is empty, so file1.bin counts as gone and its folder is opened. As the whole
    // vector is compared, this also shows that the clicks on 3, 7 and 4 asked nothing of the
    // desktop.
    EXPECT_EQ(window.workspace.calls, (std::vector<std::string>{"open file:///saved/"}));
    // A click on the button does not select the row.
    EXPECT_TRUE(window.model.selection().empty());
}

TEST(DownloadsViewTest, TheContextMenuActsOnTheRowsItWasOpenedFor) {
    Window window;
    // Nothing is selected yet: the items follow from the rows handed over, not from the selection.
    EXPECT_EQ(window.menuTitles(window.rows({1})),
              (std::vector<std::string>{"---", "Open", "Show in Folder", "Copy Link", "Open Link in Browser", "---",
                                        "Remove from List", "Move to Trash"}));
    EXPECT_EQ(window.menuTitles(window.rows({2, 3})),
              (std::vector<std::string>{"Try Again", "Download Next", "---", "Remove from List"}));

    // A secondary click on a selected row concerns the selection; on another row, that row alone.
    window.click(3);
    window.click(2, Qt::ControlModifier);
    EXPECT_EQ(window.model.selection(), (std::set<std::int64_t>{2, 3}));
    std::vector<std::int64_t> ids;
    // The selection is a set and would give 2 before 3; the menu's rows come as 3, 2, so their
    // order is not the set's.
    for (const DownloadRow& row : window.view.menuRows(window.rectOf(3).center())) {
        ids.push_back(row.id);
    }
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 2}));
    EXPECT_EQ(window.view.menuRows(window.rectOf(7).center()).front().id, 7);

    window.trigger(window.rows({2, 3}), "Try Again");
    EXPECT_EQ(window.engine.state(2), Case::queued);
    EXPECT_EQ(window.engine.state(3), Case::queued);

    window.trigger(window.rows({1}), "Copy Link");
    window.trigger(window.rows({1}), "Open Link in Browser");
    // From here the file exists, so Show in Folder reveals the file itself and Open opens it.
    window.workspace.present.insert("file:///saved/file1.bin");
    window.trigger(window.rows({1}), "Show in Folder");
    window.trigger(window.rows({1}), "Open");
    // Now the file also counts as one that would run when opened, so the same Open item reveals it
    // instead. That is the second "reveal" and the last of the five expected calls.
    window.workspace.runs.insert("file:///saved/file1.bin");
    window.trigger(window.rows({1}), "Open");
    EXPECT_EQ(window.workspace.calls,
              (std::vector<std::string>{"copy " + link(1).absoluteString(), "open " + link(1).absoluteString(),
                                        "reveal file:///saved/file1.bin", "open file:///saved/file1.bin",
                                        "reveal file:///saved/file1.bin"}));

    // Of the two rows only 1 is trashed and leaves the list; 5 keeps its record and its file is
    // not named in the call.
    window.trigger(window.rows({1, 5}), "Move to Trash");
    EXPECT_EQ(window.workspace.calls.back(), "trash file:///saved/file1.bin");
    EXPECT_EQ(window.engine.record(1), nullptr);
    EXPECT_NE(window.engine.record(5), nullptr);

    // The record is fetched from the engine after the action. It is null once a download has left
    // the list, which is how the removals here are checked.
    window.trigger(window.rows({7}), "Prioritize");
    EXPECT_EQ(window.engine.record(7)->prioritized, true);
    window.trigger(window.rows({4, 5}), "Remove from List");
    EXPECT_EQ(window.engine.record(4), nullptr);
    EXPECT_EQ(window.engine.record(5), nullptr);
}

// The order is read from the engine's queue, not from the rows shown. Download 1 is already
// running in the only slot and so is missing from that queue.
TEST(DownloadsViewTest, DownloadNextMovesTheChosenQueuedOnesToTheHeadOfTheLine) {
    std::vector<DownloadRecord> saved;
    saved.push_back(DownloadTesting::saved(1, DownloadState::queued())); // takes the one slot
    for (std::int64_t id = 2; id <= 6; ++id) {
        saved.push_back(DownloadTesting::saved(id, DownloadState::queued()));
    }
    saved.push_back(DownloadTesting::saved(7, DownloadState::paused()));
    Window window(saved);
    // The starting order must hold for the rest to mean anything, so a mismatch ends the test
    // here.
    ASSERT_EQ(window.engine.queue(), (std::vector<std::int64_t>{2, 3, 4, 5, 6}));
    // Queued 3 (place 2) and 5 (place 4) and the paused 7: the queued ones first in their order, then 7.
    window.trigger(window.rows({3, 5, 7}), "Download Next");
    const std::vector<std::int64_t> queue = window.engine.queue();
    // Guards the range below, which would run past the end of a shorter queue. Only the first
    // three places are compared; the order behind them is left open.
    ASSERT_GE(queue.size(), 3u);
    EXPECT_EQ(std::vector<std::int64_t>(queue.begin(), queue.begin() + 3), (std::vector<std::int64_t>{3, 5, 7}));
}

// The pane describes a download only while exactly one is selected: none and two both leave its
// row empty. Whether it shows at all is the model's `inspecting`, which the two details actions
// turn on and off.
TEST(DownloadsViewTest, TheDetailsPaneShowsTheOneSelectedDownload) {
    Window window;
    EXPECT_FALSE(window.view.detailsPane().isVisible());
    EXPECT_EQ(window.view.detailsAction().toolTip().toStdString(), "Show the selected download's details");
    window.view.detailsAction().trigger();
    EXPECT_TRUE(window.model.inspecting());
    EXPECT_TRUE(window.view.detailsPane().isVisible());
    EXPECT_FALSE(window.view.detailsAction().isVisible());
    EXPECT_EQ(window.view.paneDetailsButton().defaultAction()->toolTip().toStdString(), "Hide the details");
    EXPECT_EQ(window.view.detailsPane().row(), std::nullopt);

    window.click(1);
    ASSERT_TRUE(window.view.detailsPane().row().has_value());
    EXPECT_EQ(window.view.detailsPane().row()->id, 1);
    // Collects the texts of the labels not hidden within the pane, read afresh at each call
    // because they change with the selection. Being a set, it drops repeats and order.
    const auto texts = [&] {
        std::set<std::string> made;
        for (const QLabel* label : window.view.detailsPane().findChildren<QLabel*>()) {
            if (label->isVisibleTo(&window.view.detailsPane())) {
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
        for (const QPushButton* button : window.view.detailsPane().findChildren<QPushButton*>()) {
            if (button->isVisibleTo(&window.view.detailsPane())) {
                made.insert(button->text().toStdString());
            }
        }
        return made;
    };
    // Compared whole, so it also proves that a finished download is offered no Update Link button,
    // unlike the queued 7 below.
    EXPECT_EQ(buttons(), (std::set<std::string>{"Change Checksum\u2026"}));

    window.click(7);
    EXPECT_TRUE(texts().contains("None given"));
    EXPECT_TRUE(texts().contains("Not known yet"));
    EXPECT_EQ(buttons(), (std::set<std::string>{"Add Checksum\u2026", "Update Link\u2026"}));

    // Adds 3 to the selected 7. With two selected the pane describes neither.
    window.click(3, Qt::ControlModifier);
    EXPECT_EQ(window.view.detailsPane().row(), std::nullopt);

    // Selected and hidden by the filter: still the one described.
    window.click(2);
    // Download 2 is not finished, so this filter hides its row. The selection is kept by id, and
    // the pane follows the selection, not the rows shown.
    window.view.filterPicker().setCurrentText("Finished");
    EXPECT_EQ(window.model.selection(), (std::set<std::int64_t>{2}));
    ASSERT_TRUE(window.view.detailsPane().row().has_value());
    EXPECT_EQ(window.view.detailsPane().row()->id, 2);

    window.view.paneDetailsButton().defaultAction()->trigger();
    EXPECT_FALSE(window.model.inspecting());
    EXPECT_TRUE(window.view.detailsAction().isVisible());
}

// Covers the sheet for a download without a checksum and then, once one is set, for the same
// download with it. Every sheet is opened from a fresh row of the model, so the second sees what
// the first stored.
TEST(DownloadsViewTest, TheChecksumSheetChecksWhatIsTypedAndSetsIt) {
    Window window;
    window.view.openChecksumSheet(*window.model.row(3));
    Rillvane::ChecksumSheet* sheet = window.view.checksumSheet();
    ASSERT_NE(sheet, nullptr);
    // A dialog of the window, modal to it, that can't be minimised or maximised.
    EXPECT_EQ(sheet->windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_FALSE(sheet->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(sheet->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &window.view);
    // Null because the download has no checksum to remove yet; the button exists only in a sheet
    // opened for one that has. Check it before use.
    EXPECT_EQ(sheet->remove(), nullptr);
    // Asked relative to the sheet, so the answer is about the label's own hiding and not about
    // whether the sheet is on screen.
    EXPECT_FALSE(sheet->status().isVisibleTo(sheet));
    EXPECT_FALSE(sheet->check().isEnabled());
    QTest::keyClicks(&sheet->field(), "hello");
    EXPECT_EQ(sheet->status().text().toStdString(), "That isn't a checksum Rillvane knows.");
    EXPECT_FALSE(sheet->check().isEnabled());
    // Return with a text that holds no checksum does nothing.
    QTest::keyClick(&sheet->field(), Qt::Key_Return);
    EXPECT_NE(window.view.checksumSheet(), nullptr);
    sheet->field().clear();
    EXPECT_FALSE(sheet->status().isVisibleTo(sheet));
    // A SHA-1 digest is 160 bits, so 40 hexadecimal digits. The "sha1:" in front is accepted and
    // not stored: the record below holds only the algorithm and the 40 digits.
    QTest::keyClicks(&sheet->field(), QString::fromStdString("sha1:" + std::string(40, 'e')));
    EXPECT_EQ(sheet->status().text().toStdString(), "SHA-1");
    ASSERT_TRUE(sheet->check().isEnabled());
    sheet->check().click();
    // Lets the closing finish before the view is asked for its sheet. The old pointer is not used
    // after this; it is fetched again for the next sheet.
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
    // Removing also goes through the engine: the record has no checksum afterwards, while the
    // Cancel before it left the checksum in place.
    window.view.checksumSheet()->remove()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.engine.record(3)->checksum, std::nullopt);
}

// The field may hold more than one link, but a download has one: the update takes the first and
// ignores the rest.
TEST(DownloadsViewTest, TheLinkSheetGivesTheFirstLink) {
    Window window;
    window.view.openUpdateLinkSheet(*window.model.row(4));
    Rillvane::UpdateLinkSheet* sheet = window.view.updateLinkSheet();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(&sheet->field(), "no link");
    EXPECT_FALSE(sheet->updateButton().isEnabled());
    // Two links, the first with a numbered range. [01-20] stands for part01.zip to part20.zip, so
    // the first link is part01.zip, with its leading zero kept; the one on the other host is
    // dropped.
    sheet->field().setText("https://fresh.example.com/part[01-20].zip https://other.example.com/x");
    ASSERT_TRUE(sheet->updateButton().isEnabled());
    sheet->updateButton().click();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.engine.record(4)->url, url("https://fresh.example.com/part01.zip"));
    EXPECT_EQ(window.view.updateLinkSheet(), nullptr);
}

// Two different empty states share one overlay: a list with no downloads at all, and a list whose
// downloads are all hidden by the filter or the search.
TEST(DownloadsViewTest, OverlaysForNoDownloadsAndNoResults) {
    Window empty(std::vector<DownloadRecord>{});
    EXPECT_TRUE(empty.view.overlay().isVisible());
    EXPECT_EQ(empty.view.overlayTitle().text().toStdString(), "No downloads");
    EXPECT_EQ(empty.view.overlayText().text().toStdString(),
              "Press Ctrl+V to paste a link, drop one here, or select one anywhere and middle-click the tray icon.");
    // A filter and a search on an empty list must not turn the title into "No Results", since
    // clearing them would bring nothing back.
    empty.view.filterPicker().setCurrentText("Failed");
    empty.view.searchField().setText("x");
    EXPECT_EQ(empty.view.overlayTitle().text().toStdString(), "No downloads");
    // The button asks for the New Download window without a link, hence a bare "add" with no URL
    // behind it.
    QTest::mouseClick(&empty.view.overlayButton(), Qt::LeftButton);
    EXPECT_EQ(empty.windows.opened, (std::vector<std::string>{"add"}));

    Window window;
    EXPECT_FALSE(window.view.overlay().isVisible());
    window.view.searchField().setText("nothing like it");
    EXPECT_TRUE(window.view.overlay().isVisible());
    EXPECT_EQ(window.view.overlayTitle().text().toStdString(), "No Results");
    EXPECT_FALSE(window.view.overlayButton().isVisibleTo(&window.view.overlay()));
    // The search ignores case and leaves one row, which is enough to take the overlay away.
    window.view.searchField().setText("PART");
    EXPECT_FALSE(window.view.overlay().isVisible());
    EXPECT_EQ(window.view.shown().size(), 1u);
}

// Pasting and dropping both end in a request to open the New Download window, recorded as "add"
// followed by the links. Text without a link opens nothing.
TEST(DownloadsViewTest, PasteAndDropGoToTheNewDownloadWindow) {
    Window window;
    QApplication::clipboard()->setText("just words");
    window.key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(window.windows.opened.empty());
    // The word between the links is left out, and both links go into one request, not one each.
    QApplication::clipboard()->setText("https://a.example.com/1 and https://a.example.com/2");
    window.key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(window.windows.opened,
              (std::vector<std::string>{"add https://a.example.com/1 https://a.example.com/2"}));

    QMimeData dropped;
    // The same link twice is asked for once. The events only point to this data, so it has to
    // outlive them both.
    dropped.setUrls({QUrl("https://b.example.com/x"), QUrl("https://b.example.com/x")});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    // Events are sent straight to the viewport, where the list receives drags, and in the order of
    // a real drag: enter, then drop.
    QCoreApplication::sendEvent(window.view.list().viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.view.list().viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(window.windows.opened.back(), "add https://b.example.com/x");

    QMimeData words;
    words.setText("nothing to fetch");
    QDragEnterEvent enterWords(QPoint(20, 20), Qt::CopyAction, &words, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.view.list().viewport(), &enterWords);
    QDropEvent none(QPointF(20, 20), Qt::CopyAction, &words, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.view.list().viewport(), &none);
    EXPECT_TRUE(none.isAccepted());
    // One request from the paste and one from the drop of links; the words added none, although
    // their drop was accepted.
    EXPECT_EQ(window.windows.opened.size(), 2u);
}

// The keys act on the whole selection, and each download is treated by its own state.
TEST(DownloadsViewTest, SpacePausesOrResumesAndDeleteRemoves) {
    Window window;
    // Queued, paused and finished selected.
    window.click(7);
    window.click(3, Qt::ControlModifier);
    window.click(1, Qt::ControlModifier);
    // One press does both: the queued 7 is paused and the paused 3 queued again, while the
    // finished 1 stays as it was.
    window.key(Qt::Key_Space);
    EXPECT_EQ(window.engine.state(7), Case::paused);
    EXPECT_EQ(window.engine.state(3), Case::queued);
    EXPECT_EQ(window.engine.state(1), Case::finished);

    window.click(2);
    window.click(1, Qt::ControlModifier);
    window.key(Qt::Key_Delete);
    EXPECT_EQ(window.engine.record(1), nullptr);
    EXPECT_EQ(window.engine.record(2), nullptr);
    window.click(6);
    window.key(Qt::Key_Backspace);
    EXPECT_EQ(window.engine.record(6), nullptr);
    // Seven downloads less 1, 2 and 6 leave four.
    EXPECT_EQ(window.view.shown().size(), 4u);

    // Nothing selected: the space bar is still taken.
    window.model.setSelection({});
    // Built by hand because QTest::keyClick does not hand back its event. A key event starts out
    // accepted, so this fails only if a handler ignores it.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QCoreApplication::sendEvent(&window.view.list(), &space);
    EXPECT_TRUE(space.isAccepted());
}

// A double click and Return take the same path. Download 1 has its file and opens it; 3 has none
// present, so its folder is opened instead.
TEST(DownloadsViewTest, OpeningARowOpensItsFileOrShowsIt) {
    Window window;
    window.workspace.present.insert("file:///saved/file1.bin");
    // The same offset as in `click`, kept in a variable so that the click and the double click
    // fall on one point.
    const QPoint onFirst = window.rectOf(1).center() - QPoint(100, 0);
    QTest::mouseClick(window.view.list().viewport(), Qt::LeftButton, Qt::NoModifier, onFirst);
    QTest::mouseDClick(window.view.list().viewport(), Qt::LeftButton, Qt::NoModifier, onFirst);
    window.click(3);
    window.key(Qt::Key_Return);
    EXPECT_EQ(window.workspace.calls,
              (std::vector<std::string>{"open file:///saved/file1.bin", "open file:///saved/"}));
}

TEST(DownloadsViewTest, APublishChangesRowsInPlaceAndKeepsTheSelection) {
    Window window;
    window.click(3);
    int resets = 0;
    // A reset would make the list view drop its selection, so the count must stay at 0 through
    // both a changed state and an added row.
    QObject::connect(&window.view.listModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    window.engine.manager->resume(3);
    window.engine.manager->add(url("https://new.example.com/n.bin"), System::Url::file("/saved", true));
    EXPECT_EQ(resets, 0);
    // The new download goes to the top, which pushes the others down by one.
    EXPECT_EQ(window.view.shown().front().name, "n.bin");
    EXPECT_EQ(window.model.selection(), (std::set<std::int64_t>{3}));
    // Looked up again because the row number has changed. The list must have the row now holding 3
    // selected, not the one that held it before.
    const auto at = window.view.listModel().position(3);
    ASSERT_TRUE(at.has_value());
    EXPECT_TRUE(window.view.list().selectionModel()->isSelected(window.view.listModel().index(*at)));
}

// Preparing without an id leaves the selection and the pane alone, so reopening the window loses
// nothing. With an id it replaces the selection and opens the details.
TEST(DownloadsViewTest, PrepareSelectsTheDownloadAndShowsItsDetails) {
    Window window;
    window.click(2);
    window.view.prepare(std::nullopt);
    EXPECT_EQ(window.model.selection(), (std::set<std::int64_t>{2}));
    EXPECT_FALSE(window.model.inspecting());
    window.view.prepare(3);
    EXPECT_EQ(window.model.selection(), (std::set<std::int64_t>{3}));
    EXPECT_TRUE(window.model.inspecting());
    EXPECT_EQ(window.view.detailsPane().row()->id, 3);
    // An id without a download still becomes the selection.
    window.view.prepare(99);
    EXPECT_EQ(window.model.selection(), (std::set<std::int64_t>{99}));
}

// Measures a pane on its own, without the window, at its narrowest, ideal and widest. The digest
// is 64 characters long, as SHA-256 has 256 bits at four to a hexadecimal digit.
TEST(DownloadsViewTest, TheExpectedDigestIsShownWholeAtEveryWidthOfThePane) {
    // No Window is made here to do it, and Qt needs the application before the first widget.
    TestSupport::widgetApplication();
    DownloadRow row = RowsTesting::row(1, RillvaneCore::DownloadState::downloading());
    row.checksum = RillvaneCore::Checksum(RillvaneCore::Checksum::Algorithm::sha256, std::string(64, 'e'));
    for (const int width : {Rillvane::DetailsPane::minimumWidth, Rillvane::DetailsPane::idealWidth,
                            Rillvane::DetailsPane::maximumWidth}) {
        SCOPED_TRACE(width);
        Rillvane::DetailsPane pane({}, {});
        pane.resize(width, 600);
        // The pane's own `show` takes a row and hides the one of QWidget, which is why the next
        // line has to name the base class to put the widget on screen.
        pane.show(row);
        pane.QWidget::show();
        QCoreApplication::processEvents();
        QLabel* digest = nullptr;
        QLabel* algorithm = nullptr;
        for (QLabel* label : pane.findChildren<QLabel*>()) {
            // Each pointer keeps its value unless this label matches, so both stay null when
            // nothing does, which the assertions below catch before they are used.
            digest = label->text().startsWith(QStringLiteral("eeee")) ? label : digest;
            algorithm = label->text() == QStringLiteral("SHA-256") ? label : algorithm;
        }
        ASSERT_NE(digest, nullptr);
        ASSERT_NE(algorithm, nullptr);
        const QWidget* viewport = pane.findChild<QScrollArea*>()->viewport();
        // Moved into the viewport's coordinates, so that 0 is the visible left edge however deep
        // the label is nested.
        const QRect shown(digest->mapTo(viewport, QPoint(0, 0)), digest->size());
        EXPECT_GE(shown.left(), 0);
        // QRect::right() is the last pixel inside, left + width - 1: in a viewport 300 wide the
        // digest may reach 299.
        EXPECT_LE(shown.right(), viewport->width() - 1) << "the digest runs past the pane's edge";
        EXPECT_GE(digest->width(), digest->sizeHint().width()) << "the digest is cut";
        // Beside the name where both fit, else below it: never over it.
        EXPECT_FALSE(shown.intersects(QRect(algorithm->mapTo(viewport, QPoint(0, 0)), algorithm->sizeHint())));
        // Only the widest pane has to place them side by side; at the other widths either
        // arrangement passes as long as they don't overlap.
        if (width == Rillvane::DetailsPane::maximumWidth) {
            EXPECT_EQ(digest->y(), algorithm->y()) << "room enough to stand beside the name";
        }
    }
}

} // namespace
