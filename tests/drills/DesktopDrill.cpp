#include "Drill.h"
#include "support/Desktop.h"

#include <cstdlib>
#include <iostream>
#include <memory>

// The real application on a real X11 desktop with a system tray: its icon appears in the tray, a left click opens
// its menu, a middle click sends the primary selection's links to the New Download window, the menu's "Show
// Downloads" opens the Downloads window whose menu bar's keys work, and "Quit Rillvane" quits with the list saved. A first launch greets with the Welcome window until Done is pressed.
namespace Drills {
namespace {

struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

class DesktopDrill : public Drill {
protected:
    void SetUp() override {
        Drill::SetUp();
        if (const auto missing = TestSupport::Desktop::missingProgram()) {
            GTEST_SKIP() << "no desktop to drill on: " << *missing << " is not installed (scripts/setup.sh installs it)";
        }
        desktop = std::make_unique<TestSupport::Desktop>(work / "desktop");
    }

    std::unique_ptr<AppProcess> launch(const std::string& name) {
        // xkbcommon-x11 hands strndup a keymap name without its terminating zero, which strict string checks
        // take for an overflow; every other check stays.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(sanitizer ? sanitizer : "") + ":strict_string_checks=0";
        auto app = std::make_unique<AppProcess>(
            logFile(name), std::vector<std::string>{},
            std::map<std::string, std::string>{
                {"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", desktop->display()}, {"ASAN_OPTIONS", options}});
        EXPECT_TRUE(app->waitUntilServing()) << app->output();
        return app;
    }

    std::optional<System::Json::Value> state() const {
        const ToolRun run = tool({"state"});
        if (run.status != 0) {
            return std::nullopt;
        }
        return System::Json::parse(run.out);
    }

    std::vector<std::string> windowTitles() const {
        std::vector<std::string> titles;
        if (const auto now = state()) {
            for (const auto& window : now->at("windows")) {
                titles.push_back(window.at("title").get<std::string>());
            }
        }
        return titles;
    }

    bool showing(const std::string& title) const {
        const auto titles = windowTitles();
        return std::find(titles.begin(), titles.end(), title) != titles.end();
    }

    std::optional<Frame> trayFrame() const {
        const auto now = state();
        if (!now || !now->contains("menuBarIcon")) {
            return std::nullopt;
        }
        const auto& icon = now->at("menuBarIcon");
        return Frame{int(icon.at("x").get<double>()), int(icon.at("y").get<double>()),
                     int(icon.at("width").get<double>()), int(icon.at("height").get<double>())};
    }

    // The application's popup menu: a mapped window of the application taller than the tray, just below the icon.
    bool menuShown(const Frame& icon) const {
        const auto found = desktop->run({"xdotool", "search", "--onlyvisible", "--class", "rillvane"});
        std::istringstream ids(found.out);
        std::string id;
        while (std::getline(ids, id)) {
            const auto geometry = desktop->run({"xdotool", "getwindowgeometry", "--shell", id});
            std::istringstream lines(geometry.out);
            std::string line;
            int y = 0, height = 0;
            while (std::getline(lines, line)) {
                if (line.starts_with("Y=")) {
                    y = std::stoi(line.substr(2));
                } else if (line.starts_with("HEIGHT=")) {
                    height = std::stoi(line.substr(7));
                }
            }
            // Popped up at the pointer on the icon, so its top is at the tray; other windows stand lower.
            if (height > 100 && y >= icon.y && y <= icon.y + icon.height + 30) {
                return true;
            }
        }
        return false;
    }

    // Pictures to look at are copied to $RILLVANE_DRILL_PICTURES when it names a folder.
    static void keep(const std::filesystem::path& picture) {
        std::cout << "picture: " << picture.filename() << "\n";
        if (const char* folder = std::getenv("RILLVANE_DRILL_PICTURES")) {
            std::error_code ignored;
            std::filesystem::copy_file(picture, std::filesystem::path(folder) / picture.filename(),
                                       std::filesystem::copy_options::overwrite_existing, ignored);
        }
    }

    std::unique_ptr<TestSupport::Desktop> desktop;
};

TEST_F(DesktopDrill, TheTrayIconOpensItsMenuTakesTheSelectionAndQuits) {
    auto app = launch("app");
    std::optional<Frame> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayFrame()).has_value(); }, 20s))
        << "the tray icon never got a frame\n" << app->output();
    EXPECT_GT(icon->width, 0);
    EXPECT_GT(icon->height, 0);
    const auto menu = state()->at("menu");
    EXPECT_EQ(menu.front().get<std::string>(), "Nothing downloading");
    EXPECT_EQ(menu.back().get<std::string>(), "Quit Rillvane");

    // A left click on the frame pops the menu up.
    desktop->click(icon->centreX(), icon->centreY(), 1);
    EXPECT_TRUE(waitUntil([&] { return menuShown(*icon); }, 10s)) << "no menu after a left click";
    const auto shot = work / "tray-menu.png";
    desktop->screenshot(shot);
    keep(shot);
    desktop->key("Escape");
    EXPECT_TRUE(waitUntil([&] { return !menuShown(*icon); }, 10s));

    // A middle click with a link among other words selected opens the New Download window holding that link alone.
    const std::string link = "http://127.0.0.1:9/drill/file.iso";
    desktop->select("fetch " + link + " please");
    desktop->click(icon->centreX(), icon->centreY(), 2);
    ASSERT_TRUE(waitUntil([&] { return showing("New Download"); }, 10s))
        << ::testing::PrintToString(windowTitles()) << app->output();
    // Its links field has the focus: everything in it, copied, is read back from the clipboard.
    desktop->run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^New Download$", "windowactivate",
                  "--sync"});
    std::string held;
    EXPECT_TRUE(waitUntil(
        [&] {
            desktop->key("ctrl+a");
            desktop->key("ctrl+c");
            held = desktop->run({"xclip", "-selection", "clipboard", "-o"}).out;
            return !held.empty();
        },
        10s))
        << "nothing copied from the New Download window";
    EXPECT_EQ(held, link);
    desktop->key("Escape");
    EXPECT_TRUE(waitUntil([&] { return !showing("New Download"); }, 10s)) << "Escape did not cancel it";

    // "Show Downloads", the second item the keys reach, opens the Downloads window with the main menu as its menu
    // bar, whose Ctrl+N opens the New Download window.
    desktop->click(icon->centreX(), icon->centreY(), 1);
    ASSERT_TRUE(waitUntil([&] { return menuShown(*icon); }, 10s));
    desktop->key("Down");
    desktop->key("Down");
    desktop->key("Return");
    ASSERT_TRUE(waitUntil([&] { return showing("Downloads"); }, 10s)) << ::testing::PrintToString(windowTitles());
    EXPECT_EQ(state()->at("activationPolicy"), "regular");
    desktop->run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Downloads$", "windowactivate",
                  "--sync"});
    const auto window = work / "downloads-window.png";
    desktop->screenshot(window);
    keep(window);
    desktop->key("ctrl+n");
    EXPECT_TRUE(waitUntil([&] { return showing("New Download"); }, 10s))
        << "Ctrl+N in the Downloads window opened nothing: " << ::testing::PrintToString(windowTitles());
    const ToolRun snapshot = tool({"snapshot", (work / "snapshots").string()});
    EXPECT_EQ(snapshot.status, 0) << snapshot.err;
    std::istringstream written(snapshot.out);
    for (std::string line; std::getline(written, line);) {
        keep(line);
    }

    // "Quit Rillvane", the menu's last item, quits with the list saved.
    desktop->click(icon->centreX(), icon->centreY(), 1);
    ASSERT_TRUE(waitUntil([&] { return menuShown(*icon); }, 10s));
    desktop->key("Up");
    desktop->key("Return");
    const auto status = app->waitForExit(30s);
    ASSERT_TRUE(status) << "still running after Quit Rillvane";
    EXPECT_EQ(*status, 0) << app->output();
    EXPECT_TRUE(std::filesystem::exists(listFile())) << "the list was not saved";
    EXPECT_FALSE(std::filesystem::exists(socketFile()));
    std::cout << "drill figures: tray icon " << icon->width << "x" << icon->height << " at " << icon->x << ","
              << icon->y << "\n";
}

TEST_F(DesktopDrill, AFirstLaunchWelcomesUntilDoneThenWhatsNewFollowsAVersionChange) {
    {
        auto app = launch("first");
        ASSERT_TRUE(waitUntil([&] { return showing("Welcome to Rillvane"); }, 10s))
            << ::testing::PrintToString(windowTitles());
        // Return presses Done in the Welcome window.
        desktop->run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Welcome to Rillvane$",
                      "windowactivate", "--sync"});
        desktop->key("Return");
        EXPECT_TRUE(waitUntil([&] { return !showing("Welcome to Rillvane"); }, 10s)) << "Done did not close it";
        app->signal(SIGTERM);
        ASSERT_TRUE(app->waitForExit(30s));
    }
    {
        auto app = launch("second");
        EXPECT_FALSE(showing("Welcome to Rillvane")) << "onboarding was done";
        EXPECT_FALSE(showing("What's New in Rillvane")) << "the version did not change";
        app->signal(SIGTERM);
        ASSERT_TRUE(app->waitForExit(30s));
    }
    // The version seen last is an older one.
    System::Json::Value defaults = System::Json::parse(fileText(defaultsFile()));
    defaults["whatsNewSeenVersion"] = {{"string", "0.0.1"}};
    {
        std::ofstream(defaultsFile(), std::ios::trunc) << defaults.dump();
    }
    {
        auto app = launch("third");
        EXPECT_TRUE(waitUntil([&] { return showing("What's New in Rillvane"); }, 10s))
            << ::testing::PrintToString(windowTitles());
        EXPECT_FALSE(showing("Welcome to Rillvane"));
        app->signal(SIGTERM);
        ASSERT_TRUE(app->waitForExit(30s));
    }
    std::cout << "drill figures: 3 launches, Welcome once, What's New once\n";
}

} // namespace
} // namespace Drills
