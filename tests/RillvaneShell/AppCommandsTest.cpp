/*
 * Runs the "log" and "diagnostics" commands in two ways. Most tests call them through a
 * CommandCenter over a main queue that moves only when the test drains it, which shows that a
 * reply comes later, on that queue, and once. The last test starts the real application and asks
 * it through the command-line tool. In the first kind, handlers come from AppCommands, the center
 * runs them, and replies collect in the fixture for await() to check.
 */
#include "RillvaneShell/AppCommands.h"

#include "Marbleth/Diagnostics.h"
#include "MarblethCore/Log.h"
#include "ReplyPrinter.h"
#include "support/AppProcess.h"
#include "support/ManualMainQueue.h"
#include "support/TempHome.h"
#include "support/ToolRunner.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using RillvaneShell::AppCommands;
using RillvaneShell::CommandCenter;
using Reply = CommandCenter::Reply;
namespace Diagnostics = Marbleth::Diagnostics;
namespace fs = std::filesystem;

namespace {

// The commands over a main queue the test drains, in a temporary home.
class AppCommandsTest : public testing::Test {
protected:
    TestSupport::TempHome home;
    TestSupport::ManualMainQueue main;
    // Optional so that a test can destroy the commands while a reply is still on its way. The
    // center below is built from their handlers, so it comes second and is destroyed first.
    std::optional<AppCommands> commands{std::in_place, main};
    std::optional<CommandCenter> center{std::in_place, commands->handlers()};
    std::vector<Reply> replies;

    // Runs the command and checks that it answers only after `run` has returned, from the main queue, once.
    Reply run(CommandCenter::Arguments arguments) {
        replies.clear();
        center->run(std::move(arguments), [this](Reply reply) { replies.push_back(std::move(reply)); });
        EXPECT_TRUE(replies.empty()) << "answered before run returned";
        return await();
    }

    Reply await() {
        EXPECT_TRUE(main.runUntil([&] { return !replies.empty(); }, 10s)) << "no reply";
        // Keeps draining for a moment after the first reply, so that a second one would arrive and
        // be counted.
        main.runFor(50ms);
        EXPECT_EQ(replies.size(), 1u);
        // The checks above don't stop the test, so after a timeout the list can be empty and
        // front() would be undefined.
        return replies.empty() ? Reply{} : replies.front();
    }

    // The commands print their text; nothing goes into the caches.
    void expectNothingWritten() const {
        // Looks both in the application's own cache folder and directly in the cache root.
        for (const auto& name : {"rillvane.log", "diagnostics.md"}) {
            EXPECT_FALSE(fs::exists(home.cache() / "rillvane" / name)) << name;
            EXPECT_FALSE(fs::exists(home.cache() / name)) << name;
        }
    }
};

TEST_F(AppCommandsTest, LogAnswersWithTheRecentEntriesWhateverTheCase) {
    const std::string marker = "app-commands marker 42";
    MarblethCore::Log::lifecycle().error([&] { return marker; });
    const std::vector<CommandCenter::Arguments> forms{{"log"}, {"LOG"}, {"Log"}};
    for (const auto& arguments : forms) {
        SCOPED_TRACE(arguments.front());
        const Reply reply = run(arguments);
        EXPECT_TRUE(reply.ok);
        EXPECT_NE(reply.text.find("[lifecycle] " + marker), std::string::npos) << reply.text;
        EXPECT_FALSE(reply.text.ends_with("\n"));
    }
    expectNothingWritten();
}

TEST_F(AppCommandsTest, LogStillAnswersWhenTheCommandsGoBeforeTheReadEnds) {
    center->run({"log"}, [this](Reply reply) { replies.push_back(std::move(reply)); });
    // Both go before the queue has been drained, so the reply still has to arrive without the
    // objects that started the read.
    center.reset();
    commands.reset();
    const Reply reply = await();
    EXPECT_TRUE(reply.ok);
}

TEST_F(AppCommandsTest, DiagnosticsAnswersWithTheWholeReport) {
    const Diagnostics::Facts facts{"Rillvane", "1.2", "34", "Debian 12", "", "x86_64", {}, {}};
    const Diagnostics::Contribution contribution{
        "2 downloads", {"engine: online"}, {{"Downloads", "download 1: paused", "text"}}};
    // Swaps in fixed facts and log text and keeps the former sources. They are shared by the whole
    // process, and these lambdas refer to locals of this test, so both this and configure() have
    // to be undone before it returns.
    const auto saved = Diagnostics::setSources({[&] { return facts; }, [] { return std::string("the log"); }});
    Diagnostics::configure([&](auto deliver) { deliver(contribution); });

    const Reply reply = run({"diagnostics"});
    // The expected text is built from the same three inputs, so the test checks that they all
    // reach the report without fixing its layout.
    EXPECT_EQ(reply, Reply::done(Diagnostics::text(contribution, facts, "the log")));
    EXPECT_EQ(run({"DIAGNOSTICS"}), reply);

    Diagnostics::setSources(saved);
    Diagnostics::configure({});
    expectNothingWritten();
}

// Through the real application and the real command-line tool.
TEST(AppCommandsAppTest, LogAndDiagnosticsAnswerThroughTheTool) {
    TestSupport::TempHome home;
    const fs::path work = home.root() / "work";
    fs::create_directories(work);
    AppTesting::AppProcess app(work / "app.log");
    ASSERT_TRUE(app.waitUntilServing()) << app.output();

    // An empty RILLVANE_APP leaves the tool with no application to start, so the answer has to
    // come from the one started above.
    const auto log = ToolRunning::runTool({"log"}, work, {{"RILLVANE_APP", ""}});
    EXPECT_EQ(log.status, 0) << log.err;
    EXPECT_FALSE(log.out.empty());
    const auto diagnostics = ToolRunning::runTool({"diagnostics"}, work, {{"RILLVANE_APP", ""}});
    EXPECT_EQ(diagnostics.status, 0) << diagnostics.err;
    EXPECT_TRUE(diagnostics.out.starts_with("## ")) << diagnostics.out;
    EXPECT_NE(diagnostics.out.find(" diagnostics\n"), std::string::npos) << diagnostics.out;
}

} // namespace
