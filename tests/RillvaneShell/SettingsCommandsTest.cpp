// The limit, export, import and update words over a real settings object in temporary folders.

#include "RillvaneShell/SettingsCommands.h"

#include "Marbleth/Updates.h"
#include "ReplyPrinter.h"
#include "RillvaneEngine/Log.h"
#include "support/FileText.h"
#include "support/ManualMainQueue.h"
#include "support/ScopedIdentity.h"
#include "support/TempHome.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using RillvaneEngine::Config;
using RillvaneSettings::Settings;
using RillvaneShell::SettingsCommands;
using Reply = RillvaneShell::CommandCenter::Reply;

// Runs command words against real settings stored under a temporary home and records each limit
// the settings announce. The order of the fields matters, as C++ builds them from top to bottom
// and destroys them in reverse: home comes before the defaults file placed in it, and settings,
// updates and main come before the commands built from them. The subscription is last, so it goes
// first, while the list its callback writes to still exists.
class SettingsCommandsTest : public testing::Test {
protected:
    SettingsCommandsTest() {
        subscription = settings.subscribe([this](const Config& config) { assigned.push_back(config.speedLimit); });
        // Starts every test with an empty list, whether or not subscribing reports the current
        // settings at once.
        assigned.clear();
    }

    // Runs one word and returns its reply, whether the handler answers at once or later. An
    // unknown word makes at() throw. If nothing comes within 30 seconds the result is a refusal
    // saying "no reply", so a lost answer fails a comparison instead of hanging the run.
    Reply run(const std::string& word, std::vector<std::string> arguments = {}) {
        std::optional<Reply> reply;
        auto handlers = commands.handlers();
        handlers.at(word)(arguments, [&](Reply given) { reply = std::move(given); });
        // Import answers later, from the main queue.
        main.runUntil([&] { return reply.has_value(); }, std::chrono::seconds(30));
        return reply.value_or(Reply::refused("no reply"));
    }

    // Sets the starting limit and forgets that assignment, so that assigned afterwards holds just
    // what the command under test did. This relies on subscribers being told before change
    // returns.
    void setLimit(std::optional<std::int64_t> limit) {
        settings.change([&](Config& config) { config.speedLimit = limit; });
        assigned.clear();
    }

    TestSupport::TempHome home;
    TestSupport::ScopedIdentity identity{RillvaneEngine::rillvaneIdentity()};
    // Lies in the temporary home's config folder, which keeps the tests away from the settings of
    // the person running them.
    System::Defaults defaults{home.config() / "Rillvane" / "defaults.json"};
    Settings settings{Settings::defaultsKey, defaults};
    Marbleth::Updates updates{Marbleth::Updates::Environment{[] { return false; }, {}, [] {}}};
    TestSupport::ManualMainQueue main;
    SettingsCommands commands{settings, updates, main};
    // Every speed limit assigned to the settings, in order: what the engine is handed.
    std::vector<std::optional<std::int64_t>> assigned;
    MarblethCore::Subscription subscription;
};

TEST_F(SettingsCommandsTest, LimitShowsTheLimitInForce) {
    EXPECT_EQ(run("limit"), Reply::done("No limit"));
    // Stored in bytes per second and shown in decimal units: 5,000,000 is 5 MB/s.
    setLimit(5'000'000);
    EXPECT_EQ(run("limit"), Reply::done("Up to 5 MB/s"));
    EXPECT_TRUE(assigned.empty()) << "showing the limit assigns nothing";
}

TEST_F(SettingsCommandsTest, LimitSetsTheSpeedInMegabytesPerSecondOnce) {
    struct Case {
        std::string argument;
        std::string answer;
        std::optional<std::int64_t> stored;
    };
    // The argument is in MB/s, so it is multiplied by 1,000,000. A comma is a decimal point: "0,5"
    // gives 500,000, and "1,000" is one, not a thousand. Small speeds are raised to 16,000:
    // "0.001" would be 1,000 bytes and "0.0000015" one and a half. Exponents and hexadecimal are
    // read too, so "0x10" is 16 MB/s. "OFF" shows that case is ignored, and a plain "0" also means
    // no limit.
    const std::vector<Case> cases{
        {"5", "Up to 5 MB/s", 5'000'000},
        {"0,5", "Up to 500 kB/s", 500'000},
        {"1,000", "Up to 1 MB/s", 1'000'000},
        {"0.001", "Up to 16 kB/s", 16'000},
        {"1e3", "Up to 1 GB/s", 1'000'000'000},
        {"2.5", "Up to 2.5 MB/s", 2'500'000},
        {"0x10", "Up to 16 MB/s", 16'000'000},
        {"0.0000015", "Up to 16 kB/s", 16'000},
        {"OFF", "No limit", std::nullopt},
        {"none", "No limit", std::nullopt},
        {"0", "No limit", std::nullopt},
        // The most the engine takes, and no more.
        {"1e6", "Up to 1 TB/s", 1'000'000'000'000},
    };
    for (const Case& c : cases) {
        // Differs from every stored value in the table, so a command that did nothing would fail
        // each case.
        setLimit(7'000'000);
        EXPECT_EQ(run("limit", {c.argument}), Reply::done(c.answer)) << c.argument;
        EXPECT_EQ(settings.config().speedLimit, c.stored) << c.argument;
        // Clamped before the one assignment: the engine never sees 1,000 bytes per second for "0.001".
        EXPECT_EQ(assigned, std::vector<std::optional<std::int64_t>>{c.stored}) << c.argument;
    }
}

TEST_F(SettingsCommandsTest, LimitRefusesWhatIsNoSpeedAndKeepsTheLimit) {
    // The whole argument has to be a number, so spaces around it or a letter after it refuse it,
    // and "0.0" isn't taken as the "0" that means off. The large ones are over the top speed in
    // different ways: "1000000.000001" by a single byte per second, "9223372036854.775807" at the
    // largest 64-bit integer once multiplied, "1e13" beyond that integer, and "1e400" beyond a
    // double.
    for (const std::string argument : {"0.0", "-2", "1e13", "inf", "-inf", "nan", " 5", "5 ", "5x", "", "fast", "1e400",
                                       "9223372036854.775807", "9.2e12", "1000000.000001"}) {
        setLimit(3'000'000);
        EXPECT_EQ(run("limit", {argument}),
                  Reply::refused("Give a speed in MB/s, like 5 or 0.5, or off: rillvane limit 5"))
            << argument;
        EXPECT_EQ(settings.config().speedLimit, 3'000'000) << argument;
        EXPECT_TRUE(assigned.empty()) << argument;
    }
}

TEST_F(SettingsCommandsTest, ExportAndImportCarryTheSettingsThroughAFile) {
    settings.change([](Config& config) {
        config.connections = 3;
        config.speedLimit = 2'000'000;
    });
    const std::string file = (home.root() / "settings.json").string();
    EXPECT_EQ(run("export", {file}), Reply::done("Exported settings to " + file));
    const System::Json::Value written = System::Json::parse(TestSupport::fileText(file));
    EXPECT_EQ(written["app"], "Rillvane");

    // Moves both settings away from the exported values, so finding 3 and 2,000,000 again
    // afterwards proves that the import put them there.
    settings.change([](Config& config) {
        config.connections = 9;
        config.speedLimit.reset();
    });
    EXPECT_EQ(run("import", {file}), Reply::done("Imported settings from " + file));
    EXPECT_EQ(settings.config().connections, 3);
    EXPECT_EQ(settings.config().speedLimit, 2'000'000);
}

TEST_F(SettingsCommandsTest, ExportWithoutAFilePrintsTheSettingsFile) {
    settings.change([](Config& config) { config.connections = 5; });
    const Reply reply = run("export");
    // Ends the test on a refusal, whose sentence is no JSON for the parse below.
    ASSERT_TRUE(reply.ok);
    const System::Json::Value printed = System::Json::parse(reply.text);
    EXPECT_EQ(printed["app"], "Rillvane");
    EXPECT_EQ(printed["settings"]["connections"], 5);
}

TEST_F(SettingsCommandsTest, ImportRefusesWhatHoldsNoSettingsAndReplacesNothing) {
    // Checked once, at the very end: if any import in between had changed the number of
    // connections, it would no longer be 4.
    settings.change([](Config& config) { config.connections = 4; });
    const std::string other = (home.root() / "other.json").string();
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // import reads it.
    std::ofstream(other) << R"({"hello": "world"})";
    EXPECT_EQ(run("import", {other}), Reply::refused("Couldn't import the settings in " + other +
                                                     ": this file doesn't have Rillvane settings in it."));
    EXPECT_EQ(run("import"), Reply::refused("Say which file to import: rillvane import <file>"));
    const std::string missing = (home.root() / "missing.json").string();
    EXPECT_EQ(run("import", {missing}),
              Reply::refused("Couldn't import the settings in " + missing + ": no such file or directory."));
    // Export doesn't create missing folders on the way to its file.
    const std::string nowhere = (home.root() / "no" / "such" / "folder" / "x.json").string();
    EXPECT_EQ(run("export", {nowhere}),
              Reply::refused("Couldn't export the settings to " + nowhere + ": no such file or directory."));
    // A setting of the wrong kind is named, with what it should be.
    const std::string wrong = (home.root() / "wrong.json").string();
    // The connections here are valid and come first, yet they mustn't be applied: one bad setting
    // refuses the whole file.
    std::ofstream(wrong) << R"({"connections": 3, "speedLimit": "fast"})";
    EXPECT_EQ(run("import", {wrong}),
              Reply::refused("Couldn't import the settings in " + wrong +
                             ": the setting \"speedLimit\" should be a whole number, but the file has text there."));
    // A folder with a NUL byte would be cut there after its ".." had been taken: the file is refused.
    const std::string nul = (home.root() / "nul.json").string();
    std::ofstream(nul) << R"({"folder": "/tmp/meant\u0000/../../etc"})";
    EXPECT_EQ(
        run("import", {nul}),
        Reply::refused("Couldn't import the settings in " + nul +
                       ": these settings can't be used: the download folder holds a NUL byte, which no path can."));
    EXPECT_EQ(settings.config().connections, 4);
}

// Having no check to make is no failure: the sentence is an answer.
TEST_F(SettingsCommandsTest, UpdateSaysABuildThatDoesntCheckForUpdatesDoesnt) {
    // The answer below holds just for a build without update checks, so the test stops here in any
    // other.
    ASSERT_FALSE(Marbleth::Updates::isConfigured());
    EXPECT_EQ(run("update"), Reply::done("This build doesn't check for updates."));
}

} // namespace
