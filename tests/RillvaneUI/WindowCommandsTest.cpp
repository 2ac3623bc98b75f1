// The state, snapshot, welcome, whats-new and crash-note words over a real engine and real windows, offscreen.

#include "RillvaneUI/WindowCommands.h"

#include "RillvaneShell/DownloadEngine.h"
#include "RillvaneUI/WindowNumbers.h"
#include "System/Json.h"
#include "support/FileText.h"
#include "support/TempHome.h"
#include "support/WidgetApplication.h"

#include <QTest>
#include <QWidget>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace {

namespace fs = std::filesystem;
using RillvaneUI::WindowCommands;
using Reply = RillvaneShell::CommandCenter::Reply;

class WindowCommandsTest : public testing::Test {
protected:
    // The members are complete before this body runs, so the window, though declared last, can be
    // titled and shown here. The state and snapshot tests depend on this title.
    WindowCommandsTest() {
        RillvaneUI::WindowNumbers::watch();
        window.setWindowTitle("What's New in Rillvane");
        window.resize(300, 200);
        window.show();
    }

    // The reply, waiting on the event loop for one that comes later.
    Reply run(const std::string& word, RillvaneShell::CommandCenter::Arguments arguments = {}) {
        std::optional<Reply> reply;
        // at() throws for a word without a handler, where indexing would try to add an empty one.
        handlers.at(word)(arguments, [&](Reply given) { reply = std::move(given); });
        // An answer given during the call ends the wait at once; a later one gets up to 5000 ms of
        // running event loop.
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 5000)) << word;
        // After a timeout the caller gets a refusal to compare with, so its own check fails
        // instead of an empty optional being read.
        return reply.value_or(Reply::refused("no reply"));
    }

    QApplication& application = TestSupport::widgetApplication();
    TestSupport::TempHome home;
    DownloadTesting::Engine engine{DownloadTesting::mixedList()};
    std::vector<std::string> shown;
    bool crashOnRecord = true;
    // The callbacks note which window was asked for and open none. The engine is declared above
    // because its views are taken here, and the handlers below because they come from this object.
    WindowCommands commands{RillvaneUI::Snapshot::Sources{engine.views(), {}, {}, {}},
                            {[this] { shown.push_back("whats-new"); },
                             [this](const std::function<void(bool)>& told) {
                                 shown.push_back("crash-note");
                                 told(crashOnRecord);
                             },
                             [this](RillvaneShell::SettingsPane pane) {
                                 shown.push_back("settings " + std::string(RillvaneShell::caseName(pane)));
                             },
                             [this] { shown.push_back("welcome"); }}};
    RillvaneShell::CommandCenter::Handlers handlers = commands.handlers();
    QWidget window;
};

TEST_F(WindowCommandsTest, StateAnswersWithTheStateObject) {
    const Reply reply = run("state");
    ASSERT_TRUE(reply.ok);
    const System::Json::Value state = System::Json::parse(reply.text);
    EXPECT_EQ(state["downloads"], 7);
    EXPECT_EQ(state["windows"][0]["title"], "What's New in Rillvane");
    // These are the answers with the notification sources left empty: a permission text and an
    // empty array, not absent keys.
    EXPECT_EQ(state["notifications"]["permission"], "not asked yet");
    EXPECT_EQ(state["notifications"]["delivered"], System::Json::Value::array());
}

TEST_F(WindowCommandsTest, SnapshotWritesIntoTheFolderWithThePrefixGiven) {
    // The test doesn't make this folder, so the first snapshot has to. The file name is the
    // window's title in lower case with hyphens for spaces and the apostrophe kept; a prefix goes
    // in front with a hyphen, as in "demo-what's-new-in-rillvane.png".
    const fs::path folder = home.root() / "shots";
    EXPECT_EQ(run("snapshot", {folder.string(), "demo"}),
              Reply::done((folder / "demo-what's-new-in-rillvane.png").string()));
    EXPECT_EQ(run("snapshot", {folder.string()}), Reply::done((folder / "what's-new-in-rillvane.png").string()));
    EXPECT_EQ(run("snapshot"),
              Reply::done((home.cache() / "Rillvane" / "snapshots" / "what's-new-in-rillvane.png").string()));
    EXPECT_TRUE(fs::is_regular_file(folder / "demo-what's-new-in-rillvane.png"));
}

TEST_F(WindowCommandsTest, SnapshotIntoAFolderThatCantBeMadeSaysWhy) {
    // A plain file stands where a parent folder is needed, so "shots" can't be made under it. The
    // refusal names both the folder asked for and the file in its way.
    TestSupport::writeText(home.root() / "file", "x");
    const fs::path folder = home.root() / "file" / "shots";
    EXPECT_EQ(run("snapshot", {folder.string(), "demo"}),
              Reply::refused("Couldn't save snapshots into " + folder.string() + ": " +
                             (home.root() / "file").string() + " isn't a folder."));
}

TEST_F(WindowCommandsTest, WelcomeWhatsNewAndCrashNoteOpenTheirWindows) {
    EXPECT_EQ(run("whats-new"), Reply::done());
    EXPECT_EQ(run("crash-note"), Reply::done());
    EXPECT_EQ(run("welcome", {"ignored"}), Reply::done());
    EXPECT_EQ(shown, (std::vector<std::string>{"whats-new", "crash-note", "welcome"}));
    // With nothing on record no note opens, and the answer says so.
    crashOnRecord = false;
    // The recording callback answers told(false) here. That is still a done reply and not a
    // refusal, with the text telling the two outcomes apart.
    EXPECT_EQ(run("crash-note"), Reply::done("No crash or hang is on record."));
}

TEST_F(WindowCommandsTest, SettingsOpensThePaneNamedInAnyLetterCaseAndGeneralOtherwise) {
    // The first argument alone picks the pane, so the "x" after "CONNECTIONS" changes nothing.
    // Letter case is ignored but spaces aren't: "rules " matches no pane and opens general, as an
    // unknown name or no argument does, without a refusal.
    const std::pair<RillvaneShell::CommandCenter::Arguments, const char*> cases[] = {
        {{}, "settings general"},          {{"rules"}, "settings rules"},
        {{"Rules"}, "settings rules"},     {{"CONNECTIONS", "x"}, "settings connections"},
        {{"about"}, "settings about"},     {{"files"}, "settings files"},
        {{"nothing"}, "settings general"}, {{"rules "}, "settings general"}};
    for (const auto& [arguments, opened] : cases) {
        // The list grows with each command, so it is emptied to compare one case's pane at a time.
        shown.clear();
        EXPECT_EQ(run("settings", arguments), Reply::done()) << opened;
        EXPECT_EQ(shown, (std::vector<std::string>{opened}));
    }
}

} // namespace
