// The crash and hang note's content, offscreen: its texts by kind, the report it copies and how long the copy
// button says so, the issue page, and its keys.

#include "Marbleth/CrashNoteView.h"

#include "SettingsTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

using Marbleth::CrashNoteTexts;
using Marbleth::CrashNoteView;
using Model = Marbleth::CrashNote::Model;
using Kind = Model::Kind;

// Work the note asks to run later, run when the test moves the clock past it.
class ManualClock {
public:
    // Stored under the absolute time it falls due, so later steps of the clock don't change when
    // it runs.
    void after(double seconds, std::function<void()> work) { pending_.emplace(now_ + seconds, std::move(work)); }
    // Takes a step and not an absolute time: advance(1.9) followed by advance(0.1) ends at 2.0.
    void advance(double seconds) {
        const double until = now_ + seconds;
        // Steps added in floating point can end a hair below the time they should reach. The small
        // tolerance still runs work due at 2.0 when the sum comes to 1.9999999999999998.
        while (!pending_.empty() && pending_.begin()->first <= until + 1e-9) {
            auto next = pending_.begin();
            // Work that asks for another delay counts it from its own due time, not from the end
            // of the step.
            now_ = next->first;
            std::function<void()> work = std::move(next->second);
            // Taken out before it runs, since the work may add entries, and the loop should see
            // them if they fall due within this step.
            pending_.erase(next);
            work();
        }
        now_ = until;
    }

private:
    double now_ = 0;
    std::multimap<double, std::function<void()>> pending_;
};

// Supplies symbol pictures without an icon theme: whatever name is asked for, the result is a
// plain square in the given size and colour.
QPixmap square(std::string_view, int pixels, const QColor& colour) {
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(colour);
    return pixmap;
}

class CrashNoteViewTest : public testing::Test {
protected:
    // Members are initialised before this body runs, so none of them may be a widget; the views
    // are created inside the tests, when the application exists.
    CrashNoteViewTest() { SettingsTests::application(); }

    // The report arrives when the test delivers it; what happened meanwhile is recorded in `events`.
    CrashNoteView::Environment environment() {
        // Starts from the standard environment and replaces whatever would reach outside the test:
        // the report, the opening of links and the delay.
        CrashNoteView::Environment made = CrashNoteView::Environment::standard(notes, square);
        made.name = "Rillvane";
        made.wording = Marbleth::CrashNote::Wording{"your downloads carry on", "no links", "its downloads by number"};
        made.newIssue = *System::Url::parse("https://code.example.com/rillvane/issues/new");
        made.report = [this](const Model& model, std::function<void(std::string)> completion) {
            events.push_back("report asked");
            // The request is only stored, with its own copy of the model, so a test can look at
            // the view while the report is still on its way.
            waiting.push_back(
                [model, completion = std::move(completion)] { completion("## Report\n" + model.summary + "\n"); });
        };
        made.open = [this](const System::Url& link) { events.push_back("opened " + link.absoluteString()); };
        made.after = [this](double seconds, std::function<void()> work) { clock.after(seconds, std::move(work)); };
        return made;
    }

    void deliverReports() {
        // The list is moved out first, so a completion that asks for another report adds it to
        // `waiting` for the next call and doesn't disturb the loop.
        std::vector<std::function<void()>> now = std::move(waiting);
        waiting.clear();
        for (auto& deliver : now) {
            deliver();
        }
    }

    static QString clipboard() { return QApplication::clipboard()->text(); }

    // Has neither sources nor queues, as the tests get their reports from environment(). It
    // belongs to the fixture and so outlives the views in the test bodies.
    Marbleth::CrashNote::Notes notes{Marbleth::CrashNote::Sources{}, Marbleth::CrashNote::Queues{}};
    ManualClock clock;
    std::vector<std::string> events;
    std::vector<std::function<void()>> waiting;
    // The summary has two lines, so the copy tests also show that its line break survives.
    Model crash{Kind::crash, "0.3.0", "Crashed at 10:04 in Rillvane 0.3.0:\nSIGSEGV"};
};

// Each phrase of the wording goes into one text: the first ends the explanation, the second says
// what the report leaves out, and the third lists what it includes. Only title, explanation and
// symbol depend on the kind.
TEST(CrashNoteTexts, SayWhatHappenedByKind) {
    const Marbleth::CrashNote::Wording wording{"your downloads carry on", "no links", "its downloads by number"};
    struct Case {
        Kind kind;
        std::string title, explanation, symbol;
    };
    const std::vector<Case> cases{
        {Kind::crash, "Rillvane quit unexpectedly",
         "It quit unexpectedly the last time it ran. Sorry about that. It's running again, and your downloads carry "
         "on.",
         "dialog-warning-symbolic"},
        {Kind::hang, "Rillvane stopped responding",
         "It stopped responding the last time it ran. Sorry about that. It's running again, and your downloads "
         "carry on.",
         "hourglass"},
    };
    for (const Case& c : cases) {
        const CrashNoteTexts texts = CrashNoteTexts::of(Model{c.kind, "0.3.0", "x"}, "Rillvane", wording);
        EXPECT_EQ(texts.title, c.title);
        EXPECT_EQ(texts.explanation, c.explanation);
        EXPECT_EQ(texts.symbol, c.symbol);
        EXPECT_EQ(texts.above, "A report of where in Rillvane it happened would help fix it. It has no links, and it "
                               "isn't sent anywhere: you choose where to paste it.");
        EXPECT_EQ(texts.below, "The report also has your Rillvane settings, its downloads by number and the last 10 "
                               "minutes of the log, as Settings \u203A About \u203A Diagnostics copies them.");
    }
    // With the default, empty phrase the full stop follows the continuation directly.
    EXPECT_TRUE(CrashNoteTexts::of(Model{}, "Rillvane", Marbleth::CrashNote::Wording{})
                    .explanation.ends_with("It's running again, and ."));
}

TEST_F(CrashNoteViewTest, ShowsTheTextsAndTheSummaryInABoxOfFixedHeight) {
    // The long summary has 4000 characters without a break and then a second line, far more than
    // the box can show at once.
    for (const std::string& summary : {std::string("short"), std::string(4000, 'x') + "\nend"}) {
        for (Kind kind : {Kind::crash, Kind::hang}) {
            Model model{kind, "0.3.0", summary};
            CrashNoteView view(
                model, [] {}, environment());
            view.resize(600, 500);
            // Showing the view makes Qt lay it out, so the height read below is the real one.
            view.show();
            // The expected texts come from the same function the view is compared with, so this
            // checks that they reach the labels; their wording is checked by the test above.
            const CrashNoteTexts texts = CrashNoteTexts::of(model, "Rillvane", environment().wording);
            EXPECT_EQ(view.findChild<QLabel*>("title")->text().toStdString(), texts.title);
            EXPECT_EQ(view.findChild<QLabel*>("explanation")->text().toStdString(), texts.explanation);
            EXPECT_EQ(view.findChild<Marbleth::SymbolBadge*>("symbol")->symbol().toStdString(), texts.symbol);
            const auto* box = view.findChild<QPlainTextEdit*>("summary");
            // Stops here if the box isn't found, since the next lines use the pointer.
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->toPlainText().toStdString(), summary);
            EXPECT_EQ(box->height(), 150) << "a long summary scrolls inside the box, a short one keeps it";
            EXPECT_TRUE(box->isReadOnly());
        }
    }
}

TEST_F(CrashNoteViewTest, CopyReportPutsExactlyTheReportOnTheClipboardAndReadsCopiedForTwoSeconds) {
    // A known text on the clipboard makes it possible to see that the click alone changes nothing
    // there.
    QApplication::clipboard()->setText("something else");
    CrashNoteView view(
        crash, [] {}, environment());
    auto* copy = view.findChild<QPushButton*>("copy");
    EXPECT_EQ(copy->text(), "Copy Report");

    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(clipboard(), "something else") << "nothing is copied before the report is ready";
    EXPECT_EQ(copy->text(), "Copy Report");
    deliverReports();
    EXPECT_EQ(clipboard().toStdString(), "## Report\n" + crash.summary + "\n");
    EXPECT_EQ(copy->text(), "Copied");
    EXPECT_TRUE(view.copied());

    // 1.9 and then 0.1 bracket the two seconds, which count from the moment the report was copied
    // and not from the click.
    clock.advance(1.9);
    EXPECT_EQ(copy->text(), "Copied");
    clock.advance(0.1);
    EXPECT_EQ(copy->text(), "Copy Report");
    EXPECT_FALSE(view.copied());
}

TEST_F(CrashNoteViewTest, EachCopySchedulesItsOwnResetSoTheFirstAlreadyTurnsTheLabelBack) {
    CrashNoteView view(
        crash, [] {}, environment());
    auto* copy = view.findChild<QPushButton*>("copy");
    QTest::mouseClick(copy, Qt::LeftButton);
    deliverReports();
    // The first reset is due at 2.0. The second copy happens at 1.0 and sets its own reset for
    // 3.0, but doesn't cancel the first, so the label turns back after only one second of the
    // second copy.
    clock.advance(1.0);
    QTest::mouseClick(copy, Qt::LeftButton);
    deliverReports();
    EXPECT_EQ(copy->text(), "Copied");
    clock.advance(1.0);
    EXPECT_EQ(copy->text(), "Copy Report") << "2.0 s after the first press";
    // At 3.0 the second reset runs and finds the label already turned back.
    clock.advance(1.0);
    EXPECT_EQ(copy->text(), "Copy Report");
}

TEST_F(CrashNoteViewTest, OpenAnIssueOpensTheIssuePageBeforeTheReportIsCopied) {
    QApplication::clipboard()->setText("before");
    CrashNoteView view(
        crash, [] {}, environment());
    auto* issue = view.findChild<QPushButton*>("issue");
    EXPECT_EQ(issue->text(), "Open an Issue\u2026");
    EXPECT_EQ(issue->toolTip(), "Copies the report, and opens a new issue on GitHub to paste it in");

    QTest::mouseClick(issue, Qt::LeftButton);
    // The page opens on the click itself, without waiting for the report, and a single report is
    // asked for.
    EXPECT_EQ(events,
              (std::vector<std::string>{"report asked", "opened https://code.example.com/rillvane/issues/new"}));
    EXPECT_EQ(clipboard(), "before");
    deliverReports();
    EXPECT_EQ(clipboard().toStdString(), "## Report\n" + crash.summary + "\n");
    // The copy button confirms the copy even though the other button was pressed, and goes back
    // after the same two seconds.
    EXPECT_EQ(view.findChild<QPushButton*>("copy")->text(), "Copied");
    clock.advance(2.0);
    EXPECT_EQ(view.findChild<QPushButton*>("copy")->text(), "Copy Report");
}

TEST_F(CrashNoteViewTest, AReportArrivingAfterTheNoteWentDoesNothing) {
    QApplication::clipboard()->setText("kept");
    {
        CrashNoteView view(
            crash, [] {}, environment());
        // The view is destroyed at the closing brace while its report is still waiting, so the
        // stored completion outlives it and must not touch it.
        QTest::mouseClick(view.findChild<QPushButton*>("copy"), Qt::LeftButton);
    }
    deliverReports();
    // Goes past the two seconds, so a label reset that was scheduled in spite of this would also
    // run.
    clock.advance(3.0);
    EXPECT_EQ(clipboard(), "kept");
}

TEST_F(CrashNoteViewTest, CloseAndTheReturnKeyClose) {
    int closed = 0;
    CrashNoteView view(
        crash, [&] { ++closed; }, environment());
    view.show();
    view.activateWindow();
    // Waits until the window is active, because keyboard handling depends on that, and gives up if
    // it never is.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QTest::mouseClick(view.findChild<QPushButton*>("close"), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    // The key goes to the copy button on purpose: Return must still close the note and not press
    // the button that receives it.
    QTest::keyClick(view.findChild<QPushButton*>("copy"), Qt::Key_Return);
    EXPECT_EQ(closed, 2) << "Return presses Close wherever the focus is";
    EXPECT_TRUE(events.empty()) << "Return does not copy";
}

} // namespace
