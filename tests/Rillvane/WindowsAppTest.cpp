// The real application's windows, offscreen in temporary HOME and XDG folders, seen through the real command-line
// tool: `state` lists them, `snapshot` draws them, and links, a version change and a crash open them.

#include "MarblethCore/LastRun.h"
#include "RillvaneEngine/Config.h"
#include "System/Defaults.h"
#include "System/Json.h"
#include "support/AppProcess.h"
#include "support/AppTool.h"
#include "support/FileText.h"
#include "support/TempHome.h"
#include "support/ToolRunner.h"

#include <QImage>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using AppTesting::AppProcess;
using AppTesting::waitUntil;
using ToolRunning::runTool;
using ToolRunning::ToolRun;
namespace fs = std::filesystem;

namespace {

// Each test gets a home of its own, stores what the application should find there, starts it, and
// then looks at it from outside through the tool. Settings have to be stored before the process
// starts, as it reads them at launch.
class WindowsAppTest : public testing::Test {
protected:
    // The logs are written here and the tool runs from here, so the folder has to exist before
    // either is used.
    void SetUp() override { fs::create_directories(work); }

    // A test that starts the application twice gives each start its own name, which keeps the two
    // outputs apart.
    fs::path logFile(const std::string& name) const { return work / (name + ".log"); }
    ToolRun tool(const std::vector<std::string>& arguments) const { return AppTesting::runAppTool(arguments, work); }

    // The state object, or null when the application does not answer with one.
    System::Json::Value state() const { return AppTesting::appState(work); }

    // The listed window of this title, or null.
    System::Json::Value window(const std::string& title) const { return AppTesting::appWindow(work, title); }

    // Windows open some time after the request for them, so tests poll here rather than look once.
    bool waitForWindow(const std::string& title, std::chrono::milliseconds timeout = 20s) const {
        return waitUntil([&] { return window(title).is_object(); }, timeout);
    }

    // The files `snapshot` wrote into the folder, by name; an empty prefix is not given at all.
    std::vector<std::string> snapshot(const std::string& prefix, const fs::path& folder) const {
        std::vector<std::string> arguments{"snapshot", folder.string()};
        if (!prefix.empty()) {
            arguments.push_back(prefix);
        }
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> names;
        std::size_t start = 0;
        // One path is read per line. For "/s/a.png\n/s/b.png\n" the first newline is at 8, so the
        // next path starts at 9; the second is at 17, and 18 is the size, which ends the loop.
        // Without a last newline the search finds nothing, substr stops at the end of the text by
        // itself, and start is set to the size.
        while (start < run.out.size()) {
            const std::size_t end = run.out.find('\n', start);
            const fs::path file = run.out.substr(start, end - start);
            EXPECT_EQ(file.parent_path(), folder);
            names.push_back(file.filename().string());
            start = end == std::string::npos ? run.out.size() : end + 1;
        }
        return names;
    }

    // The settings the application starts with, written as it stores them.
    void storeConfig(const RillvaneEngine::Config& config) const {
        // The configuration is kept as JSON text under a single key of the defaults file, not as a
        // key for each setting.
        System::Defaults defaults(home.config() / "Rillvane" / "defaults.json");
        defaults.setData("config", System::Json::dump(config.toJson()));
    }

    // Onboarding done, so that no Welcome window opens.
    void onboarded() const {
        // Everything but this flag keeps its default value.
        RillvaneEngine::Config config;
        config.hasCompletedOnboarding = true;
        storeConfig(config);
    }

    TestSupport::TempHome home;
    // Built from home, so it has to stay declared after it: members are initialised in the order
    // of their declaration.
    fs::path work = home.root() / "work";
};

// The one test here that needs an untouched home: without onboarded() the Welcome window opens.
TEST_F(WindowsAppTest, AFreshStartWelcomesAndReportsItsState) {
    AppProcess app(logFile("app"));
    // Comes before any use of the tool, which needs a running application to answer it.
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    ASSERT_TRUE(waitForWindow("Welcome to Rillvane", 10s)) << tool({"state"}).out << app.output();
    const System::Json::Value now = state();
    ASSERT_TRUE(now.is_object()) << app.output();
    // Offscreen there is no tray, so the Downloads window shows from the start and holds the regular policy.
    EXPECT_EQ(now["tray"], false);
    EXPECT_EQ(now["activationPolicy"], "regular");
    EXPECT_EQ(now["downloads"], 0);
    EXPECT_EQ(now["active"], 0);
    EXPECT_EQ(now["online"], true);
    EXPECT_EQ(now["menu"], (System::Json::Value{"Nothing downloading", "---", "New Download…", "Show Downloads", "---",
                                                "Settings…", "Welcome…", "About Rillvane", "---", "Quit Rillvane"}));
    // Downloads and Welcome, in that order; the snapshot below names its files in the same order,
    // with the menu bar icon last.
    EXPECT_EQ(now["windows"].size(), 2u);
    EXPECT_EQ(now["windows"][0]["title"], "Downloads");
    // Offscreen there is no tray, so the icon has no frame.
    EXPECT_FALSE(now.contains("menuBarIcon"));
    EXPECT_EQ(now["notifications"]["permission"], "not asked yet");
    const fs::path folder = home.root() / "shots";
    // A file name is the prefix, a hyphen and the window's title in lower case with hyphens for
    // spaces: "Welcome to Rillvane" becomes demo-welcome-to-rillvane.png.
    EXPECT_EQ(snapshot("demo", folder), (std::vector<std::string>{"demo-downloads.png", "demo-welcome-to-rillvane.png",
                                                                  "demo-menu-bar-icon.png"}));
    // An image that can't be loaded has a width and height of 0, so the size checks also catch a
    // missing or broken file.
    const QImage welcome(QString::fromStdString((folder / "demo-welcome-to-rillvane.png").string()), "PNG");
    EXPECT_EQ(welcome.width(), 600);
    EXPECT_GT(welcome.height(), 400);
    const QImage icon(QString::fromStdString((folder / "demo-menu-bar-icon.png").string()), "PNG");
    EXPECT_EQ(icon.size(), QSize(256, 96)) << "two cells for the 20 by 16 icon";
    app.signal(SIGTERM);
    // Status 0 shows that the application handles SIGTERM and leaves in order; by default the
    // signal would just end the process.
    EXPECT_EQ(app.waitForExit(20s), 0);
}

TEST_F(WindowsAppTest, WhatsNewOpensFromALinkAndTheCommandAndIsDrawn) {
    onboarded();
    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    // The tool is started with the link as the desktop would pass it, and the window then has to
    // appear in the application that is already running.
    const ToolRun forwarded = runTool({"--open-url", "rillvane://whats-new"}, work, {{"RILLVANE_APP", ""}});
    ASSERT_EQ(forwarded.status, 0) << forwarded.err;
    ASSERT_TRUE(waitForWindow("What's New in Rillvane")) << tool({"state"}).out << app.output();
    EXPECT_EQ(window("What's New in Rillvane")["key"], true);

    // The command replaces the window rather than adding one.
    EXPECT_EQ(tool({"whats-new"}).status, 0);
    // Two windows are Downloads and a single What's New. The count and the key window are polled
    // together, because a window being replaced can be caught halfway.
    ASSERT_TRUE(waitUntil(
        [&] {
            const System::Json::Value now = state();
            return now.is_object() && now["windows"].size() == 2 && window("What's New in Rillvane")["key"] == true;
        },
        10s))
        << tool({"state"}).out;

    const fs::path folder = home.root() / "shots";
    // The apostrophe of the title stays in the file name; only spaces turn into hyphens.
    EXPECT_EQ(
        snapshot("demo", folder),
        (std::vector<std::string>{"demo-downloads.png", "demo-what's-new-in-rillvane.png", "demo-menu-bar-icon.png"}));
    const QImage drawn(QString::fromStdString((folder / "demo-what's-new-in-rillvane.png").string()), "PNG");
    EXPECT_EQ(drawn.width(), 600);
    EXPECT_GT(drawn.height(), 200);
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0);
}

TEST_F(WindowsAppTest, ANewDownloadOpensFromALinkWithItsLinksAndIsDrawnWhole) {
    onboarded();
    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    const ToolRun forwarded =
        runTool({"--open-url", "rillvane://add?url=https://example.com/a.zip&url=https://example.com/b.zip"}, work,
                {{"RILLVANE_APP", ""}});
    ASSERT_EQ(forwarded.status, 0) << forwarded.err;
    ASSERT_TRUE(waitForWindow("New Download")) << tool({"state"}).out << app.output();
    EXPECT_EQ(window("New Download")["key"], true);
    EXPECT_EQ(app.output().find("no window in this build for New Download"), std::string::npos) << app.output();

    // Another link replaces the window rather than adding one; opening adds no download by itself.
    const std::int64_t first = window("New Download")["number"].get<std::int64_t>();
    const ToolRun again =
        runTool({"--open-url", "rillvane://add?url=https://example.com/c.iso"}, work, {{"RILLVANE_APP", ""}});
    ASSERT_EQ(again.status, 0) << again.err;
    // Both windows have the same title, so only the number tells the new one from the one it
    // replaced.
    ASSERT_TRUE(waitUntil(
        [&] {
            const System::Json::Value now = state();
            return now.is_object() && now["windows"].size() == 2 && window("New Download")["number"] != first;
        },
        10s))
        << tool({"state"}).out;
    EXPECT_EQ(state()["downloads"], 0);

    // One link shows the checksum row too: the whole content is drawn at its fixed width.
    const fs::path folder = home.root() / "shots";
    EXPECT_EQ(snapshot("demo", folder),
              (std::vector<std::string>{"demo-downloads.png", "demo-new-download.png", "demo-menu-bar-icon.png"}));
    const QImage drawn(QString::fromStdString((folder / "demo-new-download.png").string()), "PNG");
    ASSERT_FALSE(drawn.isNull());
    EXPECT_EQ(drawn.width(), 540);
    EXPECT_GT(drawn.height(), 300);
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0);
}

TEST_F(WindowsAppTest, WhatsNewOpensAtTheFirstStartAfterAnUpdate) {
    onboarded();
    // An earlier version noted as seen makes the next start count as the first after an update.
    // Like the onboarding flag, it has to be in the file before the process starts.
    System::Defaults(home.config() / "Rillvane" / "defaults.json").setString("whatsNewSeenVersion", "0.1.0");

    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    ASSERT_TRUE(waitForWindow("What's New in Rillvane", 10s)) << tool({"state"}).out << app.output();
    // With no prefix the names start with the title itself, without a leading hyphen.
    EXPECT_EQ(snapshot("", home.root() / "shots"),
              (std::vector<std::string>{"downloads.png", "what's-new-in-rillvane.png", "menu-bar-icon.png"}));
    EXPECT_EQ(app.output().find("no window in this build for What's New"), std::string::npos) << app.output();
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0);

    // Seen now: the next start shows nothing but the Downloads window, there being no tray.
    AppProcess again(logFile("again"));
    // The first process has exited by now, so the tool's answers come from this one. Both use the
    // same home, which is how the second start knows what the first has shown.
    ASSERT_TRUE(again.waitUntilServing()) << again.output();
    ASSERT_EQ(state()["windows"].size(), 1u) << tool({"state"}).out;
    EXPECT_EQ(state()["windows"][0]["title"], "Downloads");
    again.signal(SIGTERM);
    EXPECT_EQ(again.waitForExit(20s), 0);
}

TEST_F(WindowsAppTest, TheCrashNoteOpensAfterACrashAndIsDrawn) {
    onboarded();
    {
        // The block ends this process object before the next start, which finds what the crash
        // left in the shared home.
        AppProcess crashed(logFile("crashed"));
        ASSERT_TRUE(crashed.waitUntilServing()) << crashed.output();
        crashed.signal(SIGSEGV);
        // A crash is reported the way a shell does it, as 128 plus the signal's number: with
        // SIGSEGV being 11 on Linux, that is 139.
        ASSERT_EQ(crashed.waitForExit(20s), 128 + SIGSEGV) << crashed.output();
    }
    AppProcess next(logFile("next"));
    ASSERT_TRUE(next.waitUntilServing()) << next.output();
    // The report is looked for four seconds after launch.
    ASSERT_TRUE(waitForWindow("Rillvane", 30s)) << tool({"state"}).out << next.output();
    // The note's title is only the application's name, hence demo-rillvane.png below.
    EXPECT_EQ(window("Rillvane")["key"], true);
    EXPECT_EQ(next.output().find("the crash note of version"), std::string::npos) << "a window, not a line";

    const fs::path folder = home.root() / "shots";
    EXPECT_EQ(snapshot("demo", folder),
              (std::vector<std::string>{"demo-downloads.png", "demo-rillvane.png", "demo-menu-bar-icon.png"}));
    const QImage drawn(QString::fromStdString((folder / "demo-rillvane.png").string()), "PNG");
    EXPECT_EQ(drawn.width(), 600);
    EXPECT_GT(drawn.height(), 300);

    // The command shows the newest crash again, in the one note window.
    EXPECT_EQ(tool({"crash-note"}).status, 0);
    // Two windows are open before the command and two should be open after it, so there is no
    // change to poll for. The pause gives a wrongly added third window time to show up.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(state()["windows"].size(), 2u) << tool({"state"}).out;
    next.signal(SIGTERM);
    EXPECT_EQ(next.waitForExit(20s), 0);
}

// The steps share one running application and build on each other, so their order matters: a limit
// set in one is what the next one reads.
TEST_F(WindowsAppTest, TheCommandsLimitExportAndImportChangeTheRunningApplicationsSettings) {
    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out, err;
    };
    // A comma is read as a decimal point, so "0,5" is 500 kB/s and "1,000" is 1 MB/s, not a
    // thousand. 0.001 MB/s would be 1 kB/s and is raised to 16 kB/s. "0" means off, yet "0.0" is
    // refused. The bare "limit" after the four refused values still gives 16 kB/s, so a refusal
    // changes nothing.
    const std::vector<Case> cases{
        {{"limit"}, 0, "No limit\n", ""},
        {{"limit", "5"}, 0, "Up to 5 MB/s\n", ""},
        {{"limit"}, 0, "Up to 5 MB/s\n", ""},
        {{"limit", "0,5"}, 0, "Up to 500 kB/s\n", ""},
        {{"limit", "1,000"}, 0, "Up to 1 MB/s\n", ""},
        {{"limit", "0.001"}, 0, "Up to 16 kB/s\n", ""},
        {{"limit", "0.0"}, 1, "", "Give a speed in MB/s, like 5 or 0.5, or off: rillvane limit 5\n"},
        {{"limit", "-2"}, 1, "", "Give a speed in MB/s, like 5 or 0.5, or off: rillvane limit 5\n"},
        {{"limit", "1e13"}, 1, "", "Give a speed in MB/s, like 5 or 0.5, or off: rillvane limit 5\n"},
        {{"limit", "inf"}, 1, "", "Give a speed in MB/s, like 5 or 0.5, or off: rillvane limit 5\n"},
        {{"limit"}, 0, "Up to 16 kB/s\n", ""},
        {{"limit", "OFF"}, 0, "No limit\n", ""},
        {{"limit", "5"}, 0, "Up to 5 MB/s\n", ""},
        {{"limit", "none"}, 0, "No limit\n", ""},
        {{"limit", "0"}, 0, "No limit\n", ""},
        {{"update"}, 0, "This build doesn't check for updates.\n", ""},
        {{"import"}, 1, "", "Say which file to import: rillvane import <file>\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments.back();
        EXPECT_EQ(run.out, c.out) << c.arguments.back();
        EXPECT_EQ(run.err, c.err) << c.arguments.back();
    }

    ASSERT_EQ(tool({"limit", "2"}).status, 0);
    // The tool resolves the relative name against the folder it runs in, and its message gives the
    // full path.
    const ToolRun exported = tool({"export", "settings.json"});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.out, "Exported settings to " + (work / "settings.json").string() + "\n");
    // Without a file name the settings go to standard output, where they can be parsed directly.
    const ToolRun printed = tool({"export"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    // Stored in bytes a second with a megabyte of 1,000,000 bytes, so 2 MB/s is 2,000,000.
    EXPECT_EQ(System::Json::parse(printed.out)["settings"]["speedLimit"], 2'000'000);

    // Taken off between export and import, so that the 2 MB/s seen afterwards can only have come
    // from the file.
    ASSERT_EQ(tool({"limit", "off"}).status, 0);
    const ToolRun imported = tool({"import", "settings.json"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "Imported settings from " + (work / "settings.json").string() + "\n");
    EXPECT_EQ(tool({"limit"}).out, "Up to 2 MB/s\n");

    // Valid JSON, but of another application: it is refused for what it holds, and the limit stays
    // at 2 MB/s.
    TestSupport::writeText(work / "other.json", R"({"app": "Elsewhere"})");
    const ToolRun refused = tool({"import", "other.json"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Couldn't import the settings in " + (work / "other.json").string() +
                               ": this file doesn't have Rillvane settings in it.\n");
    EXPECT_EQ(tool({"limit"}).out, "Up to 2 MB/s\n");

    // What the stored settings' lenient reading would drop or bound is refused whole, saying what, and a file
    // larger than settings can be is refused unread.
    const std::string settingsLead = "these settings can't be used: ";
    // Each file also has a usable "connections" of 3, which would show if a file were taken in
    // part. Rules are counted from 1 in the message, so the second entry is rule 2. In the last
    // file the folder alone fills 1024 * 1024 bytes, and the JSON around it takes the file past 1
    // MiB.
    const std::vector<std::pair<std::string, std::string>> unusable{
        {R"({"connections": 3, "rules": [{"id": "good", "match": {"site": "example.com"}}, {"id": "bad", "match": {}}]})",
         settingsLead + "rule 2, \u201cbad\u201d, can't be read (No kind, extensions or site)."},
        {R"({"connections": 3, "speedLimit": -5})",
         settingsLead + "the speed limit, -5, isn't a speed from 1 to 1000000000000 bytes a second; leave it out for "
                        "no limit."},
        {R"({"connections": 3, "folder": ")" + std::string(1024 * 1024, 'x') + R"("})",
         "it's larger than settings can be (1 MiB), so it can't be a settings file."},
    };
    for (const auto& [contents, why] : unusable) {
        TestSupport::writeText(work / "unusable.json", contents);
        const ToolRun refusedWhole = tool({"import", "unusable.json"});
        EXPECT_EQ(refusedWhole.status, 1);
        EXPECT_EQ(refusedWhole.err,
                  "Couldn't import the settings in " + (work / "unusable.json").string() + ": " + why + "\n");
    }
    const ToolRun after = tool({"export"});
    ASSERT_EQ(after.status, 0) << after.err;
    // The limit is still the one from the good import, and the connections are at 8, which nothing
    // here has set, rather than 3: no refused file left a part of itself behind.
    EXPECT_EQ(System::Json::parse(after.out)["settings"]["speedLimit"], 2'000'000);
    EXPECT_EQ(System::Json::parse(after.out)["settings"]["connections"], 8);
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0);
}

} // namespace
