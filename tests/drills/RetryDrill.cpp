// Waiting to try again, through the real application against nginx: a download the server keeps busy says why in
// `list`, in the window's words, and `resume` asks the server again at once rather than in the two minutes it asked
// for; failed downloads are tried again by `resume all`, as the help says, and arrive once their files are there.

#include "Drill.h"

#include <algorithm>
#include <csignal>
#include <iostream>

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

} // namespace
} // namespace Drills
