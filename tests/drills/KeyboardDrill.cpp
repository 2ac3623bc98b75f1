#include "Drill.h"
#include "support/Desktop.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// The real application on a real X11 desktop, driven by the keys alone (xdotool) and read through assistive
// technology (AT-SPI, over a session bus of the drill's own): Backspace in the Downloads list keeps a paused
// download and its partial file, Delete asks before deleting saved bytes and removes at once what saved nothing,
// Ctrl+C copies the selected links and Ctrl+F goes to Search; Alt+F opens File; in New Download Tab leaves the links
// and Ctrl+Return presses Download, and a text without a link says why; Escape and Ctrl+W close Settings, About,
// Welcome and What's New, Ctrl+Q quits from Settings; a left click on the tray icon shows the Downloads window and
// hides it again; every window's controls are named, and the windows' WM_CLASS is the desktop entry's id.
namespace Drills {
namespace {

// A session bus of the drill's own, which starts only the accessibility bus when asked for it. Stopped, with what
// it started, when dropped.
class AccessibilityBus {
public:
    explicit AccessibilityBus(const std::filesystem::path& folder) : folder_(folder) {
        std::filesystem::create_directories(folder / "services");
        const std::filesystem::path launcher = "/usr/libexec/at-spi-bus-launcher";
        if (!std::filesystem::exists(launcher) ||
            std::system("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null") != 0) {
            failure_ = "at-spi2-core or python3-pyatspi is not installed (scripts/setup.sh installs them)";
            return;
        }
        {
            std::ofstream service(folder / "services" / "org.a11y.Bus.service");
            service << "[D-BUS Service]\nName=org.a11y.Bus\nExec=" << launcher.string() << "\n";
        }
        {
            std::ofstream config(folder / "bus.conf");
            config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                      "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig><type>session</type><listen>unix:path="
                   << (folder / "socket").string() << "</listen><auth>EXTERNAL</auth><servicedir>"
                   << (folder / "services").string()
                   << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        }
        daemon_ = ::fork();
        if (daemon_ == 0) {
            const int none = ::open("/dev/null", O_RDWR);
            ::dup2(none, STDIN_FILENO);
            ::dup2(none, STDOUT_FILENO);
            ::dup2(none, STDERR_FILENO);
            // Its own process group, so that what it starts goes with it.
            ::setpgid(0, 0);
            const std::string option = "--config-file=" + (folder / "bus.conf").string();
            ::execl("/usr/bin/dbus-daemon", "dbus-daemon", option.c_str(), "--nofork", nullptr);
            ::_exit(127);
        }
        if (!waitUntil([&] { return std::filesystem::exists(folder / "socket"); }, 10s)) {
            failure_ = "dbus-daemon did not start";
        }
    }
    ~AccessibilityBus() {
        if (daemon_ > 0) {
            ::kill(-daemon_, SIGTERM);
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
    }
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    bool running() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    std::string address() const { return "unix:path=" + (folder_ / "socket").string(); }

private:
    std::filesystem::path folder_;
    pid_t daemon_ = -1;
    std::string failure_;
};

// Prints every accessible object of the application's windows as one line: the window's name, the object's role,
// its name and "focused" or "focusable" where it is.
constexpr const char* accessibleTree = R"(
import sys, pyatspi
def walk(node, window, depth):
    try:
        role, name, state = node.getRoleName(), node.name, node.getState()
    except Exception:
        return
    marks = [m for m, s in (("focused", pyatspi.STATE_FOCUSED), ("focusable", pyatspi.STATE_FOCUSABLE)) if state.contains(s)]
    print("\t".join([window, role, name.replace("\n", " "), ",".join(marks)]))
    if depth < 30:
        for i in range(min(node.childCount, 200)):
            walk(node.getChildAtIndex(i), window, depth + 1)
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.name.lower() == "rillvane":
        for window in app:
            if window is not None:
                walk(window, window.name, 0)
)";

struct Accessible {
    std::string window, role, name, marks;
};

class KeyboardDrill : public Drill {
protected:
    void SetUp() override {
        Drill::SetUp();
        if (const auto missing = TestSupport::Desktop::missingProgram()) {
            GTEST_SKIP() << "no desktop to drill on: " << *missing
                         << " is not installed (scripts/setup.sh installs it)";
        }
        if (!TestSupport::Nginx::installed()) {
            GTEST_SKIP() << "nginx is not installed";
        }
        desktop = std::make_unique<TestSupport::Desktop>(work / "desktop");
        bus = std::make_unique<AccessibilityBus>(work / "bus");
        if (!bus->running()) {
            std::cout << "no accessibility bus, names left unread: " << bus->failure() << "\n";
        }
        { std::ofstream(work / "tree.py") << accessibleTree; }
    }

    std::unique_ptr<AppProcess> launch(const std::string& name, std::map<std::string, std::string> extra = {}) {
        // xkbcommon-x11 hands strndup a keymap name without its terminating zero, which strict string checks
        // take for an overflow; every other check stays.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(sanitizer ? sanitizer : "") + ":strict_string_checks=0";
        std::map<std::string, std::string> environment{
            {"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", desktop->display()}, {"ASAN_OPTIONS", options}};
        if (bus->running()) {
            environment["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
            environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
        }
        environment.merge(extra);
        auto app = std::make_unique<AppProcess>(logFile(name), std::vector<std::string>{}, environment);
        EXPECT_TRUE(app->waitUntilServing()) << app->output();
        return app;
    }

    std::optional<std::string> mapped(const std::string& title) const { return desktop->mapped(title); }
    bool waitMapped(const std::string& title, bool wanted = true) const {
        return waitUntil([&] { return mapped(title).has_value() == wanted; }, 10s);
    }

    void activate(const std::string& title) const {
        desktop->run(
            {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$", "windowactivate", "--sync"});
    }
    void type(const std::string& text) const { desktop->run({"xdotool", "type", "--delay", "20", text}); }
    std::string clipboard() const { return desktop->run({"xclip", "-selection", "clipboard", "-o"}).out; }

    // What assistive technology reads of the application now; empty without a bus.
    std::vector<Accessible> accessibles() const {
        std::vector<Accessible> made;
        if (!bus->running()) {
            return made;
        }
        const auto run = desktop->run({"env", "DBUS_SESSION_BUS_ADDRESS=" + bus->address(), "timeout", "30",
                                       "/usr/bin/python3", (work / "tree.py").string()});
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Accessible each;
            std::getline(fields, each.window, '\t');
            std::getline(fields, each.role, '\t');
            std::getline(fields, each.name, '\t');
            std::getline(fields, each.marks, '\t');
            made.push_back(std::move(each));
        }
        return made;
    }
    // Waits until assistive technology reads an object of that role and name in the window; true without a bus.
    bool reads(const std::string& window, const std::string& role, const std::string& name) const {
        if (!bus->running()) {
            return true;
        }
        std::vector<Accessible> last;
        const bool found = waitUntil(
            [&] {
                last = accessibles();
                return std::any_of(last.begin(), last.end(), [&](const Accessible& each) {
                    return each.window == window && each.role == role && each.name.starts_with(name);
                });
            },
            20s);
        if (!found) {
            std::cout << "read in " << window << ":\n";
            for (const Accessible& each : last) {
                std::cout << "  " << each.window << " | " << each.role << " | " << each.name << " | " << each.marks
                          << "\n";
            }
        }
        return found;
    }

    std::int64_t added(const ToolRun& run) const {
        EXPECT_EQ(run.status, 0) << run.err;
        return std::stoll(run.out.substr(run.out.rfind(' ') + 1));
    }

    void picture(const std::string& name) const {
        const auto file = work / name;
        desktop->screenshot(file);
        std::cout << "picture: " << name << "\n";
        if (const char* folder = std::getenv("RILLVANE_DRILL_PICTURES")) {
            std::error_code ignored;
            std::filesystem::copy_file(file, std::filesystem::path(folder) / name,
                                       std::filesystem::copy_options::overwrite_existing, ignored);
        }
    }

    std::unique_ptr<TestSupport::Desktop> desktop;
    std::unique_ptr<AccessibilityBus> bus;
};

// How the application looks while driven: at 1x in the toolkit's light palette, and at twice the scale in a
// dark GTK theme.
struct Look {
    const char* name;
    std::map<std::string, std::string> environment;
};

void PrintTo(const Look& look, std::ostream* out) {
    *out << look.name;
}

class KeysDrill : public KeyboardDrill, public ::testing::WithParamInterface<Look> {};

TEST_P(KeysDrill, EveryWindowWorksFromTheKeyboard) {
    const std::string look = GetParam().name;
    TestSupport::Nginx server(64 * 1024);
    server.addFile("big.bin", std::string(8 * 1024 * 1024, 'b'));
    server.addFile("small.bin", "small");
    const auto downloads = work / "downloads";
    std::filesystem::create_directories(downloads);
    auto app = launch("app", GetParam().environment);

    // A paused download with bytes in its partial file, and a failed one that saved nothing.
    const std::int64_t paused = added(tool({"add", server.url("/slow/big.bin"), "--to", downloads.string()}));
    const auto partial = downloads / "big.bin.rillvane";
    const auto downloaded = [&] {
        const System::Json::Value found = entry(paused);
        return found.is_object() ? found.value("downloaded", std::int64_t{0}) : std::int64_t{-1};
    };
    ASSERT_TRUE(waitUntil([&] { return downloaded() > 0; }, 30s)) << ::testing::PrintToString(filesIn(downloads));
    ASSERT_EQ(tool({"pause", std::to_string(paused)}).status, 0);
    ASSERT_TRUE(waitForState(paused, "paused"));
    const std::int64_t saved = downloaded();
    ASSERT_TRUE(std::filesystem::exists(partial));
    const std::int64_t failed = added(tool({"add", server.url("/files/missing.bin"), "--to", downloads.string()}));
    ASSERT_TRUE(waitForState(failed, "failed"));

    // The Downloads window on the paused one, its list focused; its X11 class is the desktop entry's id.
    ASSERT_EQ(tool({"show", std::to_string(paused)}).status, 0);
    ASSERT_TRUE(waitMapped("Downloads"));
    EXPECT_NE(desktop->run({"xprop", "-id", *mapped("Downloads"), "WM_CLASS"}).out.find("\"quay.talvo.rillvane\""),
              std::string::npos);
    activate("Downloads");
    EXPECT_TRUE(reads("Downloads", "frame", "Downloads"));
    EXPECT_TRUE(reads("Downloads", "list", "Downloads"));
    EXPECT_TRUE(reads("Downloads", "text", "Search"));
    EXPECT_TRUE(reads("Downloads", "combo box", "Show"));

    // Backspace does nothing: the Ctrl+C after it copies the selected download's link, so it was not asked about
    // nor removed.
    desktop->key("BackSpace");
    desktop->key("ctrl+c");
    EXPECT_TRUE(waitUntil([&] { return clipboard() == server.url("/slow/big.bin"); }, 10s)) << clipboard();
    EXPECT_FALSE(mapped("Rillvane")) << "Backspace asked";
    EXPECT_EQ(state(paused), "paused") << "Backspace removed it";
    EXPECT_EQ(downloaded(), saved);
    EXPECT_TRUE(std::filesystem::exists(partial)) << "Backspace deleted its partial file";

    // Delete asks, and the question is read out.
    activate("Downloads");
    desktop->key("Delete");
    ASSERT_TRUE(waitMapped("Rillvane")) << "Delete did not ask";
    EXPECT_TRUE(reads("Rillvane", "label", "Remove 1 download and delete what it has saved ("));
    picture("removal-question-" + look + ".png");
    // Escape and Return both leave it: Remove is not the default.
    desktop->key("Escape");
    ASSERT_TRUE(waitMapped("Rillvane", false));
    activate("Downloads");
    desktop->key("Delete");
    ASSERT_TRUE(waitMapped("Rillvane"));
    desktop->key("Return");
    ASSERT_TRUE(waitMapped("Rillvane", false));
    EXPECT_EQ(state(paused), "paused");
    EXPECT_TRUE(std::filesystem::exists(partial));

    // What saved nothing goes without a question.
    ASSERT_EQ(tool({"show", std::to_string(failed)}).status, 0);
    activate("Downloads");
    desktop->key("Delete");
    EXPECT_TRUE(waitUntil([&] { return entry(failed).is_null(); }, 10s)) << "Delete did not remove it";
    EXPECT_FALSE(mapped("Rillvane")) << "asked about nothing saved";

    // Ctrl+F goes to Search: what is typed then is the search's.
    activate("Downloads");
    desktop->key("ctrl+f");
    type("big");
    desktop->key("ctrl+a");
    desktop->key("ctrl+c");
    EXPECT_TRUE(waitUntil([&] { return clipboard() == "big"; }, 10s)) << clipboard();
    desktop->key("BackSpace");

    // Alt+F opens File, whose N is New Download….
    desktop->key("alt+f");
    desktop->run({"sleep", "0.5"});
    picture("file-menu-" + look + ".png");
    desktop->key("n");
    ASSERT_TRUE(waitMapped("New Download")) << "Alt+F, N opened nothing";

    // New Download: a text without a link says why; Tab leaves the links, so Return presses Download.
    activate("New Download");
    desktop->key("ctrl+a");
    type("just some words");
    EXPECT_TRUE(reads("New Download", "label", "There's no link here: a link starts with http:// or https://."));
    EXPECT_TRUE(reads("New Download", "text", "Links, one per line"));
    EXPECT_TRUE(reads("New Download", "text", "Checksum"));
    picture("add-hint-" + look + ".png");
    desktop->key("ctrl+a");
    type(server.url("/files/small.bin"));
    desktop->key("Tab");
    desktop->key("Return");
    EXPECT_TRUE(waitMapped("New Download", false)) << "Return after Tab did not press Download";
    EXPECT_TRUE(waitUntil([&] { return listed() && listed()->size() == 2; }, 10s));

    // Ctrl+Return presses Download from inside the links.
    activate("Downloads");
    desktop->key("ctrl+n");
    ASSERT_TRUE(waitMapped("New Download"));
    activate("New Download");
    desktop->key("ctrl+a");
    type(server.url("/files/small.bin?again"));
    desktop->key("ctrl+Return");
    EXPECT_TRUE(waitMapped("New Download", false)) << "Ctrl+Return did not press Download";
    EXPECT_TRUE(waitUntil([&] { return listed() && listed()->size() == 3; }, 10s));

    // Settings (and About, a pane of it), Welcome and What's New close on Escape and on Ctrl+W.
    struct Closing {
        std::vector<std::string> command;
        std::string title;
        std::string key;
    };
    for (const Closing& each :
         {Closing{{"settings", "connections"}, "Rillvane Settings", "Escape"},
          Closing{{"settings", "about"}, "Rillvane Settings", "ctrl+w"},
          Closing{{"welcome"}, "Welcome to Rillvane", "Escape"}, Closing{{"welcome"}, "Welcome to Rillvane", "ctrl+w"},
          Closing{{"whats-new"}, "What's New in Rillvane", "Escape"},
          Closing{{"whats-new"}, "What's New in Rillvane", "ctrl+w"}}) {
        SCOPED_TRACE(each.title + " " + each.key);
        ASSERT_EQ(tool(each.command).status, 0);
        ASSERT_TRUE(waitMapped(each.title));
        activate(each.title);
        if (each.command.size() > 1 && each.command[1] == "connections") {
            EXPECT_TRUE(reads(each.title, "frame", each.title));
            EXPECT_TRUE(reads(each.title, "list", "Sections"));
            EXPECT_TRUE(reads(each.title, "combo box", "Most connections for each download"));
            EXPECT_TRUE(reads(each.title, "combo box", "Connections to one server"));
            EXPECT_TRUE(reads(each.title, "push button", "More downloads at once"));
            EXPECT_TRUE(reads(each.title, "push button", "Fewer downloads at once"));
        }
        if (each.command.size() > 1 && each.command[1] == "about" && bus->running()) {
            const auto read = accessibles();
            EXPECT_TRUE(std::any_of(read.begin(), read.end(), [](const Accessible& one) {
                return one.name == "Developer" && one.marks.find("focusable") != std::string::npos;
            })) << "the developer link takes no focus";
        }
        desktop->key(each.key);
        EXPECT_TRUE(waitMapped(each.title, false)) << each.key << " left it open";
    }

    // A left click on the tray icon hides the Downloads window in front, and shows it again.
    const auto now = System::Json::parse(tool({"state"}).out);
    if (now.contains("menuBarIcon")) {
        const auto& icon = now.at("menuBarIcon");
        // The frame is in the application's pixels; the desktop's are as many times smaller as it is scaled.
        const auto& given = GetParam().environment;
        const double scale = given.contains("QT_SCALE_FACTOR") ? std::stod(given.at("QT_SCALE_FACTOR")) : 1.0;
        const int x = int((icon.at("x").get<double>() + icon.at("width").get<double>() / 2) * scale);
        const int y = int((icon.at("y").get<double>() + icon.at("height").get<double>() / 2) * scale);
        activate("Downloads");
        desktop->click(x, y, 1);
        EXPECT_TRUE(waitMapped("Downloads", false)) << "a left click left the Downloads window in front";
        desktop->click(x, y, 1);
        EXPECT_TRUE(waitMapped("Downloads")) << "a left click did not show the Downloads window";
    } else {
        ADD_FAILURE() << "no tray icon";
    }

    // Ctrl+Q quits from the settings window.
    ASSERT_EQ(tool({"settings"}).status, 0);
    ASSERT_TRUE(waitMapped("Rillvane Settings"));
    activate("Rillvane Settings");
    desktop->key("ctrl+q");
    const auto status = app->waitForExit(30s);
    ASSERT_TRUE(status) << "Ctrl+Q in Settings did not quit";
    EXPECT_EQ(*status, 0) << app->output();
    EXPECT_TRUE(std::filesystem::exists(partial)) << "the partial file went";
    std::cout << "drill figures: " << look << ": paused download kept with " << saved << " bytes saved; AT-SPI "
              << (bus->running() ? "read" : "not available") << "\n";
}

INSTANTIATE_TEST_SUITE_P(Looks, KeysDrill,
                         ::testing::Values(Look{"light-1x", {}}, Look{"dark-2x",
                                                                      {{"QT_SCALE_FACTOR", "2"},
                                                                       {"QT_QPA_PLATFORMTHEME", "gtk3"},
                                                                       {"GTK_THEME", "Adwaita:dark"}}}),
                         [](const ::testing::TestParamInfo<Look>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace Drills
