// The main thread never waits for a name lookup: downloads of a host whose name takes 8 s to look up (a preloaded
// library, tests/drills/preload, stalls getaddrinfo for it and then answers 127.0.0.1) are paused, removed, paused
// all together, resumed, clicked at in the Downloads window on a real X11 desktop (where there is one) and quit,
// while the running application is traced with strace at its event loop's waits. The longest time from one wait's
// return to the next is the longest the main thread went without answering: it must stay under 0.5 s, and the quit
// (untraced, so that LeakSanitizer checks the exit) must end the process within 2 s while lookups are still under way.
// And a host is looked up once for all the connections to it: a download's later connections, which run on other
// transfer loops than its first, and the downloads after it find the name already resolved.

#include "Drill.h"
#include "Strace.h"
#include "support/Desktop.h"
#include "support/FileText.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Drills {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string slowHost = "slow.drill.test";
constexpr int lookupSeconds = 8;

// Whether a tracer is attached to the process's main thread, or with `anyThread` to any of its threads.
bool traced(pid_t process, bool anyThread = false) {
    const fs::path proc = "/proc/" + std::to_string(process);
    std::vector<fs::path> tasks{proc};
    std::error_code error;
    for (const auto& task : fs::directory_iterator(proc / "task", error)) {
        if (anyThread) {
            tasks.push_back(task.path());
        }
    }
    for (const fs::path& task : tasks) {
        std::ifstream status(task / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("TracerPid:") && std::stol(line.substr(10)) != 0) {
                return true;
            }
        }
    }
    return false;
}

// The longest time, in seconds, that the thread spent between the return of a wait and its next wait, from a trace
// of `strace -f -tt -T`: "TID HH:MM:SS.micro poll(...) = 1 (...) <0.000010>", split by "<unfinished ...>" and
// "<... poll resumed>" lines while other threads' calls come between.
double longestTurn(const fs::path& trace, pid_t thread) {
    static const std::regex line(R"(^(\d+)\s+(\d+):(\d+):(\d+\.\d+)\s+(.*)$)");
    static const std::regex took(R"(<([0-9.]+)>\s*$)");
    std::ifstream in(trace);
    double longest = 0;
    std::optional<double> returned;
    for (std::string text; std::getline(in, text);) {
        std::smatch parts;
        if (!std::regex_match(text, parts, line) || std::stol(parts[1]) != thread) {
            continue;
        }
        const double at = std::stod(parts[2]) * 3600 + std::stod(parts[3]) * 60 + std::stod(parts[4]);
        const std::string call = parts[5];
        if (call.find("resumed>") != std::string::npos) {
            returned = at;
            continue;
        }
        if (returned) {
            longest = std::max(longest, at - *returned);
        }
        std::smatch duration;
        if (call.find("<unfinished") != std::string::npos) {
            returned.reset();
        } else {
            returned = at + (std::regex_search(call, duration, took) ? std::stod(duration[1]) : 0.0);
        }
    }
    return longest;
}

class ResolveDrill : public Drill {
protected:
    // Runs the command-line tool and gives its run with the seconds its answer took.
    std::pair<ToolRun, double> timed(const std::vector<std::string>& arguments) const {
        const auto began = Clock::now();
        ToolRun run = tool(arguments);
        return {std::move(run), std::chrono::duration<double>(Clock::now() - began).count()};
    }
};

TEST_F(ResolveDrill, PauseRemoveClickAndQuitNeverWaitForASlowNameLookup) {
#ifndef DRILL_PRELOAD
    GTEST_SKIP() << "the preloaded library was not built";
#else
    if (!TestSupport::Nginx::installed()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    if (!Strace::installed()) {
        GTEST_SKIP() << "strace is not installed (scripts/setup.sh installs it)";
    }
    TestSupport::Nginx nginx;
    std::vector<std::string> links;
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "file" + std::to_string(i) + ".bin";
        nginx.addFile(name, TestSupport::patternBytes(1024 * 1024, static_cast<unsigned>(i)));
        std::string link = nginx.url("/files/" + name);
        link.replace(link.find("127.0.0.1"), 9, slowHost);
        links.push_back(link);
    }

    const std::string asan = asanRuntime();
    std::map<std::string, std::string> environment{
        {"LD_PRELOAD", (asan.empty() ? "" : asan + ":") + DRILL_PRELOAD},
        {"DRILL_SLOW_HOST", slowHost},
        {"DRILL_SLOW_SECONDS", std::to_string(lookupSeconds)},
    };
    // On a real desktop when there is one, so that a click reaches the Downloads window.
    std::unique_ptr<TestSupport::Desktop> desktop;
    if (const auto missing = TestSupport::Desktop::missingProgram()) {
        std::cout << "no desktop (" << *missing << " is missing): the click is left out" << std::endl;
    } else {
        try {
            desktop = std::make_unique<TestSupport::Desktop>(work / "desktop");
        } catch (const std::runtime_error& error) {
            // The click is the only step that needs it: the rest is drilled offscreen.
            std::cout << "no desktop (" << error.what() << "): the click is left out" << std::endl;
        }
    }
    if (desktop) {
        // xkbcommon-x11 hands strndup a keymap name without its terminating zero, which strict string checks take
        // for an overflow; every other check stays.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        environment["ASAN_OPTIONS"] = std::string(sanitizer ? sanitizer : "") + ":strict_string_checks=0";
        environment["QT_QPA_PLATFORM"] = "xcb";
        environment["DISPLAY"] = desktop->display();
    }
    AppProcess app(logFile("app"), {}, environment);
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    // The window is made before the trace starts: making it is a long turn of its own, and not the one drilled.
    ASSERT_EQ(tool({"show"}).status, 0);

    const fs::path trace = work / "polls.txt";
    // Every wait of every thread, with its time and how long it took.
    Strace strace(app.pid(), trace, {"-tt", "-T", "-e", "trace=poll,ppoll"});
    ASSERT_TRUE(waitUntil([&] { return traced(app.pid()); }, 20s)) << "strace could not attach (is ptrace allowed?)";

    std::vector<std::string> add{"add"};
    add.insert(add.end(), links.begin(), links.end());
    add.insert(add.end(), {"--to", downloads.string()});
    ASSERT_EQ(tool(add).status, 0);
    // Three start at once (the default), each waiting for its host's name.
    ASSERT_TRUE(
        waitUntil([&] { return state(1) == "starting" && state(2) == "starting" && state(3) == "starting"; }, 10s))
        << listed()->dump(2);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(entry(1).value("downloaded", std::int64_t{-1}), 0) << "the lookup was not slow";

    const auto [paused, pauseTook] = timed({"pause", "1"});
    EXPECT_EQ(paused.status, 0) << paused.err;
    const auto [removed, removeTook] = timed({"remove", "2"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    const auto [pausedAll, pauseAllTook] = timed({"pause", "all"});
    EXPECT_EQ(pausedAll.status, 0) << pausedAll.err;
    EXPECT_EQ(state(1), "paused");
    EXPECT_EQ(state(3), "paused");

    // Resumed, they look their host up again; the click and the quit come while they wait.
    ASSERT_EQ(tool({"resume", "all"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return state(1) == "starting"; }, 10s)) << entry(1).dump();
    std::this_thread::sleep_for(1s);
    if (desktop) {
        const auto found = desktop->run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Downloads$"});
        std::istringstream ids(found.out);
        std::string id;
        ASSERT_TRUE(std::getline(ids, id)) << "no Downloads window on the desktop";
        // A left click on the list's first row (under the menu bar and the toolbar), which selects it.
        desktop->run({"xdotool", "mousemove", "--window", id, "120", "90", "click", "1"});
        const auto [shown, showTook] = timed({"state"});
        EXPECT_EQ(shown.status, 0);
        std::cout << "state after the click answered in " << showTook << " s" << std::endl;
    }

    // LeakSanitizer can't check a traced process at its exit: the quit, which ends the process, is timed instead.
    strace.stop();
    ASSERT_TRUE(waitUntil([&] { return !traced(app.pid(), true); }, 20s)) << "strace did not let go";
    const auto quitting = Clock::now();
    app.signal(SIGTERM);
    const auto status = app.waitForExit(30s);
    const double quitTook = std::chrono::duration<double>(Clock::now() - quitting).count();
    ASSERT_TRUE(status) << "still running 30 s after SIGTERM";
    EXPECT_EQ(*status, 0) << app.output();
    EXPECT_LT(quitTook, 2.0) << "the quit waited for the lookups";

    const double longest = longestTurn(trace, app.pid());
    EXPECT_GT(fs::file_size(trace), 0u) << "strace traced nothing";
    EXPECT_LT(longest, 0.5) << "the main thread went " << longest << " s without answering";
    std::cout << "drill figures: pause " << pauseTook << " s, remove " << removeTook << " s, pause all " << pauseAllTook
              << " s, quit " << quitTook << " s, the main thread's longest turn " << longest << " s, with lookups of "
              << lookupSeconds << " s" << std::endl;
#endif
}

TEST_F(ResolveDrill, AHostIsLookedUpOnceForEveryConnectionAndEveryDownloadToIt) {
#ifndef DRILL_PRELOAD
    GTEST_SKIP() << "the preloaded library was not built";
#else
    if (!TestSupport::Nginx::installed()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    constexpr int seconds = 3;
    // Slow enough per connection that the download opens more than one.
    TestSupport::Nginx nginx(256 * 1024);
    const std::string big = TestSupport::patternBytes(4 * 1024 * 1024, drillSeed());
    const std::string small = TestSupport::patternBytes(64 * 1024, drillSeed() + 1);
    nginx.addFile("big.bin", big);
    nginx.addFile("small.bin", small);
    auto slowLink = [&](const std::string& path) {
        std::string link = nginx.url(path);
        return link.replace(link.find("127.0.0.1"), 9, slowHost);
    };
    const fs::path lookups = work / "lookups.txt";
    const std::string asan = asanRuntime();
    AppProcess app(logFile("app"), {},
                   {{"LD_PRELOAD", (asan.empty() ? "" : asan + ":") + DRILL_PRELOAD},
                    {"DRILL_SLOW_HOST", slowHost},
                    {"DRILL_SLOW_SECONDS", std::to_string(seconds)},
                    {"DRILL_LOOKUP_LOG", lookups.string()}});
    ASSERT_TRUE(app.waitUntilServing()) << app.output();

    const auto began = Clock::now();
    const std::int64_t first = addedId(tool({"add", slowLink("/slow/big.bin"), "--to", downloads.string()}));
    // Its first request looks the host up; the pieces after it start on other loops.
    ASSERT_TRUE(waitUntil([&] { return entry(first).value("connections", 0) >= 2; }, 60s)) << entry(first).dump();
    const double twoAfter = std::chrono::duration<double>(Clock::now() - began).count();
    const std::int64_t second = addedId(tool({"add", slowLink("/files/small.bin"), "--to", downloads.string()}));
    ASSERT_TRUE(waitForState(second, "finished")) << entry(second).dump();
    ASSERT_TRUE(waitForState(first, "finished", 120s)) << entry(first).dump();
    EXPECT_EQ(TestSupport::fileText(downloads / "big.bin"), big);
    EXPECT_EQ(TestSupport::fileText(downloads / "small.bin"), small);

    const std::size_t looked = TestSupport::lines(TestSupport::fileText(lookups)).size();
    EXPECT_EQ(looked, 1u) << "each lookup took " << seconds << " s";
    std::cout << "drill figures: " << looked << " lookup(s) of " << seconds
              << " s; the download had two connections after " << twoAfter << " s" << std::endl;
#endif
}

} // namespace
} // namespace Drills
