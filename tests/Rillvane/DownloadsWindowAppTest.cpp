// The real application's Downloads window, offscreen in temporary HOME and XDG folders, over downloads from nginx on
// 127.0.0.1, seen through the real command-line tool: show opens it on a download, state lists it and the regular
// activation policy, snapshot draws it.

#include "RillvaneEngine/Config.h"
#include "System/Defaults.h"
#include "System/Json.h"
#include "support/AppProcess.h"
#include "support/AppTool.h"
#include "support/Nginx.h"
#include "support/TempHome.h"
#include "support/ToolRunner.h"

#include <QImage>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using AppTesting::AppProcess;
using AppTesting::waitUntil;
using ToolRunning::runTool;
using ToolRunning::ToolRun;
namespace fs = std::filesystem;

namespace {

class DownloadsWindowAppTest : public testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::Nginx::installed()) {
            GTEST_SKIP() << "nginx is not installed";
        }
        nginx.emplace();
        fs::create_directories(work);
        fs::create_directories(downloads);
        // Onboarding done, so that the Downloads window is the only one.
        RillvaneEngine::Config config;
        config.hasCompletedOnboarding = true;
        System::Defaults(home.config() / "Rillvane" / "defaults.json")
            .setData("config", System::Json::dump(config.toJson()));
    }

    ToolRun tool(const std::vector<std::string>& arguments) const { return AppTesting::runAppTool(arguments, work); }

    System::Json::Value state() const { return AppTesting::appState(work); }

    std::string downloadState(std::int64_t id) const {
        const System::Json::Value found = AppTesting::listEntry(work, id);
        return found.is_object() ? found.value("state", "") : "";
    }

    TestSupport::TempHome home;
    std::optional<TestSupport::Nginx> nginx;
    fs::path work = home.root() / "work";
    fs::path downloads = home.root() / "downloads";
};

TEST_F(DownloadsWindowAppTest, ShowOpensTheWindowOnADownloadAndSnapshotDrawsIt) {
    for (const char* name : {"one.zip", "two.iso", "three.pdf"}) {
        nginx->addFile(name, TestSupport::patternBytes(256 * 1024, 3));
    }
    AppProcess app(work / "app.log");
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    for (const char* name : {"one.zip", "two.iso", "three.pdf"}) {
        const ToolRun added = tool({"add", nginx->url(std::string("/files/") + name), "--to", downloads.string()});
        ASSERT_EQ(added.status, 0) << added.err;
    }
    ASSERT_TRUE(waitUntil([&] { return downloadState(3) == "finished"; }, 40s)) << tool({"list"}).out;
    // Offscreen there is no tray: the Downloads window is open from the start, with the regular policy.
    EXPECT_EQ(state()["activationPolicy"], "regular");

    const ToolRun refused = tool({"show", "9"});
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(refused.err, "No download 9. `rillvane list` shows their numbers.\n");

    const ToolRun shown = tool({"show", "3"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    System::Json::Value now;
    ASSERT_TRUE(waitUntil(
        [&] {
            now = state();
            return now.is_object() && now["windows"].size() == 1;
        },
        20s))
        << tool({"state"}).out << app.output();
    const System::Json::Value& window = now["windows"][0];
    EXPECT_EQ(window["title"], "Downloads");
    EXPECT_EQ(window["key"], true);
    EXPECT_EQ(now["activationPolicy"], "regular");
    EXPECT_EQ(now["downloads"], 3);
    ASSERT_TRUE(window.contains("toolbar")) << now.dump();
    // Nothing runs: Resume All stands in for Pause All; the details button is in the pane, which shows.
    EXPECT_EQ(window["toolbar"], System::Json::parse(R"(["New Download", "Show", "flexible space", "Resume All",
                                                         "Search"])"))
        << window["toolbar"].dump();

    const fs::path folder = home.root() / "shots";
    const ToolRun snapped = tool({"snapshot", folder.string()});
    ASSERT_EQ(snapped.status, 0) << snapped.err;
    EXPECT_NE(snapped.out.find("downloads.png"), std::string::npos) << snapped.out;
    const QImage drawn(QString::fromStdString((folder / "downloads.png").string()), "PNG");
    EXPECT_EQ(drawn.width(), 880);
    EXPECT_EQ(drawn.height(), 500);

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0);
}

} // namespace
