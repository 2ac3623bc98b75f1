// Waiting to try again, through the real application: a download the server keeps busy says why in `list`, in the
// window's words, and `resume` asks the server again at once rather than in the two minutes it asked for; failed
// downloads are tried again by `resume all`, as the help says, and arrive once their files are there; a download
// left on no connection while one piece waits out the wait a busy server asked for says when it tries again, and
// `resume` tries now; a download backing off after lost connections tries again as soon as another connection to
// its server works.

#include "Drill.h"
#include "RillvaneSettings/Settings.h"
#include "System/Defaults.h"
#include "support/ScriptedOrigin.h"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <mutex>
#include <thread>

namespace Drills {
namespace {

class RetryDrill : public Drill {
protected:
    static std::string text(const System::Json::Value& item, const char* key) {
        return item.is_object() ? item.value(key, std::string()) : std::string();
    }

    // The requests nginx finished for a path.
    static std::size_t requestsFor(const TestSupport::Nginx& nginx, const std::string& path) {
        const auto lines = nginx.requests();
        return static_cast<std::size_t>(std::ranges::count_if(
            lines, [&](const std::string& line) { return line.starts_with("GET " + path + " "); }));
    }
};

TEST_F(RetryDrill, ResumeTriesARetryingDownloadNowAndResumeAllTriesTheFailedOnes) {
    if (!TestSupport::Nginx::installed()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    TestSupport::Nginx nginx;
    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();

    // Busy, asking for two minutes: the list says why it waits, as the window does.
    const std::int64_t busy = addedId(tool({"add", nginx.url("/busy"), "--to", downloads.string()}));
    ASSERT_TRUE(waitForState(busy, "retrying", 30s)) << app.output();
    EXPECT_EQ(text(entry(busy), "reason"), "The server didn't answer; trying again shortly");
    ASSERT_EQ(requestsFor(nginx, "/busy"), 1u);
    const ToolRun resumed = tool({"resume", std::to_string(busy)});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(waitUntil([&] { return requestsFor(nginx, "/busy") >= 2; }, 20s)) << "asked again at once";

    // Three links whose files aren't there yet fail; once they are, resume all tries them again.
    constexpr int missing = 3;
    std::vector<std::int64_t> failed;
    std::vector<std::string> sources;
    for (int i = 0; i < missing; ++i) {
        const std::string name = "later" + std::to_string(i) + ".bin";
        failed.push_back(addedId(tool({"add", nginx.url("/files/" + name), "--to", downloads.string()})));
        sources.push_back(TestSupport::patternBytes(300 * 1024, drillSeed() + i));
    }
    for (std::int64_t id : failed) {
        ASSERT_TRUE(waitForState(id, "failed", 30s)) << id << app.output();
        EXPECT_EQ(text(entry(id), "reason"), "The server says the file isn't there (404).") << id;
    }
    for (int i = 0; i < missing; ++i) {
        nginx.addFile("later" + std::to_string(i) + ".bin", sources[static_cast<std::size_t>(i)]);
    }
    const std::size_t busyAsked = requestsFor(nginx, "/busy");
    const ToolRun all = tool({"resume", "all"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "") << "something was resumed";
    for (int i = 0; i < missing; ++i) {
        const std::int64_t id = failed[static_cast<std::size_t>(i)];
        ASSERT_TRUE(waitForState(id, "finished", 60s)) << id << app.output();
        const std::string name = "later" + std::to_string(i) + ".bin";
        EXPECT_EQ(sha256(fileText(downloads / name)), sha256(sources[static_cast<std::size_t>(i)])) << name;
    }
    EXPECT_TRUE(waitUntil([&] { return requestsFor(nginx, "/busy") > busyAsked; }, 20s))
        << "resume all tries the busy one again now too";
    std::cout << "drill figures: a busy server asked " << requestsFor(nginx, "/busy")
              << " times in seconds though it asked for two minutes each time (resume, resume all); " << missing
              << " failed downloads tried again by resume all, all arrived whole" << std::endl;
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
}

// One piece answered 503 with a wait of a minute while the other runs to its end: downloading on no connection, the
// list says when it tries again, counting down, and resume asks for the piece at once.
TEST_F(RetryDrill, ADownloadOnNoConnectionSaysWhenItTriesAgainAndResumeTriesNow) {
    using Origin = TestSupport::ScriptedOrigin;
    constexpr std::int64_t mebibyte = 1024 * 1024;
    const std::string body = TestSupport::patternBytes(std::size_t(4 * mebibyte), drillSeed());
    Origin origin(body, Origin::Options{.bytesPerSecond = 2 * mebibyte},
                  [refused = false](const Origin::Request& request) mutable {
                      if (!refused && request.from && *request.from >= mebibyte) {
                          refused = true;
                          return Origin::Fault{
                              .kind = Origin::Fault::Kind::status, .status = 503, .headers = "Retry-After: 60\r\n"};
                      }
                      return Origin::Fault{};
                  });
    {
        System::Defaults defaults(defaultsFile());
        RillvaneSettings::Settings settings{RillvaneSettings::Settings::defaultsKey, defaults};
        settings.change([](RillvaneEngine::Config& config) { config.detailedLogging = true; });
    }
    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    const std::int64_t id = addedId(tool({"add", origin.url("/file.bin"), "--to", downloads.string()}));
    System::Json::Value waiting;
    ASSERT_TRUE(waitUntil(
        [&] {
            waiting = entry(id);
            return text(waiting, "state") == "downloading" && waiting.value("connections", -1) == 0 &&
                   waiting.value("downloaded", 0) > 0;
        },
        30s))
        << System::Json::dump(waiting, 0) << app.output();
    const std::string reason = text(waiting, "reason");
    ASSERT_TRUE(reason.starts_with("Trying again in ") && reason.ends_with(" s")) << reason;
    const int first = std::stoi(reason.substr(16));
    EXPECT_GT(first, 30) << "the minute the server asked for";
    EXPECT_LE(first, 60);
    std::this_thread::sleep_for(2s);
    const std::string later = text(entry(id), "reason");
    EXPECT_LT(std::stoi(later.substr(16)), first) << later;

    const ToolRun resumed = tool({"resume", std::to_string(id)});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(waitForState(id, "finished", 30s)) << System::Json::dump(entry(id), 0) << app.output();
    EXPECT_EQ(sha256(fileText(downloads / "file.bin")), sha256(body));
    std::cout << "drill figures: a piece told to wait a minute, the rest done: the list said \"" << reason
              << "\", then \"" << later << "\"; resume fetched it at once and the file arrived whole" << std::endl;
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
}

// A download whose first seven connections were lost backs off for at least half a minute (the back-off after a
// seventh failure); another download's connection to the same server working cuts that short: it asks again at once
// and arrives long before the back-off could have run out.
TEST_F(RetryDrill, ABackOffEndsWhenAnotherConnectionToTheServerWorks) {
    using Origin = TestSupport::ScriptedOrigin;
    constexpr int losses = 7;
    const std::string body = TestSupport::patternBytes(512 * 1024, drillSeed());
    std::mutex mutex;
    std::vector<std::string> order; // the paths asked, in order
    Origin origin(body, Origin::Options{}, [&](const Origin::Request& request) {
        std::lock_guard guard(mutex);
        order.push_back(request.path);
        if (request.path == "/x.bin" && std::ranges::count(order, "/x.bin") <= losses) {
            return Origin::Fault{.kind = Origin::Fault::Kind::drop};
        }
        return Origin::Fault{};
    });
    auto asked = [&] {
        std::lock_guard guard(mutex);
        return order;
    };
    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    const std::int64_t x = addedId(tool({"add", origin.url("/x.bin"), "--to", downloads.string()}));
    ASSERT_TRUE(waitUntil([&] { return std::ranges::count(asked(), "/x.bin") == losses; }, 90s));
    ASSERT_TRUE(waitForState(x, "retrying", 10s)) << app.output();
    const std::int64_t y = addedId(tool({"add", origin.url("/y.bin"), "--to", downloads.string()}));
    ASSERT_TRUE(waitForState(y, "finished", 20s)) << app.output();
    EXPECT_TRUE(waitForState(x, "finished", 20s)) << "asked again when y's connection worked, not after 30 s or more";
    const auto paths = asked();
    const auto firstY = std::ranges::find(paths, "/y.bin");
    ASSERT_NE(firstY, paths.end());
    EXPECT_EQ(std::count(paths.begin(), firstY, "/x.bin"), losses);
    EXPECT_EQ(sha256(fileText(downloads / "x.bin")), sha256(body));
    EXPECT_EQ(sha256(fileText(downloads / "y.bin")), sha256(body));
    std::cout << "drill figures: a download backing off after " << losses
              << " lost connections asked again as soon as another download's connection to its server worked; "
                 "both arrived whole"
              << std::endl;
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
}

} // namespace
} // namespace Drills
