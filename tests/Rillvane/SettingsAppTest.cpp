// The settings window of the real application, offscreen in temporary HOME and XDG folders, opened and seen through
// the real command-line tool: `settings` opens it at a pane, `state` lists it and `snapshot` draws it.

#include "System/Json.h"
#include "support/AppProcess.h"
#include "support/AppTool.h"
#include "support/TempHome.h"
#include "support/ToolRunner.h"

#include <QImage>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using AppTesting::AppProcess;
using AppTesting::waitUntil;
using ToolRunning::runTool;
using ToolRunning::ToolRun;
namespace fs = std::filesystem;

namespace {

class SettingsAppTest : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(work); }

    ToolRun tool(const std::vector<std::string>& arguments) const { return AppTesting::runAppTool(arguments, work); }
    System::Json::Value settingsWindow() const { return AppTesting::appWindow(work, "Rillvane Settings"); }
    // Draws the windows into the folder and reads back the settings window's picture.
    QImage drawn(const fs::path& folder) const {
        const ToolRun run = tool({"snapshot", folder.string()});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find((folder / "rillvane-settings.png").string()), std::string::npos) << run.out;
        return QImage(QString::fromStdString((folder / "rillvane-settings.png").string()));
    }

    TestSupport::TempHome home;
    fs::path work = home.root() / "work";
};

TEST_F(SettingsAppTest, TheSettingsWordOpensOneWindowAtEachPaneAndSnapshotsDrawIt) {
    AppProcess app(work / "app.log");
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    const ToolRun opened = tool({"settings", "rules"});
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, "");
    ASSERT_TRUE(waitUntil([&] { return settingsWindow().is_object(); }, 20s)) << tool({"state"}).out << app.output();
    EXPECT_EQ(settingsWindow()["key"], true);

    std::vector<QImage> pictures;
    for (const char* pane : {"general", "files", "rules", "connections", "about"}) {
        ASSERT_EQ(tool({"settings", pane}).status, 0);
        const QImage picture = drawn(home.root() / "shots" / pane);
        ASSERT_FALSE(picture.isNull()) << pane;
        EXPECT_GE(picture.width(), 680) << pane;
        EXPECT_GE(picture.height(), 480) << pane;
        pictures.push_back(picture);
    }
    for (std::size_t i = 1; i < pictures.size(); ++i) {
        EXPECT_NE(pictures[i], pictures[i - 1]) << "each pane draws differently";
    }
    // One window however often it is asked for.
    const ToolRun run = tool({"state"});
    const System::Json::Value now = System::Json::parse(run.out);
    int count = 0;
    for (const auto& listed : now["windows"]) {
        count += listed["title"] == "Rillvane Settings" ? 1 : 0;
    }
    EXPECT_EQ(count, 1);
    // Offscreen there is no tray, so the Downloads window is open too, and it alone holds the regular policy.
    EXPECT_EQ(now["activationPolicy"], "regular");
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0);
}

TEST_F(SettingsAppTest, ALimitSetFromTheCommandLineShowsInTheOpenConnectionsPane) {
    AppProcess app(work / "app.log");
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    ASSERT_EQ(tool({"settings", "connections"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return settingsWindow().is_object(); }, 20s)) << app.output();
    const QImage before = drawn(home.root() / "before");
    const ToolRun limited = tool({"limit", "5"});
    ASSERT_EQ(limited.status, 0) << limited.err;
    EXPECT_EQ(limited.out, "Up to 5 MB/s\n");
    const QImage after = drawn(home.root() / "after");
    ASSERT_FALSE(before.isNull());
    ASSERT_FALSE(after.isNull());
    EXPECT_NE(before, after) << "the switch turns on and \"Up to\" shows the limit";
    ASSERT_EQ(tool({"limit", "off"}).status, 0);
    EXPECT_EQ(drawn(home.root() / "off"), before) << "and both go again";
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0);
}

} // namespace
