// Qt's `emit` keyword would clash with a member of the scripted transport, which this test uses beside Qt.
#define QT_NO_EMIT

#include "Rillvane/Live.h"

#include "RillvaneEngine/Log.h"
#include "RillvaneLinux/QtMainQueue.h"
#include "RillvaneLinux/SQLiteDownloadList.h"
#include "support/Engine/ManualScheduler.h"
#include "support/Engine/MemoryFileStore.h"
#include "support/Engine/Recorders.h"
#include "support/Engine/ScriptedTransport.h"
#include "support/LogCapture.h"
#include "support/SavedList.h"
#include "support/ScopedIdentity.h"
#include "support/TempHome.h"
#include "support/WidgetApplication.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using MarblethCore::Log;
using RillvaneEngine::Config;
using RillvaneEngine::DownloadManager;
using TestSupport::CaptureSink;
using TestLive = Rillvane::BasicLive<TestSupport::RecordingNotifier>;
using Kind = TestSupport::RecordingNotifier::Kind;

// The application object as the application makes it, without a display. One per process, whoever makes it.
void ensureApplication() {
    // Qt allows one application object per process, so an object that an earlier test made is kept
    // and its platform left alone.
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The platform is chosen before this call because Qt reads the variable when the application
    // object is constructed. Setting it afterwards would have no effect.
    TestSupport::widgetApplication();
}

// Runs the calling thread's event loop until done() holds, for answers that arrive through Qt
// events. The condition is tested before the deadline, so one that already holds gives true even
// with a limit of 0 ms. False means the time ran out, and the caller has to assert on it.
bool spinUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // Each round handles events for at most 20 ms, so a steady stream of them can't keep the
        // deadline from being checked. The short sleep after it keeps an idle wait from using a
        // whole core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// A bus connection that never connected: what the adapters get on a machine without that bus.
QDBusConnection noBus() {
    return QDBusConnection(QStringLiteral("rillvane.test.no-bus"));
}

// The engine's speed-limit messages, which go out at the default level only while detailed logging is on.
std::vector<CaptureSink::Line> speedLimitLines(const TestSupport::LogCapture& capture) {
    std::vector<CaptureSink::Line> found;
    for (const auto& line : capture.lines()) {
        // The search is for a part of the message, so it finds both "speed limit 100000 bytes/s"
        // and "no speed limit".
        if (line.category == "transfers" && line.message.find("speed limit") != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// A root over recorders and scripted ports. The fixture shares ownership of these pieces with the
// root, so a test can read what they recorded while the engine runs and after the root is gone.
// Members are built in the order they are declared, and several take an earlier one as an
// argument, so moving one can break the set-up.
class LiveTest : public ::testing::Test {
protected:
    LiveTest() {
        ensureApplication();
        // The capture has to keep debug messages of this category, since the tests expect some
        // while detailed logging is off.
        capture.sink().enableDebug("transfers");
        // The flag belongs to the process and not to a root. Tests here leave it on, so each one
        // starts by putting it back.
        Log::setDetailed(false);
    }

    // Every piece is one of the test's own, and each maker notes that it ran.
    TestLive::Parts parts() {
        // The makers hold `this`, so the parts must not be used after the fixture is gone. The
        // order of the assignments has no meaning: made() shows the order in which the root calls
        // the makers. `types` stays unset, and a test that needs a registry fills it in.
        TestLive::Parts made;
        made.notifier = [this] { return note("notifier", notifier); };
        // This maker builds a new watch on each call and hands over sole ownership, so it can't go
        // through note() and records its name itself.
        made.network = [this] {
            made_.push_back("network");
            return std::make_unique<RillvaneLinux::NetworkWatch>(noBus());
        };
        made.transport = [this] { return note("transport", transport); };
        made.files = [this] { return note("files", files); };
        made.scheduler = [this] { return note("scheduler", scheduler); };
        made.store = [this] { return note("store", store); };
        made.power = [this] { return note("power", power); };
        // A fixed value keeps whatever the engine draws at random the same from run to run. This
        // maker leaves no name in made_.
        made.random = [] { return 0.5; };
        return made;
    }

    const std::vector<std::string>& made() const { return made_; }

    TestSupport::TempHome home;
    TestSupport::ScopedIdentity identity{RillvaneEngine::rillvaneIdentity()};
    TestSupport::LogCapture capture;
    // The file lies in the temporary home, so `home` must come first, and the settings below are
    // read from and saved to a place of the test's own.
    System::Defaults defaults{home.config() / "Rillvane" / "defaults.json"};
    RillvaneSettings::Settings settings{RillvaneSettings::Settings::defaultsKey, defaults};

    // The transport and the file store are both given this scheduler, so one runUntilIdle() drives
    // the two of them. It must be declared before them.
    std::shared_ptr<TestSupport::ManualScheduler> scheduler = std::make_shared<TestSupport::ManualScheduler>();
    std::shared_ptr<TestSupport::ScriptedTransport> transport =
        std::make_shared<TestSupport::ScriptedTransport>(scheduler);
    std::shared_ptr<TestSupport::MemoryFileStore> files = std::make_shared<TestSupport::MemoryFileStore>(scheduler);
    std::shared_ptr<TestSupport::RecordingDownloadStore> store =
        std::make_shared<TestSupport::RecordingDownloadStore>();
    std::shared_ptr<TestSupport::RecordingPower> power = std::make_shared<TestSupport::RecordingPower>();
    std::shared_ptr<TestSupport::RecordingNotifier> notifier = std::make_shared<TestSupport::RecordingNotifier>();

private:
    // Records the call and returns the fixture's own piece, not a new one. That is why tests can
    // compare addresses and read the recordings directly.
    template <class T> std::shared_ptr<T> note(const char* name, const std::shared_ptr<T>& piece) {
        made_.push_back(name);
        return piece;
    }

    // One name for each call, repeats included, so a maker called twice would show up as a longer
    // list.
    std::vector<std::string> made_;
};

TEST_F(LiveTest, BuildsOneEngineFromTheSettingsOfItsMakingWithoutApplyingThem) {
    // Detailed logging is switched on here as a probe: the log's own flag is still off, and would
    // turn on if the root applied the settings it was made from.
    settings.change([](Config& config) {
        config.speedLimit = 64'000;
        config.simultaneous = 5;
        config.detailedLogging = true;
    });
    TestLive live(settings, parts());
    // Everything is made with the root, one at a time, the network watch last.
    const std::vector<std::string> order = {"transport", "files", "scheduler", "store", "power", "notifier", "network"};
    EXPECT_EQ(made(), order);

    DownloadManager& manager = live.manager();
    EXPECT_EQ(manager.config(), settings.config());
    // The limit reaches the transport once, as the engine is made; the first value of the settings stream is the
    // one the engine was made from and is not passed on, so detailed logging stays as the start-up left it.
    EXPECT_EQ(transport->speedLimits(), (std::vector<std::optional<std::int64_t>>{64'000}));
    EXPECT_FALSE(Log::detailed());
    // Made, not started: nothing loaded, nothing asked of the network.
    EXPECT_EQ(store->loads(), 0);
    EXPECT_TRUE(transport->transfers().empty());

    // Asking again must give the same engine, and the unchanged list of makers below shows that
    // asking built nothing.
    EXPECT_EQ(&live.manager(), &manager);
    EXPECT_EQ(&live.notifier(), notifier.get());
    EXPECT_EQ(made(), order) << "no second engine, transport or store";
}

TEST_F(LiveTest, TheEngineWorksThroughTheGivenPortsAndReportsToTheSameNotifier) {
    TestLive live(settings, parts());
    TestSupport::RecordingNotifier& first = live.notifier();
    RillvaneLinux::NetworkWatch& network = live.network();
    DownloadManager& manager = live.manager();
    EXPECT_EQ(&first, notifier.get()) << "the notifier the root holds is the one the engine gets";
    EXPECT_EQ(&live.notifier(), &first);
    EXPECT_EQ(&live.network(), &network);

    const System::Url served = *System::Url::parse("https://files.example.com/served.bin");
    const System::Url missing = *System::Url::parse("https://files.example.com/missing.bin");
    // Only one of the two links is served, so the same run gives one download that finishes and
    // one that fails.
    transport->server().serve(served, TestSupport::Resource{.size = 20'000});
    manager.start();
    EXPECT_EQ(store->loads(), 1);
    manager.add(served, System::Url::file("/downloads", true));
    manager.add(missing, System::Url::file("/downloads", true));
    scheduler->runUntilIdle();

    // The total is checked beside the two kinds, so an extra note of some other kind would fail
    // the test too.
    ASSERT_EQ(first.notes.size(), 2u);
    EXPECT_EQ(first.count(Kind::finished), 1u);
    EXPECT_EQ(first.count(Kind::failed), 1u);
    EXPECT_FALSE(transport->transfers().empty());
    EXPECT_FALSE(store->saves().empty());
}

TEST_F(LiveTest, TheEngineNamesFilesThroughTheGivenTypeRegistry) {
    TestLive::Parts made = parts();
    // Stands in for the system's registry and knows a single type. No value means it has no
    // answer, and the engine then turns to its built-in table.
    made.types = [](std::string_view type) -> std::optional<std::string> {
        return type == "video/quicktime" ? std::optional<std::string>("qt") : std::nullopt;
    };
    TestLive live(settings, made);
    DownloadManager& manager = live.manager();
    const System::Url clip = *System::Url::parse("https://files.example.com/clip");
    const System::Url notes = *System::Url::parse("https://files.example.com/notes");
    transport->server().serve(clip, TestSupport::Resource{.size = 1'000, .contentType = "video/quicktime"});
    transport->server().serve(notes, TestSupport::Resource{.size = 1'000, .contentType = "text/plain"});
    manager.start();
    // The ids are kept, and the downloads are looked up by them once the work is done.
    const std::int64_t first = manager.add(clip, System::Url::file("/downloads", true)).id();
    const std::int64_t second = manager.add(notes, System::Url::file("/downloads", true)).id();
    scheduler->runUntilIdle();
    // The link ends in "clip" with no extension, so the "qt" can only come from the media type the
    // server sent.
    EXPECT_EQ(manager.download(first)->record().name, "clip.qt");
    EXPECT_EQ(manager.download(second)->record().name, "notes.txt")
        << "the table answers where the registry has nothing";
}

TEST_F(LiveTest, EveryLaterSettingsValueSetsDetailedLoggingAndThenReachesTheEngine) {
    TestLive live(settings, parts());
    DownloadManager& manager = live.manager();

    // One change of the settings and what should follow from it. An empty `limit` has two
    // readings, told apart by `limitSent`: nothing was sent, or "no limit" was sent.
    struct Step {
        const char* what;
        std::function<void(Config&)> edit;
        bool limitSent;                    // whether the transport is given a limit
        std::optional<std::int64_t> limit; // the limit it is given
        bool detailed;                     // detailed logging afterwards
        std::optional<std::string> line;   // the engine's message about the limit, when any
        MarblethCore::LogLevel level = MarblethCore::LogLevel::debug;
    };
    // The steps build on each other, as each edits the settings the one before left. The third
    // keeps the limit of 200000, so nothing is sent, and the last has both a limit and detailed
    // logging to take away.
    const std::vector<Step> steps = {
        {"a speed limit", [](Config& c) { c.speedLimit = 100'000; }, true, 100'000, false,
         "speed limit 100000 bytes/s"},
        {"detailed logging with a new limit",
         [](Config& c) {
             c.detailedLogging = true;
             c.speedLimit = 200'000;
         },
         true, 200'000, true, "speed limit 200000 bytes/s", MarblethCore::LogLevel::standard},
        {"other settings only",
         [](Config& c) {
             c.connections = 4;
             c.simultaneous = 6;
             c.waitOnHotspots = false;
         },
         false, std::nullopt, true, std::nullopt},
        {"detailed logging off and no limit",
         [](Config& c) {
             c.detailedLogging = false;
             c.speedLimit.reset();
         },
         true, std::nullopt, false, "no speed limit"},
    };

    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Both recordings grow through the whole test, so the sizes before the change are needed
        // to see what this step alone added.
        const std::size_t limits = transport->speedLimits().size();
        const std::size_t lines = speedLimitLines(capture).size();
        settings.change(step.edit);

        // No event loop or scheduler runs in between: a change has reached the log and the engine
        // by the time change() returns.
        EXPECT_EQ(manager.config(), settings.config());
        EXPECT_EQ(Log::detailed(), step.detailed);
        const auto& sent = transport->speedLimits();
        ASSERT_EQ(sent.size(), limits + (step.limitSent ? 1 : 0));
        if (step.limitSent) {
            EXPECT_EQ(sent.back(), step.limit);
        }
        const auto written = speedLimitLines(capture);
        ASSERT_EQ(written.size(), lines + (step.line ? 1 : 0));
        if (step.line) {
            // Written at the default level exactly when detailed logging was switched before the engine saw it.
            EXPECT_EQ(written.back().message, *step.line);
            // The level gives the order away. In the second step the message is at the standard
            // level because logging was already on; the other way round it would be debug. In the
            // last step it is debug because logging was already off.
            EXPECT_EQ(written.back().level, step.level);
        }
    }
}

TEST_F(LiveTest, AnAssignmentEqualToTheValueBeforeIsPassedOnToo) {
    settings.change([](Config& c) { c.detailedLogging = true; });
    TestLive live(settings, parts());
    EXPECT_FALSE(Log::detailed());

    // The value is the same as before, yet it must be applied: the settings say detailed while the
    // log's flag is still off. Skipping equal values would leave the two apart.
    settings.setConfig(settings.config());
    EXPECT_TRUE(Log::detailed());
    Log::setDetailed(false);
    // An edit that changes nothing counts as an assignment too, so it brings back the flag cleared
    // just above.
    settings.change([](Config&) {});
    EXPECT_TRUE(Log::detailed());
}

TEST_F(LiveTest, ChangesBeforeTheRootIsMadeAreTheEnginesFirstSettingsAndNotPassedOnLater) {
    settings.change([](Config& c) {
        c.detailedLogging = true;
        c.speedLimit = 50'000;
    });
    // Cleared right before the root is made, so that the flag afterwards shows only what making
    // the root did.
    Log::setDetailed(false);
    TestLive live(settings, parts());
    EXPECT_FALSE(Log::detailed()) << "nothing follows the settings assigned before the engine exists";

    DownloadManager& manager = live.manager();
    EXPECT_EQ(manager.config().speedLimit, 50'000);
    // The one entry is the limit given as the engine was made; passing on the earlier change as
    // well would add a second.
    EXPECT_EQ(transport->speedLimits().size(), 1u);
}

TEST_F(LiveTest, ImportedSettingsReachTheEngineLikeAChangeInAPane) {
    TestLive live(settings, parts());
    DownloadManager& manager = live.manager();

    Config imported;
    imported.speedLimit = 32'000;
    imported.simultaneous = 7;
    imported.detailedLogging = true;
    // Set in the file but not in the current settings, so the check below can tell a kept flag
    // from an imported one.
    imported.hasCompletedOnboarding = true;
    const std::filesystem::path file = home.home() / "Rillvane Settings.json";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the import reads it.
    std::ofstream(file) << System::Json::dump(imported.toJson());
    settings.transfer().importSettings(System::Url::file(file));

    EXPECT_TRUE(Log::detailed());
    EXPECT_EQ(manager.config(), settings.config());
    EXPECT_EQ(manager.config().simultaneous, 7);
    EXPECT_FALSE(manager.config().hasCompletedOnboarding) << "an import keeps the onboarding flag";
    EXPECT_EQ(transport->speedLimits().back(), 32'000);
}

TEST_F(LiveTest, SettingsChangedAfterTheRootIsGoneReachNothing) {
    { TestLive live(settings, parts()); }
    // The settings outlive the root, so the root has to stop following them when it goes.
    // Otherwise this change would call into an engine that no longer exists.
    settings.change([](Config& c) {
        c.detailedLogging = true;
        c.speedLimit = 70'000;
    });
    EXPECT_FALSE(Log::detailed());
    // The single entry dates from the making of the engine.
    EXPECT_EQ(transport->speedLimits().size(), 1u);
}

// The application's own adapters, on a machine without a display, a session bus or a system bus.
class LiveAdaptersTest : public ::testing::Test {
protected:
    LiveAdaptersTest() {
        home.hideDesktop();
        ensureApplication();
    }

    TestSupport::TempHome home;
    TestSupport::ScopedIdentity identity{RillvaneEngine::rillvaneIdentity()};
};

TEST_F(LiveAdaptersTest, BuildsTheEngineOverTheLinuxAdaptersWithoutABus) {
    System::Defaults defaults(home.config() / "Rillvane" / "defaults.json");
    RillvaneSettings::Settings settings(RillvaneSettings::Settings::defaultsKey, defaults);
    // Declared before the root, which is therefore destroyed first, while the queue and the
    // settings its parts were given still exist.
    RillvaneLinux::QtMainQueue main;
    Rillvane::Live live(settings,
                        Rillvane::linuxParts(settings, main, RillvaneLinux::SQLiteDownloadList::standardLocation()));

    DownloadManager& manager = live.manager();
    EXPECT_EQ(&live.manager(), &manager);
    EXPECT_EQ(manager.config(), settings.config());
    EXPECT_TRUE(live.notifier().delivered().empty());
    // Making the notifier must not ask for permission by itself.
    EXPECT_EQ(live.notifier().permission(), RillvaneLinux::DBusNotifier::Permission::notAsked);

    // Without NetworkManager the network counts as online and not limited.
    std::optional<RillvaneLinux::NetworkWatch::Report> report;
    // The optional stays empty until the watch calls back, which tells "no report yet" from a
    // report that equals the default one. The callback writes to a local variable, so `report` has
    // to be declared before the wait.
    live.network().start([&](bool online, std::optional<RillvaneEngine::LimitedNetwork> limited) {
        report = RillvaneLinux::NetworkWatch::Report{online, limited};
    });
    ASSERT_TRUE(spinUntil([&] { return report.has_value(); }));
    EXPECT_EQ(*report, RillvaneLinux::NetworkWatch::Report{});

    settings.change([](Config& c) { c.speedLimit = 50'000; });
    EXPECT_EQ(manager.config().speedLimit, 50'000);

    // Files are named by their media type through the shared MIME database.
    const Rillvane::Live::Parts parts =
        Rillvane::linuxParts(settings, main, RillvaneLinux::SQLiteDownloadList::standardLocation());
    // Calling an empty std::function throws, so the test stops here if no registry was given.
    ASSERT_TRUE(parts.types);
    // The built-in table says "weba"; the database knows the type and gives it no extension.
    EXPECT_EQ(parts.types("audio/webm"), "");
    // No value differs from the empty string above: the registry has no answer here, while for
    // "audio/webm" it answers that there is no extension.
    EXPECT_EQ(parts.types("inode/directory"), std::nullopt);

    // The download list lies in the data folder: none there yet, and stopping writes it.
    manager.start();
    EXPECT_TRUE(manager.downloads().empty());
    manager.stop();
    // Read from the disk only after stop(), since stopping is what writes the list. With no
    // downloads the key is still there and holds an empty array.
    const System::Json::Value json = TestSupport::readSavedList(TestSupport::savedListFile(home.data()));
    EXPECT_EQ(json.at("downloads"), System::Json::Value::array());
}

} // namespace
