// Qt's `emit` keyword would clash with a member of the scripted transport, which this test uses beside Qt.
#define QT_NO_EMIT

#include "RillvaneUI/Add/AddView.h"

#include "Marbleth/Style.h"
#include "RillvaneEngine/Log.h"
#include "RillvaneSettings/Settings.h"
#include "RillvaneShell/DownloadActions.h"
#include "RillvaneShell/DownloadEngine.h"
#include "RillvaneShell/Links.h"
#include "RillvaneUI/FileIcon.h"
#include "RillvaneUI/FolderPanel.h"
#include "RillvaneUI/Settings/FilesPane.h"
#include "RillvaneUI/ViewTesting.h"
#include "support/ScopedIdentity.h"
#include "support/ScriptedPanels.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using DownloadTesting::url;
using RillvaneCore::Checksum;
using RillvaneCore::Rule;
using RillvaneUI::AddForm;
using RillvaneUI::AddView;
using RillvaneUI::FolderRequest;
using ViewTesting::part;

// Answers the folder panel as the test says and remembers what it was asked.
class ScriptedFolderPanel final : public RillvaneUI::FolderPanel {
public:
    // Empty means that the user cancelled, which is also the starting state. An answer stays in
    // force for later runs until the test replaces or resets it.
    std::optional<System::Url> answer;
    // Requests are kept in order, cancelled ones included, so the last element is always the
    // latest panel.
    std::vector<FolderRequest> asked;

    // Returns at once instead of waiting on a dialog, so a click on Choose is finished by the time
    // the test goes on. The parent widget is ignored.
    std::optional<System::Url> run(const FolderRequest& request, QWidget*) override {
        asked.push_back(request);
        return answer;
    }
};

// 32 zeros and 32 f's make the 64 hex digits of a SHA-256.
const std::string sha256 = std::string(32, '0') + std::string(32, 'f');

// Gives each test a real engine, real settings in a temporary home and scripted panels, then
// drives the view through its named child widgets. Tests act by typing, clicking or calling the
// view's own methods, and check the labels, the records added to the engine and the number of
// times the view asked to be closed.
class AddViewTest : public ::testing::Test {
protected:
    // Widgets can't be made without a QApplication, so it is ensured before a test can open a
    // view. The settings start with a folder other than Downloads, which lets tests tell a
    // configured folder from the default one.
    AddViewTest() {
        ViewTesting::ensureApplication();
        settings.change([this](RillvaneEngine::Config& config) { config.folder = incoming(); });
    }

    // The folder as the settings write it, with ~; incomingUrl() is the same folder as an absolute
    // URL, the form in which records and panel requests hold it.
    std::string incoming() const { return "~/Incoming"; }
    System::Url incomingUrl() const { return System::Url::file(home.home() / "Incoming", true); }

    // Opens the view as the window opener does: shown, active, with the close action counted.
    std::unique_ptr<AddView> open(const std::vector<System::Url>& links,
                                  std::optional<System::Url> referrer = std::nullopt,
                                  AddForm::ClipboardLinks clipboard = {}) {
        // The close action only counts. The view therefore outlives Download and Cancel, and tests
        // can go on reading its widgets afterwards.
        auto view = std::make_unique<AddView>(actions, settings, std::move(clipboard), panel, alerts, links,
                                              std::move(referrer), [this] { ++closed; });
        view->setWindowTitle(QStringLiteral("New Download"));
        view->show();
        view->activateWindow();
        // Focus and key handling depend on the window being active, so key events wait for it.
        // This has to be an EXPECT: a fatal ASSERT returns without a value and can't be used in a
        // function that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        return view;
    }

    static QString text(QWidget& view, const char* name) { return part<QLabel>(view, name).text(); }
    // Asks whether the part is hidden relative to the view, so the answer doesn't depend on the
    // window itself being on screen.
    static bool shown(QWidget& view, const char* name) { return part<QWidget>(view, name).isVisibleTo(&view); }
    // Replaces the whole text in one step; tests that care about single keys use QTest::keyClick
    // on the editor instead.
    static void type(QWidget& view, const QString& links) { part<QPlainTextEdit>(view, "links").setPlainText(links); }

    // Gives pointers to the records, not copies, so call it again after each addition instead of
    // keeping an old result.
    std::vector<const RillvaneCore::DownloadRecord*> added() const {
        std::vector<const RillvaneCore::DownloadRecord*> records;
        for (const auto& download : engine.manager->downloads()) {
            records.push_back(&download.record());
        }
        return records;
    }

    // The order of these members matters, as each is built from those above it: defaults needs the
    // home's path, settings needs defaults, and actions needs the engine and the settings. They
    // are destroyed in reverse, so nothing is left referring to a member already gone.
    TestSupport::TempHome home;
    TestSupport::ScopedIdentity identity{RillvaneEngine::rillvaneIdentity()};
    System::Defaults defaults{home.config() / "Rillvane" / "defaults.json"};
    RillvaneSettings::Settings settings{RillvaneSettings::Settings::defaultsKey, defaults};
    DownloadTesting::Engine engine;
    // As the application's root makes them: over the engine, adding into the settings' folder.
    RillvaneShell::DownloadActions actions{*engine.manager, [this] { return settings.folder(); }};
    ScriptedFolderPanel panel;
    TestSupport::ScriptedPanels alerts;
    // Shared by all views of one test, so a test that opens several sees a running total.
    int closed = 0;
};

TEST_F(AddViewTest, ShowsTheTitleButtonNoteAndChecksumSectionForTheLinks) {
    const std::string series =
        "For files in a series, put the numbers in brackets: part[01-20].zip is part01.zip to part20.zip.";
    struct Case {
        QString text;
        QString title;
        QString button;
        std::string note;
        bool checksum;
        bool enabled;
    };
    // The first two cases show that repeats count once: the same link twice still reads as a
    // single file with the checksum section in view. The word file[1-3] changes the range note
    // without giving a link, so Download stays disabled.
    const std::vector<Case> cases = {
        {"", "Download a file", "Download", series, true, false},
        {"https://a.com/x.zip\nhttps://a.com/x.zip", "Download a file", "Download", series, true, true},
        {"https://a.com/x.zip\nhttps://b.com/y.zip", "Download 2 files", "Download 2", series, false, true},
        {"https://a.com/part[01-20].zip", "Download 20 files", "Download 20", "That range makes 20 links.", false,
         true},
        {"https://a.com/f[1-5000]", "Download 1000 files", "Download 1000",
         "That range makes 1000 links, the most at once.", false, true},
        {"file[1-3]", "Download a file", "Download", "That range makes 3 links.", true, false},
        {"https://a.com/a[1-3] https://a.com/b[1-4]\nhttps://a.com/c", "Download 8 files", "Download 8",
         "Those ranges make 8 links in all.", false, true},
    };
    // One view runs through all the cases, so each text must also undo what the one before it
    // showed. After the 1000 links, for example, file[1-3] has to bring the checksum section back.
    auto view = open({});
    for (const Case& c : cases) {
        type(*view, c.text);
        EXPECT_EQ(text(*view, "title"), c.title) << c.text.toStdString();
        EXPECT_EQ(part<QPushButton>(*view, "download").text(), c.button) << c.text.toStdString();
        EXPECT_EQ(text(*view, "rangeNote").toStdString(), c.note) << c.text.toStdString();
        // The accessor and the label must agree, since callers may read either.
        EXPECT_EQ(view->rangeNote(), c.note);
        EXPECT_EQ(shown(*view, "checksumSection"), c.checksum) << c.text.toStdString();
        EXPECT_EQ(part<QPushButton>(*view, "download").isEnabled(), c.enabled) << c.text.toStdString();
    }
}

TEST_F(AddViewTest, OpensWithTheGivenLinksOrTheFirstLinkOnTheClipboard) {
    // Given links are joined one per line, and the title and the checksum section already follow
    // them on opening, before anything is typed.
    auto two = open({url("https://a.com/1.zip"), url("https://b.com/2.zip")});
    EXPECT_EQ(part<QPlainTextEdit>(*two, "links").toPlainText(), "https://a.com/1.zip\nhttps://b.com/2.zip");
    EXPECT_EQ(text(*two, "title"), "Download 2 files");
    EXPECT_FALSE(shown(*two, "checksumSection"));

    // The text has to be on the clipboard before the view is made, because the view asks for it
    // while it opens. Three links are offered and only the first is used.
    QGuiApplication::clipboard()->setText(QStringLiteral("https://c.com/1 https://c.com/2\nhttps://c.com/3"));
    auto pasted = open({}, std::nullopt, [] { return RillvaneShell::Links::findOnClipboard(); });
    EXPECT_EQ(part<QPlainTextEdit>(*pasted, "links").toPlainText(), "https://c.com/1");
    EXPECT_EQ(text(*pasted, "title"), "Download a file");

    // The clipboard belongs to the whole application, so the earlier links would still be found if
    // they weren't replaced here.
    QGuiApplication::clipboard()->setText(QStringLiteral("nothing to fetch"));
    auto empty = open({}, std::nullopt, [] { return RillvaneShell::Links::findOnClipboard(); });
    EXPECT_EQ(part<QPlainTextEdit>(*empty, "links").toPlainText(), "");
    EXPECT_EQ(text(*empty, "title"), "Download a file");
    EXPECT_FALSE(part<QPushButton>(*empty, "download").isEnabled());
}

TEST_F(AddViewTest, TheChecksumNoteFollowsTheFieldAndAnUnreadableOneHoldsDownloadBack) {
    auto view = open({url("https://a.com/disk.iso")});
    auto& field = part<QLineEdit>(*view, "checksum");
    auto& note = part<QLabel>(*view, "checksumNote");
    auto& download = part<QPushButton>(*view, "download");
    EXPECT_EQ(field.placeholderText(), "Optional: a SHA-256, SHA-1 or MD5 to check it against");
    EXPECT_FALSE(shown(*view, "checksumNote"));

    // Typed as keys, so the field's own change handling is exercised. Blank text must neither
    // raise a note nor disable the button.
    QTest::keyClicks(&field, "   ");
    EXPECT_FALSE(shown(*view, "checksumNote")) << "spaces alone say nothing";
    EXPECT_TRUE(download.isEnabled());

    field.setText(QString::fromStdString("sha256: " + sha256));
    EXPECT_TRUE(shown(*view, "checksumNote"));
    EXPECT_EQ(note.text(), "SHA-256: checked once every byte is in.");
    // A readable checksum gets the quiet secondary colour; only the unreadable one below turns
    // red.
    EXPECT_EQ(note.palette().color(QPalette::WindowText), Marbleth::Style::secondary(view->palette()));
    EXPECT_TRUE(download.isEnabled());

    field.setText(QStringLiteral("abc"));
    EXPECT_EQ(note.text(), "That isn't a checksum Rillvane knows.");
    // The red, darkened where the window is light so that it reads.
    EXPECT_EQ(note.palette().color(QPalette::WindowText),
              Marbleth::Style::readable(Marbleth::Style::red(), view->palette()));
    EXPECT_FALSE(download.isEnabled());

    // With a second link the unreadable text still holds Download back, and so it stays in view with its note,
    // which says why; once the field is emptied the section goes, as it has no use beyond one link.
    type(*view, "https://a.com/disk.iso https://a.com/other.iso");
    EXPECT_TRUE(shown(*view, "checksumSection"));
    EXPECT_TRUE(shown(*view, "checksumNote"));
    EXPECT_EQ(note.text(), "That isn't a checksum Rillvane knows.");
    EXPECT_FALSE(download.isEnabled());
    // Emptying the field removes the one reason the section had for staying in view with two
    // links, so it goes and Download is free again.
    field.clear();
    EXPECT_FALSE(shown(*view, "checksumSection"));
    EXPECT_TRUE(download.isEnabled());
    // Sets the field while it is hidden. A readable digest must not bring the section back,
    // although it won't be used for two links.
    field.setText(QString::fromStdString(sha256));
    EXPECT_FALSE(shown(*view, "checksumSection")) << "a readable checksum blocks nothing";
    EXPECT_TRUE(download.isEnabled());
    // Back to one link, to check that blocking and clearing work the same after the section has
    // been hidden and shown again.
    type(*view, "https://a.com/disk.iso");
    field.setText(QStringLiteral("abc"));
    EXPECT_FALSE(download.isEnabled());
    field.clear();
    EXPECT_TRUE(download.isEnabled());
}

TEST_F(AddViewTest, DownloadAddsEveryLinkToTheEngineThenCloses) {
    struct Case {
        std::string what;
        std::vector<System::Url> links;
        std::string checksum;
        std::vector<std::string> urls;
        std::optional<Checksum> expected;
    };
    // The series is passed as a link whose text still holds the brackets. It goes into the box as
    // it is and is expanded there: p[1-3].bin becomes p1, p2 and p3.
    const std::vector<Case> cases = {
        {"one link with a digest",
         {url("https://a.com/disk.iso")},
         "SHA-256 " + sha256,
         {"https://a.com/disk.iso"},
         Checksum(Checksum::Algorithm::sha256, sha256)},
        {"two links drop the digest",
         {url("https://a.com/1"), url("https://a.com/2")},
         sha256,
         {"https://a.com/1", "https://a.com/2"},
         std::nullopt},
        {"a series, in ascending order",
         {*System::Url::parse("https://a.com/p[1-3].bin")},
         "",
         {"https://a.com/p1.bin", "https://a.com/p2.bin", "https://a.com/p3.bin"},
         std::nullopt},
    };
    const System::Url page = url("https://page.example/downloads");
    for (const Case& c : cases) {
        // Each case gets an engine of its own, so the records read below can only come from that
        // case. Both the engine and the actions are declared before the view, and so outlive it.
        DownloadTesting::Engine fresh;
        RillvaneShell::DownloadActions freshActions(*fresh.manager, [this] { return settings.folder(); });
        // Built by hand because open() always uses the fixture's actions, which add into the
        // shared engine.
        auto view = std::make_unique<AddView>(freshActions, settings, AddForm::ClipboardLinks{}, panel, alerts, c.links,
                                              page, [this] { ++closed; });
        part<QLineEdit>(*view, "checksum").setText(QString::fromStdString(c.checksum));
        // The counter carries over from the case before, so it is reset to let each case expect
        // exactly one close.
        closed = 0;
        QTest::mouseClick(&part<QPushButton>(*view, "download"), Qt::LeftButton);
        EXPECT_EQ(closed, 1) << c.what;
        std::vector<std::string> urls;
        for (const auto& download : fresh.manager->downloads()) {
            const RillvaneCore::DownloadRecord& record = download.record();
            urls.push_back(record.url.absoluteString());
            // No folder was chosen in the view, so the folder comes from the callback given to the
            // actions, which reads the settings.
            EXPECT_EQ(record.folder, incomingUrl()) << c.what;
            EXPECT_EQ(record.referrer, page) << c.what;
            EXPECT_EQ(record.checksum, c.expected) << c.what;
            // Set to true when the folder wasn't picked by hand, which leaves the rules free to
            // move the file later. With a chosen folder the field stays empty.
            EXPECT_EQ(record.autoFolder, std::optional<bool>(true)) << c.what;
        }
        EXPECT_EQ(urls, c.urls) << c.what;
    }
}

TEST_F(AddViewTest, ACancelledOrDisabledWindowAddsNothing) {
    auto view = open({url("https://a.com/1")});
    // The close action only counts, so this view stays alive while the next ones open, and the
    // totals below add up over all of them.
    QTest::mouseClick(&part<QPushButton>(*view, "cancel"), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(added().empty());

    auto escaped = open({url("https://a.com/1")});
    // Sent to the links box, which would otherwise have first use of the key: Escape must reach
    // Cancel from there too.
    QTest::keyClick(&part<QPlainTextEdit>(*escaped, "links"), Qt::Key_Escape);
    EXPECT_EQ(closed, 2) << "Escape is Cancel";
    EXPECT_TRUE(added().empty());

    auto blocked = open({url("https://a.com/1")});
    part<QLineEdit>(*blocked, "checksum").setText(QStringLiteral("not one"));
    QTest::keyClick(&part<QLineEdit>(*blocked, "checksum"), Qt::Key_Return);
    // Calls the method directly, past the disabled button. download() therefore has to check for
    // itself that there is something to add, and neither this call nor the Return before it may
    // close the window.
    blocked->download();
    EXPECT_EQ(closed, 2);
    EXPECT_TRUE(added().empty());
}

TEST_F(AddViewTest, ReturnInTheLinksStartsALineAndPressesDownloadElsewhere) {
    // One link or several, Return and Shift+Return in the links box start a line: the box takes a link per line.
    auto view = open({url("https://a.com/1")});
    auto& editor = part<QPlainTextEdit>(*view, "links");
    editor.setFocus();
    // The text was put in by the program, so the cursor is moved to the end first; a break typed
    // at the start would land before the link.
    editor.moveCursor(QTextCursor::End);
    QTest::keyClick(&editor, Qt::Key_Return);
    QTest::keyClicks(&editor, "https://a.com/2");
    EXPECT_EQ(editor.toPlainText(), "https://a.com/1\nhttps://a.com/2") << "Return in a box of one link";
    // The keypad's Enter is a different key code from Return and needs its own check.
    QTest::keyClick(&editor, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClicks(&editor, "https://a.com/3");
    QTest::keyClick(&editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&editor, "https://a.com/4");
    EXPECT_EQ(editor.toPlainText(), "https://a.com/1\nhttps://a.com/2\nhttps://a.com/3\nhttps://a.com/4")
        << "Enter and Shift+Return too";
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(added().empty());
    // Four distinct links on four lines, so the title confirms that the typed lines were also read
    // as links.
    EXPECT_EQ(text(*view, "title"), "Download 4 files");
    EXPECT_TRUE(view->isActiveWindow()) << "no key of the box's lines reaches another window";

    auto& choose = part<QPushButton>(*view, "choose");
    // Return on a focused button could be taken as a press of that button. Here it must press
    // Download and not Choose.
    choose.setFocus();
    QTest::keyClick(&choose, Qt::Key_Return);
    EXPECT_EQ(closed, 1) << "Return outside the box presses Download";
    // Fatal, because the next line indexes into the result. The four records also show that the
    // key added each link once.
    ASSERT_EQ(added().size(), 4u);
    EXPECT_EQ(added()[1]->url, url("https://a.com/2"));

    auto empty = open({});
    auto& none = part<QPlainTextEdit>(*empty, "links");
    none.setFocus();
    QTest::keyClick(&none, Qt::Key_Return);
    // Still the 1 from the first view: Return in the empty box types a break and asks for no
    // close.
    EXPECT_EQ(closed, 1) << "nothing to download: the line break is typed";
    EXPECT_EQ(none.toPlainText(), "\n");
}

TEST_F(AddViewTest, TheDownloadButtonsToolTipNamesCtrlReturn) {
    auto view = open({url("https://a.com/1")});
    EXPECT_TRUE(part<QPushButton>(*view, "download").toolTip().contains(QStringLiteral("Ctrl+Return")));
}

TEST_F(AddViewTest, TheLinksBoxShowsTheKeyboardFocusRing) {
    auto view = open({url("https://a.com/1")});
    auto& editor = part<QPlainTextEdit>(*view, "links");
    // The ring is looked for on the editor's parent, so that widget and not the editor is the one
    // to grab.
    QWidget& box = *editor.parentWidget();
    const QColor ring = Marbleth::Style::focusRing(box.palette());
    // Counts the pixels in the second row from the top that have exactly the ring's colour.
    // Blended pixels, as at rounded corners, don't match.
    const auto ringPixels = [&] {
        const QImage picture = box.grab().toImage();
        int count = 0;
        for (int x = 0; x < picture.width(); ++x) {
            count += QColor(picture.pixel(x, 1)) == ring ? 1 : 0;
        }
        return count;
    };
    part<QPushButton>(*view, "choose").setFocus(Qt::TabFocusReason);
    // Shows that the colour doesn't occur in that row by itself; without this the count below
    // would prove little.
    EXPECT_EQ(ringPixels(), 0) << "no ring while the box has no focus";
    editor.setFocus(Qt::TabFocusReason);
    // Lets the focus change and the repaint it causes run before the picture is taken.
    QApplication::processEvents();
    // Half the width is enough to tell a ring from stray pixels while leaving room for the
    // corners: a box 500 wide needs more than 250 matches.
    EXPECT_GT(ringPixels(), box.width() / 2) << "the ring along the box's top edge";
}

TEST_F(AddViewTest, TabLeavesTheLinksAndCtrlReturnPressesDownloadAnywhere) {
    auto view = open({url("https://a.com/1")});
    auto& editor = part<QPlainTextEdit>(*view, "links");
    editor.setFocus();
    // A plain text editor normally types a tab here. It has to give the key up, or keyboard users
    // couldn't leave the box.
    QTest::keyClick(&editor, Qt::Key_Tab);
    EXPECT_FALSE(editor.hasFocus()) << "Tab moves on";
    EXPECT_EQ(editor.toPlainText(), "https://a.com/1") << "and types no tab";
    editor.setFocus();
    // Qt reports Shift+Tab as Backtab, so the two directions are separate keys to handle.
    QTest::keyClick(&editor, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_FALSE(editor.hasFocus()) << "Shift+Tab moves back";

    editor.setFocus();
    // Pressed inside the links box, where a plain Return would start a line; the modifier alone
    // makes the difference.
    QTest::keyClick(&editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(closed, 1);
    ASSERT_EQ(added().size(), 1u);

    // Return in the one-line checksum field presses Download too.
    auto single = open({url("https://a.com/2")});
    auto& field = part<QLineEdit>(*single, "checksum");
    field.setFocus();
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(closed, 2);
    // The engine is shared by both views, so this counts the link of the first as well.
    EXPECT_EQ(added().size(), 2u);
}

TEST_F(AddViewTest, WithoutALinkALineUnderTheBoxSaysWhy) {
    auto view = open({});
    EXPECT_TRUE(shown(*view, "linkNote"));
    // Takes the expected words from the form itself, for empty text with 0 links, so the view is
    // tested for showing the note and not for its wording.
    EXPECT_EQ(text(*view, "linkNote").toStdString(), *AddForm::linkNote("", 0));
    EXPECT_FALSE(part<QPushButton>(*view, "download").isEnabled());
    // The text is no longer blank, so the note must change its wording and not merely stay in
    // view.
    type(*view, QStringLiteral("see ftp://a.com/x.zip"));
    EXPECT_TRUE(shown(*view, "linkNote"));
    EXPECT_EQ(text(*view, "linkNote").toStdString(), "There's no link here: a link starts with http:// or https://.");
    type(*view, QStringLiteral("see https://a.com/x.zip"));
    // A single link among other words is enough to hide the note and enable the button.
    EXPECT_FALSE(shown(*view, "linkNote"));
    EXPECT_TRUE(part<QPushButton>(*view, "download").isEnabled());
}

TEST_F(AddViewTest, TheFieldsAreNamedForAssistiveTechnology) {
    auto view = open({url("https://a.com/1")});
    // The names are set apart from any visible label, so a change to the labels won't show whether
    // a screen reader still has something to say.
    EXPECT_EQ(part<QPlainTextEdit>(*view, "links").accessibleName(), "Links, one per line");
    EXPECT_EQ(part<QLineEdit>(*view, "checksum").accessibleName(), "Checksum");
}

TEST_F(AddViewTest, AChosenFolderTakesEveryLinkAndHidesTheRuleLine) {
    // Set before the view opens, so the rule line is there from the start. Just the first of the
    // two links matches the rule.
    settings.change([](RillvaneEngine::Config& config) {
        config.rules.rules = {Rule("dmg", Rule::Match::extensions({"dmg"}), "~/Installers")};
    });
    auto view = open({url("https://a.com/setup.dmg"), url("https://a.com/notes.txt")});
    EXPECT_TRUE(shown(*view, "ruleLine"));
    EXPECT_EQ(text(*view, "ruleLine").toStdString(),
              "Unless the server names it differently, it goes to \u201cInstallers\u201d, by the rule for files "
              "ending in .dmg.");
    ASSERT_TRUE(view->rule().has_value());
    EXPECT_EQ(view->rule()->id, "dmg");
    EXPECT_EQ(text(*view, "folderName"), "Incoming");
    EXPECT_EQ(part<QLabel>(*view, "folderName").toolTip(), "~/Incoming");

    // A cancelled panel changes nothing.
    QTest::mouseClick(&part<QPushButton>(*view, "choose"), Qt::LeftButton);
    // Fatal, so that the element read next is sure to exist. Exactly one request also shows that
    // opening the view didn't run the panel by itself.
    ASSERT_EQ(panel.asked.size(), 1u);
    // With nothing chosen yet, the panel starts in the settings' folder.
    EXPECT_EQ(panel.asked[0], (FolderRequest{incomingUrl(), "Choose"}));
    EXPECT_TRUE(shown(*view, "ruleLine"));

    const System::Url chosen = System::Url::file(home.root() / "Other Place", true);
    panel.answer = chosen;
    // Calls the method the Choose button stands for; the panel now returns a folder instead of a
    // cancel.
    view->choose();
    EXPECT_EQ(text(*view, "folderName"), "Other Place");
    // The full path is expected, since this folder sits beside the home and not in it, so there is
    // no ~ to shorten it with.
    EXPECT_EQ(part<QLabel>(*view, "folderName").toolTip().toStdString(), (home.root() / "Other Place").string());
    EXPECT_FALSE(shown(*view, "ruleLine"));
    // The first link still matches the rule, but a folder picked by hand outranks it.
    EXPECT_EQ(view->rule(), std::nullopt);
    // The next panel starts in the folder now shown.
    panel.answer.reset();
    view->choose();
    // The cancelled panel must also leave the earlier choice in place, which the records below
    // confirm.
    EXPECT_EQ(panel.asked.back().start, chosen);

    view->download();
    ASSERT_EQ(added().size(), 2u);
    // Both links go to the chosen folder, including the one a rule would have sent elsewhere.
    for (const auto* record : added()) {
        EXPECT_EQ(record->folder, chosen);
        EXPECT_EQ(record->autoFolder, std::nullopt) << "the rules may not move it";
    }
    EXPECT_EQ(settings.config().folder, incoming()) << "the settings keep their folder";
}

TEST_F(AddViewTest, OnlyTheFirstLinkDecidesTheRuleLine) {
    settings.change([](RillvaneEngine::Config& config) {
        config.rules.rules = {Rule("dmg", Rule::Match::extensions({"dmg"}), "~/Installers")};
    });
    // The second link matches the rule and must have no effect, which the swapped order below
    // proves: the same two links then show the line.
    auto view = open({url("https://a.com/notes.txt"), url("https://a.com/setup.dmg")});
    EXPECT_FALSE(shown(*view, "ruleLine"));
    type(*view, "https://a.com/setup.dmg https://a.com/notes.txt");
    EXPECT_TRUE(shown(*view, "ruleLine"));
    type(*view, "");
    EXPECT_FALSE(shown(*view, "ruleLine"));
}

TEST_F(AddViewTest, ASettingsChangeRedrawsTheFolderAndTheRuleLine) {
    // With no folder in the settings the view falls back to Downloads in the home, whose icon
    // differs from a plain folder's.
    settings.change([](RillvaneEngine::Config& config) { config.folder.reset(); });
    auto view = open({url("https://a.com/setup.dmg")});
    // Reads the label anew at each call, so the same lambda serves before and after the change.
    auto image = [&] { return part<QLabel>(*view, "folderIcon").pixmap().toImage(); };
    // Asks the provider for the expected picture at 16 by 16, so the comparison is of pixels at
    // the size the label uses.
    auto iconOf = [](const std::filesystem::path& folder) {
        return RillvaneUI::fileIcon(folder, true).pixmap(QSize(16, 16)).toImage();
    };
    EXPECT_EQ(text(*view, "folderName"), "Downloads");
    EXPECT_EQ(part<QLabel>(*view, "folderName").toolTip(), "~/Downloads");
    EXPECT_EQ(image(), iconOf(home.home() / "Downloads"));
    EXPECT_FALSE(shown(*view, "ruleLine"));

    settings.change([](RillvaneEngine::Config& config) {
        config.folder = "/srv/Shared Files";
        config.rules.rules = {Rule("dmg", Rule::Match::extensions({"dmg"}), "/srv/Installers")};
    });
    // Delivers events already posted, so that a redraw queued by the settings change has run
    // before the labels are read.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(text(*view, "folderName"), "Shared Files");
    EXPECT_EQ(part<QLabel>(*view, "folderName").toolTip(), "/srv/Shared Files");
    EXPECT_EQ(image(), iconOf("/srv/Shared Files"));
    // Guards the check before it: if both folders had the same icon, a label that was never
    // redrawn would pass too.
    EXPECT_NE(image(), iconOf(home.home() / "Downloads")) << "the Downloads folder's own icon stayed";
    EXPECT_TRUE(shown(*view, "ruleLine"));

    view->download();
    ASSERT_EQ(added().size(), 1u);
    // The record keeps the settings' folder although the rule matches. The rule line is a
    // forecast, and autoFolder marks the file as one the rules may still move.
    EXPECT_EQ(added()[0]->folder, System::Url::file("/srv/Shared Files", true));
    EXPECT_EQ(added()[0]->autoFolder, std::optional<bool>(true));
}

// New Download and the Files pane ask the one provider: the same folder shows the same icon in both.
TEST_F(AddViewTest, TheFolderShowsTheSameIconAsInTheFilesPane) {
    std::filesystem::create_directories(home.home() / "Downloads");
    // An unset folder stands for Downloads, which has an icon of its own; ~/Plain stands for an
    // ordinary folder.
    for (const std::optional<std::string>& folder :
         {std::optional<std::string>(), std::optional<std::string>("~/Plain")}) {
        SCOPED_TRACE(folder.value_or("the Downloads folder"));
        std::filesystem::create_directories(home.home() / "Plain");
        // Changed before both widgets are made, so each reads the folder on opening and neither
        // depends on a redraw.
        settings.change([&](RillvaneEngine::Config& config) { config.folder = folder; });
        auto view = open({url("https://a.com/setup.dmg")});
        RillvaneUI::FilesPane pane(settings, alerts);
        pane.show();
        const QImage inNewDownload = part<QLabel>(*view, "folderIcon").pixmap().toImage();
        const QImage inFilesPane = pane.folderIcon()->pixmap().toImage();
        // Two null images compare equal, so without this check two missing icons would pass as the
        // same icon.
        EXPECT_FALSE(inNewDownload.isNull());
        EXPECT_EQ(inNewDownload, inFilesPane);
    }
    // Pins down which icon the shared one is, as the loop only shows that the two places agree.
    EXPECT_EQ(RillvaneUI::fileIcon(home.home() / "Downloads", true).name(), QStringLiteral("folder-download"));
}

TEST_F(AddViewTest, TheContentKeepsItsWidthAndGrowsSoThatNothingIsCut) {
    // The rule and its long folder name give a long rule line, and the unreadable checksum below
    // adds its note, so the content is near its tallest.
    settings.change([](RillvaneEngine::Config& config) {
        config.rules.rules = {Rule("dmg", Rule::Match::extensions({"dmg"}), "~/A Folder With A Long Name")};
    });
    auto view = open({url("https://a.com/setup.dmg")});
    part<QLineEdit>(*view, "checksum").setText(QStringLiteral("nope"));
    EXPECT_EQ(view->width(), AddView::contentWidth);
    EXPECT_GE(view->height(), AddView::windowContentSize.height());
    EXPECT_GE(part<QPlainTextEdit>(*view, "links").height(), 90);
    QCoreApplication::sendPostedEvents();
    for (const char* name : {"title", "rangeNote", "ruleLine", "checksumNote"}) {
        auto& shownLabel = part<QLabel>(*view, name);
        ASSERT_TRUE(shownLabel.isVisible()) << name;
        // Labels may sit inside nested widgets, so their corners are mapped to the view's
        // coordinates before being compared with its rectangle.
        const QRect box(shownLabel.mapTo(view.get(), QPoint(0, 0)), shownLabel.size());
        EXPECT_TRUE(view->rect().contains(box)) << name;
        // A wrapped label needs more height the narrower it is. A label shorter than the height
        // for its present width would lose lines, even while lying inside the view.
        EXPECT_GE(shownLabel.height(), shownLabel.heightForWidth(shownLabel.width())) << name << " is cut";
    }
    for (const char* name : {"cancel", "download", "choose"}) {
        auto& button = part<QPushButton>(*view, name);
        const QRect box(button.mapTo(view.get(), QPoint(0, 0)), button.size());
        // Buttons must keep 22 points clear of every edge: in a view 540 wide they may use x from
        // 22 to 517.
        EXPECT_TRUE(view->rect().adjusted(22, 22, -22, -22).contains(box)) << name;
        EXPECT_GE(button.width(), button.sizeHint().width()) << name;
    }
    auto& field = part<QLineEdit>(*view, "checksum");
    // The 8 extra points allow for the space between the field's edges and its text.
    EXPECT_GE(field.width(), field.fontMetrics().horizontalAdvance(field.placeholderText()) + 8)
        << "the placeholder is cut";
    EXPECT_FALSE(part<QLabel>(*view, "folderIcon").pixmap().isNull());
    // The grabbed picture is measured in device pixels and the view in logical ones, so the two
    // agree at a pixel ratio of 1.
    EXPECT_EQ(view->grab().size(), view->size());
}

TEST_F(AddViewTest, AsAWindowOfTheOpenersSizeItSettlesToItsContentWhenShown) {
    settings.change([](RillvaneEngine::Config& config) {
        config.rules.rules = {Rule("dmg", Rule::Match::extensions({"dmg"}), "~/Installers")};
    });
    // Two shapes of the window: two links with neither rule line nor checksum section, and one
    // link with both.
    for (const auto& links : {std::vector<System::Url>{url("https://a.com/1"), url("https://a.com/2")},
                              std::vector<System::Url>{url("https://a.com/setup.dmg")}}) {
        AddView view(actions, settings, {}, panel, alerts, links, std::nullopt, [] {});
        view.setWindowTitle(QStringLiteral("New Download"));
        // Does what the window's opener does before showing it. The view must replace this fixed
        // height on its own if its content needs more.
        view.setFixedSize(AddView::windowContentSize);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        EXPECT_EQ(view.width(), 540);
        // The height is the larger of 300 and what the layout asks for at this width, so wrapped
        // notes count in full.
        EXPECT_GE(view.height(), std::max(300, view.layout()->totalHeightForWidth(540)));
        // An equal minimum and maximum is what fixes a window's size, so the view has to move both
        // together when it settles.
        EXPECT_EQ(view.minimumSize(), view.maximumSize());
    }
}

TEST_F(AddViewTest, TypingNeverChangesTheWindowsHeight) {
    settings.change([](RillvaneEngine::Config& config) {
        config.rules.rules = {Rule("dmg", Rule::Match::extensions({"dmg"}), "~/Installers")};
    });
    // Opened with nothing, with one link, with two: then typed at into every shape the window has.
    for (const auto& links : {std::vector<System::Url>{}, std::vector<System::Url>{url("https://a.com/x.zip")},
                              std::vector<System::Url>{url("https://a.com/1"), url("https://a.com/2")}}) {
        auto view = open(links);
        // Lets the layout settle after opening, since the height taken next is the one that all
        // later typing is held to.
        QCoreApplication::sendPostedEvents();
        const int height = view->height();
        // Each of the three openings has its own height, and this names it in a failure message.
        SCOPED_TRACE(height);
        EXPECT_GE(height, AddView::windowContentSize.height());
        auto& field = part<QLineEdit>(*view, "checksum");
        // Puts in both texts, lets the layout catch up, then checks three things: the height
        // hasn't moved, the editor still has at least 90 points, and no visible note is cut. The
        // editor has to absorb the difference as notes come and go.
        const auto typed = [&](const QString& text, const QString& checksum) {
            type(*view, text);
            field.setText(checksum);
            QCoreApplication::sendPostedEvents();
            EXPECT_EQ(view->height(), height) << text.toStdString() << " / " << checksum.toStdString();
            EXPECT_GE(part<QPlainTextEdit>(*view, "links").height(), 90) << text.toStdString();
            for (const char* name : {"linkNote", "rangeNote", "ruleLine", "checksumNote"}) {
                auto& note = part<QLabel>(*view, name);
                // A hidden note takes no room, and its last size says nothing about the present
                // layout.
                if (note.isVisible()) {
                    EXPECT_GE(note.height(), note.heightForWidth(note.width())) << name << " is cut";
                }
            }
        };
        // The tallest case: a rule line and an unreadable checksum with its note.
        typed(QStringLiteral("https://a.com/setup.dmg"), QStringLiteral("?"));
        typed(QStringLiteral("https://a.com/setup.dmg"), QString::fromStdString(sha256));
        // With two links the section stays because its text is unreadable. The next step empties
        // the field and, with 3 + 4 links, the section goes.
        typed(QStringLiteral("https://a.com/setup.dmg https://a.com/b"), QStringLiteral("?"));
        typed(QStringLiteral("https://a.com/p[1-3].dmg https://a.com/q[1-4]"), {});
        // From here the note under the box comes in, first with the prompt for empty text and then
        // with the longer message. The last step ends on a link that no rule matches, with few
        // notes left to show.
        typed({}, {});
        typed(QStringLiteral("just some words, ftp://a.com/x.zip"), {});
        typed(QStringLiteral("https://a.com/x.zip"), {});
    }
}

TEST_F(AddViewTest, AWindowWithAFixedSizeLayoutFollowsTheViewAsItGrows) {
    settings.change([](RillvaneEngine::Config& config) {
        config.rules.rules = {Rule("dmg", Rule::Match::extensions({"dmg"}), "~/Installers")};
    });
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Makes the window take the size its layout asks for and refuse to be resized, so its size
    // follows the view's and can't be set from outside.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The window is its parent and deletes it, so the bare pointer needs no delete.
    auto* view = new AddView(
        actions, settings, {}, panel, alerts, {url("https://a.com/1.zip"), url("https://a.com/2")}, std::nullopt, [] {},
        &window);
    layout->addWidget(view);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.size(), view->size());
    // Room is kept from the start for a rule line and a checksum note, which need more than 300 points.
    const int grown = window.height();
    // Two links show neither a rule line nor a checksum note, so a height above 300 at this point
    // is room held in reserve.
    EXPECT_GT(grown, 300);

    type(*view, "https://a.com/setup.dmg");
    part<QLineEdit>(*view, "checksum").setText(QStringLiteral("?"));
    // Size changes pass from the view to the window through posted events, so these run before
    // either is measured.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window.height(), grown);
    EXPECT_EQ(window.size(), view->size());
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "the window can't be resized";

    // A second link hides the checksum section (once it holds nothing that blocks Download); the editor takes its
    // room and the window keeps its height.
    part<QLineEdit>(*view, "checksum").clear();
    QCoreApplication::sendPostedEvents();
    const int editor = part<QPlainTextEdit>(*view, "links").height();
    type(*view, "https://a.com/setup.dmg https://a.com/other");
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window.height(), grown);
    // The freed height must go to the editor: the window keeps its size, so it would otherwise be
    // left as a gap.
    EXPECT_GT(part<QPlainTextEdit>(*view, "links").height(), editor);
}

} // namespace
