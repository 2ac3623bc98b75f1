// The download commands end to end: the real executable as a separate process, the control server in this process
// and a real engine behind the command center.

#include "ControlTesting.h"
#include "DownloadEngine.h"
#include "RillvaneShell/CLI.h"
#include "RillvaneShell/ControlServer.h"
#include "System/Json.h"
#include "support/ManualMainQueue.h"
#include "support/TempHome.h"
#include "support/ToolRunner.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace DownloadTesting;
using ControlTesting::whileServing;
using RillvaneShell::ControlServer;
using ToolRunning::ToolRun;

namespace {

// A command goes from the tool's process to the server, through the handler set in SetUp to
// engine.center, and its completion carries the reply back. The server is declared last and so
// destroyed first, while the queue and the engine its handler uses still exist. Each test starts
// with a new engine holding downloads 1 to 7, so the first one added is 8.
class CommandLineTest : public testing::Test {
protected:
    TestSupport::TempHome home;
    TestSupport::ManualMainQueue main;
    // Also the tool's working directory, so relative names such as links.txt and Later in the
    // cases are found here.
    std::filesystem::path folder = home.root() / "work";
    Engine engine{mixedList()};
    std::optional<ControlServer> server;

    void SetUp() override {
        // create_directory makes one level only, so the temporary home's root has to exist
        // already.
        std::filesystem::create_directory(folder);
        server.emplace(main, [this](RillvaneShell::CommandCenter::Arguments arguments,
                                    RillvaneShell::CommandCenter::Completion completion) {
            engine.center->run(std::move(arguments), std::move(completion));
            // Ends the engine's turn once for each command, after run has returned, within the
            // same handler call.
            engine.endTurn();
        });
        server->start();
        // A fatal failure in SetUp keeps the test body from running, so a server that didn't start
        // is reported here and not as a row of wrong outputs.
        ASSERT_TRUE(server->listening());
    }

    // Runs the tool to its end while the main queue is being served. The two have to overlap: the
    // tool waits for its reply, and the server that gives it was built on that queue.
    ToolRun tool(const std::vector<std::string>& arguments) {
        ToolRun run;
        // Running past the 60 seconds is a failure that doesn't stop the test: run is still
        // returned, and the caller's checks go on with whatever it holds.
        EXPECT_TRUE(whileServing(
            main,
            [&] {
                run = ToolRunning::runTool(arguments, folder, {{RillvaneShell::CLI::appVariable, ""}});
            },
            60s));
        return run;
    }
};

struct ToolCase {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
    // Looks at the engine after the tool has exited, for effects the output doesn't show. Cases
    // whose output is enough leave it empty.
    std::function<void(const Engine&)> check = nullptr;
};

} // namespace

TEST_F(CommandLineTest, EveryDownloadWordAnswersThroughTheTool) {
    std::ofstream(folder / "links.txt") << "https://list.example.com/a.iso\nhttps://list.example.com/b.iso\n";
    std::filesystem::create_directory(folder / "Later");
    // Used as the expected folder where the case types just "Later". The center refuses a relative
    // folder, so the tool must have made the path absolute before sending it.
    const std::string later = (folder / "Later").string();
    const std::string noDownload = " `rillvane list` shows their numbers.\n";
    // The cases share one engine and run in order, so moving or adding one can break those after
    // it. Three refused adds come between downloads 11 and 12 and use up no number. Download 4
    // must be refused by prioritize before link gives it a fresh address, and "pause ALL" must
    // come before "pause all", which then finds nothing left to pause. Statuses differ even where
    // the text is alike: "7x", "0" and "nine" exit with 2, while 99, a proper number with no
    // download, exits with 1.
    const std::vector<ToolCase> cases = {
        {{"ADD", "https://a.com/one.zip"},
         0,
         "Added download 8\n",
         "",
         [](const Engine& engine) { EXPECT_EQ(engine.record(8)->folder, engine.downloadFolder); }},
        {{"add", "links.txt", "--to", "Later"},
         0,
         "Added download 9\nAdded download 10\n",
         "",
         [&](const Engine& engine) {
             EXPECT_EQ(engine.record(9)->url.absoluteString(), "https://list.example.com/a.iso");
             EXPECT_EQ(engine.record(10)->folder, System::Url::file(later, true));
         }},
        {{"add", "https://a.com/x", "--md5", "0123456789abcdef0123456789ABCDEF"},
         0,
         "Added download 11\n",
         "",
         [](const Engine& engine) {
             EXPECT_EQ(engine.record(11)->checksum,
                       Checksum(Checksum::Algorithm::md5, "0123456789abcdef0123456789abcdef"));
         }},
        {{"add", "--to", "Later"}, 1, "", "Give at least one http or https link: rillvane add <link>\n"},
        {{"add", "https://a.com/1", "--sha1", "nope"},
         2,
         "",
         "That isn't a checksum Rillvane knows: give a SHA-256, SHA-1 or MD5.\n"},
        {{"pause", "7"}, 0, "", "", [](const Engine& engine) { EXPECT_EQ(engine.state(7), Case::paused); }},
        {{"pause", "7x"}, 2, "", "No download 7x." + noDownload},
        {{"pause", "0"}, 2, "", "No download 0." + noDownload},
        {{"add", "https://a.com/1", "--to"},
         2,
         "",
         "--to needs a folder after it: rillvane add <link|file>\u2026 [--to <folder>] [--checksum <hash>]\n"},
        {{"add", "https://a.com/y", "--to=Later"},
         0,
         "Added download 12\n",
         "",
         [&](const Engine& engine) { EXPECT_EQ(engine.record(12)->folder, System::Url::file(later, true)); }},
        {{"resume", "7"}, 0, "", "", [](const Engine& engine) { EXPECT_EQ(engine.state(7), Case::queued); }},
        {{"resume"}, 1, "", "Say which download: rillvane resume <number|all>\n"},
        {{"next", "7"}, 0, "", "", [](const Engine& engine) { EXPECT_EQ(engine.queue().front(), 7); }},
        {{"next", "1"}, 1, "", "Download 1 isn't waiting its turn or paused.\n"},
        {{"prioritize", "2"}, 0, "", "", [](const Engine& engine) { EXPECT_EQ(engine.record(2)->prioritized, true); }},
        {{"prioritize", "4"}, 1, "", "Download 4 can't go first now: it's link-expired.\n"},
        {{"link", "4", "https://fresh.example.com/4.bin"},
         0,
         "",
         "",
         [](const Engine& engine) {
             EXPECT_EQ(engine.record(4)->url.absoluteString(), "https://fresh.example.com/4.bin");
         }},
        {{"link", "4"}, 1, "", "Usage: rillvane link <number> <fresh link>\n"},
        {{"checksum", "1", std::string(64, 'e')}, 0, "Checking the finished file\n", ""},
        {{"checksum", "6", std::string(40, 'f')}, 0, "Checked once every byte is in\n", ""},
        {{"checksum", "6"},
         1,
         "",
         "Give the checksum, or none to take it away: rillvane checksum <number> <hash|none>\n",
         [](const Engine& engine) { EXPECT_NE(engine.record(6)->checksum, std::nullopt); }},
        {{"checksum", "6", "none"},
         0,
         "",
         "",
         [](const Engine& engine) { EXPECT_EQ(engine.record(6)->checksum, std::nullopt); }},
        // Every word is checked: extra words, wrong words and a download that isn't there.
        {{"list", "extra"},
         2,
         "",
         "Too many words for rillvane list: \"extra\" isn't part of it. Usage: rillvane list\n"},
        {{"resume", "7", "now"},
         2,
         "",
         "Too many words for rillvane resume: \"now\" isn't part of it. Usage: rillvane resume <number|all>\n"},
        {{"prioritize", "2", "blah"},
         1,
         "",
         "\"blah\" is neither on nor off: rillvane prioritize <number>, or add off to stop.\n"},
        {{"next", "99"}, 1, "", "No download 99." + noDownload},
        {{"prioritize", "99"}, 1, "", "No download 99." + noDownload},
        {{"link", "99", "https://fresh.example.com/4.bin"}, 1, "", "No download 99." + noDownload},
        {{"checksum", "99", "none"}, 1, "", "No download 99." + noDownload},
        {{"link", "4", "https://fresh.example.com/my file.bin"},
         1,
         "",
         "A fresh link is one link without spaces: write a space in it as %20.\n"},
        {{"add", "https://a.com/two.zip", "--to", "/proc/sys"},
         1,
         "",
         "Rillvane can't save into /proc/sys: permission denied.\n"},
        {{"checksum", "nine"}, 2, "", "No download nine." + noDownload},
        {{"checksum"}, 1, "", "Say which download: rillvane checksum <number> <hash|none>\n"},
        {{"remove", "3"}, 0, "", "", [](const Engine& engine) { EXPECT_EQ(engine.record(3), nullptr); }},
        {{"remove", "all"}, 2, "", "No download all." + noDownload},
        {{"pause", "ALL"}, 0, "", ""},
        {{"pause", "all"}, 0, "No download is waiting or downloading: there's nothing to pause.\n", ""},
        {{"Frobnicate"}, 2, "", "Unknown command 'Frobnicate'. Try: rillvane help\n"},
    };
    for (const auto& c : cases) {
        // Names the case in each failure below, including those raised inside its check.
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        // Calling an empty std::function throws, so cases without a check are passed over.
        if (c.check) {
            c.check(engine);
        }
    }
}

// A numbered series gives at most 1,000 links; a note on standard error says how many it stood for and that the rest
// were not added, while standard output holds the added downloads alone.
TEST_F(CommandLineTest, SaysHowManyLinksOfASeriesWereNotAdded) {
    const std::string series = "https://series.example.com/part[1-1500].bin";
    const ToolRun run = tool({"add", series});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, series + " stands for 1500 links: the first 1000 were added and the other 500 links were not "
                                "(one series gives at most 1000).\n");
    std::string expected;
    // The seven downloads already there push the thousand new ones to numbers 8 to 1007, which is
    // also the count expected below.
    for (int id = 8; id < 1008; ++id) {
        expected += "Added download " + std::to_string(id) + "\n";
    }
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(engine.count(), 1007u);
    // The last download holds part 1000, so the links kept are the start of the series, in order,
    // and the cut falls at its end.
    EXPECT_EQ(engine.record(1007)->url.absoluteString(), "https://series.example.com/part1000.bin");
}

TEST_F(CommandLineTest, ListPrintsTheEngineAsJson) {
    const ToolRun run = tool({"list"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Stops the test on empty output, because back() on an empty string is undefined.
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    const auto entries = System::Json::parse(run.out);
    // Fatal as well, since the lines below index up to entry 6.
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[2]["name"], "part.iso");
    EXPECT_EQ(entries[2]["downloaded"], 400);
    // Places in line count from 1, and the entries for waiting downloads carry them in the order
    // of the queue.
    EXPECT_EQ(entries[5]["placeInLine"], 1);
    EXPECT_EQ(entries[6]["placeInLine"], 2);
}

TEST_F(CommandLineTest, SaysTheApplicationIsNotRunningOnceItStops) {
    // SetUp has already started the server, so this covers one that goes away, not one that never
    // ran. The tool has to notice and exit with 1 by itself, within the time limit that tool()
    // sets.
    server->stop();
    const ToolRun run = tool({"list"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Rillvane isn't running.\n");
}
