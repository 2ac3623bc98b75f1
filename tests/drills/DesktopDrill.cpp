#include "Drill.h"
#include "Marbleth/Style.h"
#include "System/Url.h"
#include "support/Desktop.h"

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sys/stat.h>

// The real application on a real X11 desktop with a system tray: its icon appears in the tray, a right click opens
// its menu, a middle click sends the primary selection's links to the New Download window, the menu's "Show
// Downloads" opens the Downloads window whose menu bar's keys work, and "Quit Rillvane" quits with the list saved. A
// first launch greets with the Welcome window until Done is pressed.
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
            GTEST_SKIP() << "no desktop to drill on: " << *missing
                         << " is not installed (scripts/setup.sh installs it)";
        }
        desktop = std::make_unique<TestSupport::Desktop>(work / "desktop", panel());
    }

    virtual TestSupport::Desktop::Panel panel() const { return {}; }

    std::unique_ptr<AppProcess> launch(const std::string& name, std::map<std::string, std::string> extra = {}) {
        // xkbcommon-x11 hands strndup a keymap name without its terminating zero, which strict string checks
        // take for an overflow; every other check stays.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(sanitizer ? sanitizer : "") + ":strict_string_checks=0";
        std::map<std::string, std::string> environment{
            {"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", desktop->display()}, {"ASAN_OPTIONS", options}};
        environment.merge(extra);
        auto app = std::make_unique<AppProcess>(logFile(name), std::vector<std::string>{}, environment);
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

    std::optional<std::string> mapped(const std::string& title) const { return desktop->mapped(title); }

    // The properties xprop prints for the window.
    std::string properties(const std::string& id, const std::vector<std::string>& names) const {
        std::vector<std::string> arguments{"xprop", "-id", id};
        arguments.insert(arguments.end(), names.begin(), names.end());
        return desktop->run(arguments).out;
    }

    void activate(const std::string& title) const {
        desktop->run(
            {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$", "windowactivate", "--sync"});
    }

    // What the tray shows in the icon's frame: the ink's contrast against the panel around it (the median of
    // the frame's corners, where the icon draws nothing) and the box the ink covers.
    struct Seen {
        double contrast = 1;
        int inkWidth = 0, inkHeight = 0;
    };
    Seen seen(const Frame& icon, const std::string& picture) const {
        const auto file = work / picture;
        desktop->screenshot(file);
        keep(file);
        const QImage screen(QString::fromStdString(file.string()));
        const QImage cell = screen.copy(icon.x, icon.y, icon.width, icon.height);
        // Twice the picture's size, scaled without smoothing, to look at.
        const auto close = work / ("close-" + picture);
        cell.scaled(cell.size() * 8).save(QString::fromStdString(close.string()));
        keep(close);
        std::vector<QColor> corners{cell.pixelColor(0, 0), cell.pixelColor(cell.width() - 1, 0),
                                    cell.pixelColor(0, cell.height() - 1),
                                    cell.pixelColor(cell.width() - 1, cell.height() - 1)};
        std::sort(corners.begin(), corners.end(),
                  [](const QColor& a, const QColor& b) { return a.lightnessF() < b.lightnessF(); });
        const QColor panel = corners[1];
        Seen made;
        int left = cell.width(), right = -1, top = cell.height(), bottom = -1;
        for (int y = 0; y < cell.height(); ++y) {
            for (int x = 0; x < cell.width(); ++x) {
                const double contrast = Marbleth::Style::contrast(cell.pixelColor(x, y), panel);
                made.contrast = std::max(made.contrast, contrast);
                if (contrast >= 1.5) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
            }
        }
        made.inkWidth = std::max(0, right - left + 1);
        made.inkHeight = std::max(0, bottom - top + 1);
        std::cout << "drill figures: " << picture << ": icon " << icon.width << "x" << icon.height << ", ink "
                  << made.inkWidth << "x" << made.inkHeight << ", contrast " << made.contrast << ":1 against "
                  << panel.name().toStdString() << "\n";
        return made;
    }

    std::unique_ptr<TestSupport::Desktop> desktop;
};

TEST_F(DesktopDrill, TheTrayIconOpensItsMenuTakesTheSelectionAndQuits) {
    auto app = launch("app");
    std::optional<Frame> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayFrame()).has_value(); }, 20s)) << "the tray icon never got a frame\n"
                                                                                  << app->output();
    EXPECT_GT(icon->width, 0);
    EXPECT_GT(icon->height, 0);
    const auto menu = state()->at("menu");
    EXPECT_EQ(menu.front().get<std::string>(), "Nothing downloading");
    EXPECT_EQ(menu.back().get<std::string>(), "Quit Rillvane");

    // A right click on the frame pops the menu up.
    desktop->click(icon->centreX(), icon->centreY(), 3);
    EXPECT_TRUE(waitUntil([&] { return menuShown(*icon); }, 10s)) << "no menu after a right click";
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
    desktop->run(
        {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^New Download$", "windowactivate", "--sync"});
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
    desktop->click(icon->centreX(), icon->centreY(), 3);
    ASSERT_TRUE(waitUntil([&] { return menuShown(*icon); }, 10s));
    desktop->key("Down");
    desktop->key("Down");
    desktop->key("Return");
    ASSERT_TRUE(waitUntil([&] { return showing("Downloads"); }, 10s)) << ::testing::PrintToString(windowTitles());
    EXPECT_EQ(state()->at("activationPolicy"), "regular");
    desktop->run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Downloads$", "windowactivate", "--sync"});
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
    desktop->click(icon->centreX(), icon->centreY(), 3);
    ASSERT_TRUE(waitUntil([&] { return menuShown(*icon); }, 10s));
    desktop->key("Up");
    desktop->key("Return");
    const auto status = app->waitForExit(30s);
    ASSERT_TRUE(status) << "still running after Quit Rillvane";
    EXPECT_EQ(*status, 0) << app->output();
    EXPECT_NO_THROW(savedList()) << "the list was not saved";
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
    { std::ofstream(defaultsFile(), std::ios::trunc) << defaults.dump(); }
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

// On a light panel of 24 pixels, dark ones (#1F1F1F) of 32 and of 48 with the application at twice the scale,
// and a dark one of 16: the icon is drawn in the panel's foreground and fills the tray's slot; closing every window
// leaves the icon; a minimised window comes back from every opener; "Show in Folder" without a file
// manager opens the folder through the default handler and, where none can be started, says so in an alert that
// is a dialog of its window.
struct PanelCase {
    const char* name;
    TestSupport::Desktop::Panel panel;
    bool handler;            // whether an xdg-open is there to open folders
    const char* scale = "1"; // the application's device pixel ratio
};

void PrintTo(const PanelCase& given, std::ostream* out) {
    *out << given.name;
}

class PanelDrill : public DesktopDrill, public ::testing::WithParamInterface<PanelCase> {
protected:
    TestSupport::Desktop::Panel panel() const override { return GetParam().panel; }
};

TEST_P(PanelDrill, TheIconReadsOnThePanelAndEveryWindowComesBack) {
    const PanelCase& given = GetParam();
    std::unique_ptr<TestSupport::Nginx> server;
    if (TestSupport::Nginx::installed()) {
        server = std::make_unique<TestSupport::Nginx>();
        // A script: opening it would run it, so Return on its row shows it in its folder instead.
        server->addFile("tool.sh", "#!/bin/sh\necho hello\n");
    }
    // No session bus: no file manager or portal answers, and the desktop's preference is unknown.
    std::map<std::string, std::string> environment{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                                                   {"QT_SCALE_FACTOR", given.scale}};
    const auto opened = work / "opened.txt";
    if (given.handler) {
        const auto bin = work / "bin";
        std::filesystem::create_directories(bin);
        {
            std::ofstream script(bin / "xdg-open");
            script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
        }
        ::chmod((bin / "xdg-open").c_str(), 0755);
        environment["PATH"] = bin.string() + ":/usr/bin:/bin";
    } else {
        environment["PATH"] = (work / "nothing").string();
    }
    const int scale = std::stoi(given.scale);
    auto app = launch(given.name, environment);
    // The icon's frame in the screen's pixels (the state gives points).
    const auto pixels = [&]() -> std::optional<Frame> {
        const auto frame = trayFrame();
        if (!frame) {
            return std::nullopt;
        }
        return Frame{frame->x * scale, frame->y * scale, frame->width * scale, frame->height * scale};
    };
    std::optional<Frame> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = pixels()).has_value(); }, 20s)) << app->output();
    // The icon takes its colour from the panel once the tray has put it in place.
    Seen first;
    EXPECT_TRUE(waitUntil(
        [&] {
            icon = pixels().value_or(*icon);
            return (first = seen(*icon, std::string(given.name) + "-tray.png")).contrast >= 3;
        },
        15s))
        << "the icon does not stand out from the panel: " << first.contrast << ":1";
    // As wide as the slot the tray gives, and as high as the drawing's proportions allow.
    EXPECT_GE(first.inkWidth, icon->width - 2);
    EXPECT_GE(first.inkHeight, std::min(icon->height, icon->width * 12 / 18) - 1);

    // A minimised Downloads window comes back from `show` and from the tray's "Show Downloads".
    ASSERT_EQ(tool({"show"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return mapped("Downloads").has_value(); }, 10s));
    for (const bool fromTheTray : {false, true}) {
        SCOPED_TRACE(fromTheTray ? "Show Downloads" : "rillvane show");
        desktop->run({"xdotool", "windowminimize", "--sync", *mapped("Downloads")});
        ASSERT_TRUE(waitUntil([&] { return !mapped("Downloads"); }, 10s)) << "not minimised";
        if (fromTheTray) {
            desktop->click(icon->centreX(), icon->centreY(), 3);
            ASSERT_TRUE(waitUntil([&] { return menuShown(*icon); }, 10s));
            desktop->key("Down");
            desktop->key("Down");
            desktop->key("Return");
        } else {
            ASSERT_EQ(tool({"show"}).status, 0);
        }
        EXPECT_TRUE(waitUntil([&] { return mapped("Downloads").has_value(); }, 10s)) << "still minimised";
    }
    // And so do the settings and Welcome windows from their commands.
    for (const auto& [command, title] :
         {std::pair<std::string, std::string>{"settings", "Rillvane Settings"}, {"welcome", "Welcome to Rillvane"}}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(tool({command}).status, 0);
        ASSERT_TRUE(waitUntil([&] { return mapped(title).has_value(); }, 10s));
        desktop->run({"xdotool", "windowminimize", "--sync", *mapped(title)});
        ASSERT_TRUE(waitUntil([&] { return !mapped(title); }, 10s));
        ASSERT_EQ(tool({command}).status, 0);
        EXPECT_TRUE(waitUntil([&] { return mapped(title).has_value(); }, 10s)) << "still minimised";
    }

    // Closing every window (Ctrl+W in the Downloads window, the window manager's Alt+F4 on the others) gives up
    // the regular policy and asks nothing, with a tray to come back from; the tray icon stays, and still reads.
    activate("Downloads");
    desktop->key("ctrl+w");
    for (const char* title : {"Rillvane Settings", "Welcome to Rillvane"}) {
        activate(title);
        desktop->key("alt+F4");
    }
    EXPECT_TRUE(waitUntil([&] { return windowTitles().empty(); }, 10s)) << ::testing::PrintToString(windowTitles());
    EXPECT_TRUE(waitUntil([&] { return state()->at("activationPolicy") == "accessory"; }, 10s));
    ASSERT_TRUE(trayFrame().has_value()) << "the tray icon went with the windows";
    EXPECT_GE(seen(*icon, std::string(given.name) + "-hidden.png").contrast, 3.0);
    desktop->click(icon->centreX(), icon->centreY(), 3);
    EXPECT_TRUE(waitUntil([&] { return menuShown(*icon); }, 10s)) << "the icon no longer answers";
    desktop->key("Escape");

    if (!server) {
        std::cout << "nginx is not installed: Show in Folder left out\n";
    } else {
        const ToolRun added = tool({"add", server->url("/files/tool.sh"), "--to", downloads.string()});
        ASSERT_EQ(added.status, 0) << added.err;
        const std::int64_t id = std::stoll(added.out.substr(added.out.rfind(' ') + 1));
        ASSERT_TRUE(waitForState(id, "finished")) << entry(id).dump();
        ASSERT_EQ(tool({"show", std::to_string(id)}).status, 0);
        ASSERT_TRUE(waitUntil([&] { return mapped("Downloads").has_value(); }, 10s));
        activate("Downloads");
        // The list has the focus with the download selected: Return opens it, which for a script is showing it.
        desktop->key("Return");
        if (given.handler) {
            EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(opened); }, 10s)) << "no folder opened";
            EXPECT_EQ(fileText(opened), System::Url::file(downloads, true).absoluteString() + "\n");
        } else {
            std::optional<std::string> alert;
            ASSERT_TRUE(waitUntil([&] { return (alert = mapped("Rillvane")).has_value(); }, 10s))
                << "no alert said that the file could not be shown: " << ::testing::PrintToString(windowTitles());
            const auto shot = work / (std::string(given.name) + "-alert.png");
            desktop->screenshot(shot);
            keep(shot);
            // A dialog of the Downloads window, modal to it, that can't be minimised or maximised.
            const std::string facts = properties(*alert, {"_NET_WM_WINDOW_TYPE", "WM_TRANSIENT_FOR", "_NET_WM_STATE",
                                                          "_NET_WM_ALLOWED_ACTIONS", "_MOTIF_WM_HINTS"});
            EXPECT_NE(facts.find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << facts;
            EXPECT_NE(facts.find("WM_TRANSIENT_FOR(WINDOW): window id #"), std::string::npos) << facts;
            EXPECT_NE(facts.find("_NET_WM_STATE_MODAL"), std::string::npos) << facts;
            EXPECT_EQ(facts.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << facts;
            // It asks for neither a minimise nor a maximise button or function (Motif hints: flags, functions,
            // decorations). Openbox keeps its iconify button on every window whatever it is asked.
            const std::size_t hints = facts.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = ");
            ASSERT_NE(hints, std::string::npos) << facts;
            std::istringstream values(facts.substr(hints + 35));
            std::string flags, functions, decorations;
            std::getline(values, flags, ',');
            std::getline(values, functions, ',');
            std::getline(values, decorations, ',');
            const unsigned long function = std::stoul(functions, nullptr, 16);
            const unsigned long decoration = std::stoul(decorations, nullptr, 16);
            EXPECT_EQ(std::stoul(flags, nullptr, 16) & 0x3, 0x3u) << facts;
            EXPECT_EQ(function & 0x18, 0u) << "minimise or maximise allowed: " << facts;
            EXPECT_EQ(decoration & 0x60, 0u) << "minimise or maximise button: " << facts;
            desktop->key("Return");
            EXPECT_TRUE(waitUntil([&] { return !mapped("Rillvane"); }, 10s)) << "the alert did not close";
        }
    }

    app->signal(SIGTERM);
    ASSERT_TRUE(app->waitForExit(30s));
}

// A desktop without a system tray: the state says so, Welcome says where the application is, and its Downloads
// window is shown at start beneath Welcome; closing it asks, "Keep Running" leaves the application running and
// `show` brings the window back; Ctrl+Q in it quits with the list saved. A tray that comes later takes the icon.
class NoTrayDrill : public DesktopDrill {
protected:
    TestSupport::Desktop::Panel panel() const override { return {24, std::nullopt, false}; }
};

TEST_F(NoTrayDrill, TheDownloadsWindowIsWhereTheApplicationLives) {
    auto app = launch("no-tray");
    ASSERT_TRUE(waitUntil([&] { return showing("Welcome to Rillvane") && showing("Downloads"); }, 20s))
        << ::testing::PrintToString(windowTitles()) << app->output();
    EXPECT_EQ(state()->at("tray"), false);
    EXPECT_FALSE(state()->contains("menuBarIcon"));
    const auto welcome = work / "no-tray-welcome.png";
    desktop->screenshot(welcome);
    keep(welcome);
    // Done: the Welcome window goes, and the Downloads window stays, in front.
    activate("Welcome to Rillvane");
    desktop->key("Return");
    ASSERT_TRUE(waitUntil([&] { return !showing("Welcome to Rillvane"); }, 10s));
    EXPECT_TRUE(showing("Downloads"));
    const auto after = work / "no-tray-after-welcome.png";
    desktop->screenshot(after);
    keep(after);

    // Closing asks; Escape cancels, and the window stays.
    activate("Downloads");
    desktop->key("ctrl+w");
    ASSERT_TRUE(waitUntil([&] { return mapped("Rillvane").has_value(); }, 10s))
        << "closing asked nothing: " << ::testing::PrintToString(windowTitles());
    const auto asked = work / "no-tray-close.png";
    desktop->screenshot(asked);
    keep(asked);
    desktop->key("Escape");
    ASSERT_TRUE(waitUntil([&] { return !mapped("Rillvane"); }, 10s));
    EXPECT_TRUE(showing("Downloads"));
    // Keep Running, the alert's default: the window closes and the application runs on.
    desktop->key("ctrl+w");
    ASSERT_TRUE(waitUntil([&] { return mapped("Rillvane").has_value(); }, 10s));
    desktop->key("Return");
    EXPECT_TRUE(waitUntil([&] { return windowTitles().empty(); }, 10s)) << ::testing::PrintToString(windowTitles());
    ASSERT_EQ(tool({"show"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return mapped("Downloads").has_value(); }, 10s));

    // A tray that starts now takes the icon, and the state follows.
    desktop->replaceTray({24, std::nullopt, true});
    EXPECT_TRUE(waitUntil([&] { return trayFrame().has_value() && state()->at("tray") == true; }, 20s))
        << state()->dump();

    // With the tray gone again, Ctrl+Q quits at once, without asking, and the list is saved.
    desktop->replaceTray({24, std::nullopt, false});
    EXPECT_TRUE(waitUntil([&] { return state()->at("tray") == false; }, 20s)) << state()->dump();
    activate("Downloads");
    desktop->key("ctrl+q");
    const auto status = app->waitForExit(30s);
    ASSERT_TRUE(status) << "still running after Ctrl+Q";
    EXPECT_EQ(*status, 0) << app->output();
    EXPECT_NO_THROW(savedList()) << "the list was not saved";
}

// The tray restarted on a panel of another colour and size: the icon docks again, drawn at once in the new panel's
// foreground and at its new size, without the menu being opened.
TEST_F(DesktopDrill, TheIconFollowsATrayThatStartsAgain) {
    auto app = launch("redock");
    std::optional<Frame> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayFrame()).has_value(); }, 20s)) << app->output();
    Seen first;
    EXPECT_TRUE(waitUntil([&] { return (first = seen(*icon, "redock-light.png")).contrast >= 3; }, 15s))
        << first.contrast;
    const int firstHeight = icon->height;
    desktop->replaceTray({40, 0x1F1F1Fu, true});
    Seen again;
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto frame = trayFrame();
            // The new panel's slot is higher than the first one's.
            if (!frame || frame->height <= firstHeight) {
                return false;
            }
            icon = frame;
            again = seen(*icon, "redock-dark.png");
            return again.contrast >= 3 && again.inkWidth >= icon->width - 2;
        },
        20s))
        << "contrast " << again.contrast << ":1, ink " << again.inkWidth << " of " << (icon ? icon->width : 0);
    app->signal(SIGTERM);
    ASSERT_TRUE(app->waitForExit(30s));
}

INSTANTIATE_TEST_SUITE_P(Panels, PanelDrill,
                         ::testing::Values(PanelCase{"light", {24, std::nullopt}, true},
                                           PanelCase{"dark", {32, 0x1F1F1Fu}, false},
                                           PanelCase{"small", {16, 0x303030u}, true},
                                           PanelCase{"hidpi", {48, 0x1F1F1Fu}, true, "2"}),
                         [](const ::testing::TestParamInfo<PanelCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Drills
