// Three downloads from one nginx under a limit of two connections to a server: a download the limit holds back at
// no connection says so in `list` and gets a connection as soon as another lets one go (paused, or finished), also
// after the application was killed and started again with all three to resume at once. Each ends with the server's
// bytes.

#include "Drill.h"
#include "RillvaneSettings/Settings.h"
#include "System/Defaults.h"

#include <csignal>
#include <iostream>
#include <map>
#include <thread>

namespace Drills {
namespace {

constexpr std::int64_t mebibyte = 1024 * 1024;
constexpr std::int64_t fileSize = 8 * mebibyte;
constexpr std::int64_t slowRate = mebibyte; // per connection

class ServerLimitDrill : public Drill {
protected:
    void SetUp() override {
        Drill::SetUp();
        System::Defaults defaults(defaultsFile());
        RillvaneSettings::Settings settings{RillvaneSettings::Settings::defaultsKey, defaults};
        settings.change([](RillvaneEngine::Config& config) {
            config.connections = 2;
            config.connectionsPerServer = 2;
            config.simultaneous = 3;
            config.detailedLogging = true;
        });
    }

    // Every entry of `list`, by id; empty when the application does not answer.
    std::map<std::int64_t, System::Json::Value> entries() const {
        std::map<std::int64_t, System::Json::Value> found;
        if (const auto all = listed()) {
            for (const auto& item : *all) {
                found[item.value("id", std::int64_t{-1})] = item;
            }
        }
        return found;
    }

    // A field of a list entry, or its default when the entry or the field is missing.
    static std::int64_t number(const System::Json::Value& item, const char* key, std::int64_t otherwise = 0) {
        return item.is_object() ? item.value(key, otherwise) : otherwise;
    }
    static std::string text(const System::Json::Value& item, const char* key) {
        return item.is_object() ? item.value(key, std::string()) : std::string();
    }

    // A download that downloads on no connection must say why: the limit of the server named.
    static void expectSaysWhy(const System::Json::Value& item, std::int64_t& heldBack) {
        if (text(item, "state") != "downloading" || number(item, "connections", -1) != 0) {
            return;
        }
        ++heldBack;
        EXPECT_EQ(text(item, "reason"), "Waiting for a free connection to 127.0.0.1") << System::Json::dump(item, 0);
    }

    static std::string shown(const std::map<std::int64_t, System::Json::Value>& all) {
        std::string text;
        for (const auto& [id, item] : all) {
            text += System::Json::dump(item, 0) + "\n";
        }
        return text;
    }
};

TEST_F(ServerLimitDrill, ADownloadHeldBackByTheLimitSaysSoAndGetsTheNextFreedConnection) {
    if (!TestSupport::Nginx::installed()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    TestSupport::Nginx nginx(slowRate);
    std::vector<std::string> sources;
    for (int i = 0; i < 3; ++i) {
        sources.push_back(TestSupport::patternBytes(std::size_t(fileSize), drillSeed() + i));
        nginx.addFile(std::string(1, char('c' + i)) + ".bin", sources.back());
    }
    std::int64_t heldBack = 0;
    {
        AppProcess app(logFile("app"));
        ASSERT_TRUE(app.waitUntilServing()) << app.output();
        // C alone first, paused with bytes in its partial file.
        ASSERT_EQ(addedId(tool({"add", nginx.url("/slow/c.bin"), "--to", downloads.string()})), 1);
        ASSERT_TRUE(waitUntil([&] { return number(entry(1), "downloaded") >= mebibyte; }, 30s));
        ASSERT_EQ(tool({"pause", "1"}).status, 0);
        // A and B take the two connections the server allows, one each (their probes start together).
        const ToolRun added =
            tool({"add", nginx.url("/slow/d.bin"), nginx.url("/slow/e.bin"), "--to", downloads.string()});
        ASSERT_EQ(added.out, "Added download 2\nAdded download 3\n") << added.err;
        ASSERT_TRUE(waitUntil(
            [&] {
                auto all = entries();
                return number(all[2], "connections") + number(all[3], "connections") == 2 &&
                       number(all[2], "downloaded") > 0 && number(all[3], "downloaded") > 0;
            },
            30s))
            << shown(entries());

        // C resumed at the full server: downloading on no connection, and saying why.
        ASSERT_EQ(tool({"resume", "1"}).status, 0);
        ASSERT_TRUE(waitUntil([&] { return text(entry(1), "state") == "downloading"; }, 10s));
        std::this_thread::sleep_for(1s);
        const System::Json::Value held = entry(1);
        EXPECT_EQ(number(held, "connections", -1), 0) << System::Json::dump(held, 0);
        expectSaysWhy(held, heldBack);
        EXPECT_EQ(heldBack, 1);

        // A paused: C takes its connection.
        ASSERT_EQ(tool({"pause", "2"}).status, 0);
        EXPECT_TRUE(waitUntil([&] { return number(entry(1), "connections") >= 1; }, 10s)) << shown(entries());
        EXPECT_EQ(text(entry(1), "reason"), "");

        // A resumed again waits in its turn, saying why, and the app is killed with all three under way.
        ASSERT_EQ(tool({"resume", "2"}).status, 0);
        std::this_thread::sleep_for(1s);
        for (const auto& [id, item] : entries()) {
            expectSaysWhy(item, heldBack);
        }
        app.signal(SIGKILL);
        ASSERT_TRUE(app.waitForExit(10s).has_value());
    }

    // Started again, all three resume at once from their partial files, and only two connections fit: whoever is
    // held back says so until a connection is freed, and all three arrive.
    AppProcess again(logFile("again"));
    ASSERT_TRUE(again.waitUntilServing()) << again.output();
    std::map<std::int64_t, System::Json::Value> last;
    const bool finished = waitUntil(
        [&] {
            last = entries();
            for (const auto& [id, item] : last) {
                expectSaysWhy(item, heldBack);
            }
            return last.size() == 3 &&
                   std::ranges::all_of(last, [](const auto& item) { return text(item.second, "state") == "finished"; });
        },
        90s);
    ASSERT_TRUE(finished) << shown(last) << again.output();
    for (int i = 0; i < 3; ++i) {
        const std::string name = std::string(1, char('c' + i)) + ".bin";
        EXPECT_EQ(sha256(fileText(downloads / name)), sha256(sources[static_cast<std::size_t>(i)])) << name;
    }
    std::cout << "drill figures: server limit of 2, 3 downloads from one host: " << heldBack
              << " list readings of a download held back at no connection, each saying why; all 3 arrived whole"
              << std::endl;
    again.signal(SIGTERM);
    EXPECT_EQ(again.waitForExit(20s), 0) << again.output();
}

} // namespace
} // namespace Drills
