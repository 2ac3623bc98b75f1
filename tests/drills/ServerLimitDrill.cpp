// Three downloads from one nginx under a limit of two connections to a server: a download the limit holds back at
// no connection says so in `list` and gets a connection as soon as another lets one go (paused, or finished), also
// after the application was killed and started again with all three to resume at once. Each ends with the server's
// bytes.

#include "Drill.h"
#include "RillvaneSettings/Settings.h"
#include "System/Defaults.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

namespace Drills {
namespace {

constexpr std::int64_t mebibyte = 1024 * 1024;
constexpr std::int64_t fileSize = 8 * mebibyte;
constexpr std::int64_t slowRate = mebibyte; // per connection

// The TCP connections the kernel has established to 127.0.0.1 at `port`: the client ends, whose remote end is the
// server's port (the server's own ends have it as their local port).
int establishedTo(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        count += remote == wanted && state == "01" ? 1 : 0;
    }
    return count;
}

// Samples the kernel's count of connections to a port from a thread of its own, keeping the most seen.
class ConnectionWatch {
public:
    explicit ConnectionWatch(int port)
        : thread_([this, port] {
              while (!stop_) {
                  most_ = std::max(most_.load(), establishedTo(port));
                  std::this_thread::sleep_for(20ms);
              }
          }) {}
    ~ConnectionWatch() {
        stop_ = true;
        thread_.join();
    }
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;
    int most() const { return most_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> most_{0};
    std::thread thread_;
};

int portOf(const std::string& url) {
    return std::stoi(url.substr(url.rfind(':') + 1));
}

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

    // A download that starts or downloads on no connection must say why: the limit of the server named.
    static void expectSaysWhy(const System::Json::Value& item, std::int64_t& heldBack) {
        const std::string state = text(item, "state");
        if ((state != "downloading" && state != "starting") || number(item, "connections", -1) != 0) {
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

namespace Drills {
namespace {

// Eight downloads from one nginx under a limit of four connections to a server, all begun at once: the kernel never
// counts more than four connections to it, the probes included, and those held back say so until the connections
// freed there start them. Each ends with the server's bytes.
TEST_F(ServerLimitDrill, EveryConnectionCountsTheFirstIncluded) {
    if (!TestSupport::Nginx::installed()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    {
        System::Defaults defaults(defaultsFile());
        RillvaneSettings::Settings settings{RillvaneSettings::Settings::defaultsKey, defaults};
        settings.change([](RillvaneEngine::Config& config) {
            config.connections = 2;
            config.connectionsPerServer = 4;
            config.simultaneous = 8;
        });
    }
    constexpr int count = 8;
    constexpr std::int64_t size = 2 * mebibyte;
    TestSupport::Nginx nginx(2 * slowRate);
    std::vector<std::string> arguments{"add"};
    std::vector<std::string> sources;
    for (int i = 0; i < count; ++i) {
        sources.push_back(TestSupport::patternBytes(std::size_t(size), drillSeed() + 10 + i));
        const std::string name = "f" + std::to_string(i) + ".bin";
        nginx.addFile(name, sources.back());
        arguments.push_back(nginx.url("/slow/" + name));
    }
    arguments.insert(arguments.end(), {"--to", downloads.string()});
    const int port = portOf(nginx.url(""));

    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    ConnectionWatch watch(port);
    ASSERT_EQ(tool(arguments).status, 0);
    std::int64_t heldBack = 0;
    std::map<std::int64_t, System::Json::Value> last;
    const bool finished = waitUntil(
        [&] {
            last = entries();
            for (const auto& [id, item] : last) {
                expectSaysWhy(item, heldBack);
            }
            return last.size() == std::size_t(count) &&
                   std::ranges::all_of(last, [](const auto& item) { return text(item.second, "state") == "finished"; });
        },
        120s);
    ASSERT_TRUE(finished) << shown(last) << app.output();
    EXPECT_LE(watch.most(), 4) << "connections the kernel counted to the server at once";
    EXPECT_GT(heldBack, 0) << "some downloads waited for a connection, saying so";
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        EXPECT_EQ(sha256(fileText(downloads / name)), sha256(sources[static_cast<std::size_t>(i)])) << name;
    }
    std::cout << "drill figures: server limit of 4, 8 downloads from one host begun at once: at most " << watch.most()
              << " connections to it in the kernel's count; " << heldBack
              << " list readings of a download held back at no connection, each saying why; all arrived whole"
              << std::endl;
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20s), 0) << app.output();
}

} // namespace
} // namespace Drills
