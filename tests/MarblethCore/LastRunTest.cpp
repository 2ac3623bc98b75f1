/*
 * Checks the record that each run keeps about itself in the defaults file, from which the next run
 * learns how it ended. `begin` reads the earlier record and at once stores a new one marked
 * unclean; `end` marks it clean, so a killed process leaves it unclean. A hang stands in the
 * record while it is open and moves to a separate list of recent hangs when it ends. Several
 * launches are played in one process by giving new `Launch` objects the same file, and
 * `killedLaunch` uses a child where a real kill is needed.
 */
#include "MarblethCore/LastRun.h"

#include "MarblethCore/AppIdentity.h"
#include "support/TempHome.h"

#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using MarblethCore::LastRun::Hang;
using MarblethCore::LastRun::Record;
using MarblethCore::LastRun::Tracker;
using nlohmann::json;
using namespace std::chrono_literals;

// 2025-03-14T09:22:31.250Z, and the same as seconds since 2001-01-01.
const System::Date launch = System::Date(1741944151250ms);
// 1741944151.25 s less the 978307200 s from 1970 to 2001. The quarter second is exact in binary,
// so stored values can be compared with ==.
constexpr double launchSince2001 = 763636951.25;

// Holds the file and the clock that the launches of a test share. Moving `now` moves the time for
// trackers that already exist, since they hold a pointer to it.
class LastRunTest : public testing::Test {
protected:
    TestSupport::TempHome home;
    fs::path file = home.config() / "Rillvane" / "defaults.json";
    System::Date now = launch;

    // One launch of the application: its own view of the defaults file, as a new process would have.
    struct Launch {
        // Must stay before `tracker`, which is constructed from it; members are initialised in the
        // order of declaration.
        System::Defaults defaults;
        Tracker tracker;
        Launch(const fs::path& file, System::Date* now, const std::string& version = "1.4")
            : defaults(file), tracker(
                                  defaults, [now] { return *now; }, version) {}
    };

    // Opens the file anew for each call, so the tests see what was stored and not what a tracker
    // holds in memory.
    std::optional<std::string> stored(const char* key) { return System::Defaults(file).data(key); }
    json storedJson(const char* key) { return json::parse(stored(key).value()); }

    // Starts a launch in a child process, lets it run `steps`, and kills it once they are done.
    template <typename Steps> void killedLaunch(Steps steps) {
        int ready[2];
        // The pipe tells the parent when the steps are done. Without it the kill could arrive
        // before the record is written.
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            ::alarm(60); // in case the parent fails before it kills this process
            Launch run(file, &now);
            run.tracker.begin();
            steps(run.tracker);
            char done = 1;
            (void)!::write(ready[1], &done, 1);
            // The child must not return into the test runner, nor destroy `run`; it waits here for
            // the kill.
            while (true) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char done = 0;
        // The parent has closed its own writing end, so if the child dies early this read returns
        // 0 and fails, instead of waiting for ever.
        ASSERT_EQ(::read(ready[0], &done, 1), 1);
        ::close(ready[0]);
        // SIGKILL cannot be caught, so the child has no chance to mark its run as clean.
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
};

TEST_F(LastRunTest, FirstRunFindsNothingAndLeavesAnUncleanRecord) {
    Launch run(file, &now);
    run.tracker.begin();
    EXPECT_FALSE(run.tracker.previous());
    EXPECT_FALSE(run.tracker.endedBadly());

    std::string bytes = stored("lastRun").value();
    EXPECT_EQ(bytes.find_first_of(" \n"), std::string::npos) << "compact JSON: " << bytes;
    // Compared as JSON, so the order of the keys does not matter. The new record is unclean from
    // the start, as nothing can be written when a process is killed.
    EXPECT_EQ(json::parse(bytes), json({{"version", "1.4"}, {"started", launchSince2001}, {"clean", false}}));
    EXPECT_FALSE(stored("recentHangs"));
}

TEST_F(LastRunTest, CleanEndIsSeenAsSuchByTheNextLaunch) {
    {
        Launch run(file, &now);
        run.tracker.begin();
        run.tracker.end();
    }
    // The clock moves on between the launches, so the old and the new start time can be told
    // apart.
    now = launch + 1h;
    Launch next(file, &now, "1.5");
    next.tracker.begin();
    EXPECT_EQ(next.tracker.previous(), (Record{"1.4", launch, true, std::nullopt}));
    EXPECT_FALSE(next.tracker.endedBadly());
    // The new run's record replaces the old one in the store at once.
    EXPECT_EQ(storedJson("lastRun"), json({{"version", "1.5"}, {"started", launchSince2001 + 3600}, {"clean", false}}));
}

// No hang was open, so the record is unclean without one; the steps are empty and `begin` alone
// has written it.
TEST_F(LastRunTest, KilledProcessIsABadRunAtTheNextLaunch) {
    killedLaunch([](Tracker&) {});
    Launch next(file, &now);
    next.tracker.begin();
    ASSERT_TRUE(next.tracker.previous());
    EXPECT_FALSE(next.tracker.previous()->clean);
    EXPECT_FALSE(next.tracker.previous()->hang);
    EXPECT_TRUE(next.tracker.endedBadly());
}

// The hang is stored as soon as it begins, so it survives the kill. It has no length, because its
// end was never seen.
TEST_F(LastRunTest, ProcessKilledWhileHangingLeavesTheOpenHang) {
    const System::Date since = launch + 90s;
    killedLaunch([&](Tracker& tracker) { tracker.hangBegan(since, {"0 main", "1 run"}); });
    Launch next(file, &now);
    next.tracker.begin();
    ASSERT_TRUE(next.tracker.previous());
    EXPECT_TRUE(next.tracker.endedBadly());
    EXPECT_EQ(next.tracker.previous()->hang, (Hang{since, std::nullopt, {"0 main", "1 run"}}));
}

TEST_F(LastRunTest, StoredRecordsReadOnlyInTheWrittenForm) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<Record> expected;
    };
    // 978307200000 ms is 2001-01-01, the zero of the stored seconds, so a hang `since` 10 lies ten
    // seconds later.
    const Hang openHang{System::Date(978307200000ms + 10s), std::nullopt, {"a"}};
    // Unknown keys are ignored, and a null `hang` or `seconds` counts as absent. Any other
    // departure drops the whole record: a fault inside the hang is enough, even where version,
    // start and `clean` are fine. A start of -1.5 is valid and gives 978307198500 ms.
    const std::vector<Case> cases = {
        {"extra keys", R"({"version":"1.0","started":0,"clean":true,"more":[1,2]})",
         Record{"1.0", System::Date(978307200000ms), true, std::nullopt}},
        {"null hang", R"({"version":"1.0","started":-1.5,"clean":false,"hang":null})",
         Record{"1.0", System::Date(978307198500ms), false, std::nullopt}},
        {"hang with null seconds", R"({"version":"1.0","started":0,"clean":false,
          "hang":{"since":10,"stack":["a"],"seconds":null}})",
         Record{"1.0", System::Date(978307200000ms), false, openHang}},
        {"no clean", R"({"version":"1.0","started":0})", std::nullopt},
        {"started as text", R"({"version":"1.0","started":"2025-03-14T09:22:31Z","clean":true})", std::nullopt},
        {"clean as a number", R"({"version":"1.0","started":0,"clean":1})", std::nullopt},
        {"version null", R"({"version":null,"started":0,"clean":true})", std::nullopt},
        {"hang without since", R"({"version":"1.0","started":0,"clean":false,"hang":{"stack":[]}})", std::nullopt},
        {"stack of numbers", R"({"version":"1.0","started":0,"clean":false,"hang":{"since":1,"stack":[1]}})",
         std::nullopt},
        {"seconds as text",
         R"({"version":"1.0","started":0,"clean":false,"hang":{"since":1,"stack":[],"seconds":"2"}})", std::nullopt},
        {"date beyond any clock", R"({"version":"1.0","started":1e300,"clean":true})", std::nullopt},
        {"array", R"([{"version":"1.0","started":0,"clean":true}])", std::nullopt},
        {"not JSON", "{\"version\":\"1.0\",", std::nullopt},
        {"empty", "", std::nullopt},
        {"NUL byte", std::string("{\"version\":\"1") + '\0' + "\",\"started\":0,\"clean\":true}", std::nullopt},
    };
    // The `begin` of one case overwrites the record, so each case stores its own bytes first,
    // before the launch opens the file.
    for (const Case& c : cases) {
        {
            System::Defaults defaults(file);
            defaults.setData("lastRun", c.bytes);
        }
        Launch run(file, &now);
        run.tracker.begin();
        EXPECT_EQ(run.tracker.previous(), c.expected) << c.name;
        // A record that cannot be read does not count as a bad end; it takes one that was read and
        // is not clean.
        EXPECT_EQ(run.tracker.endedBadly(), c.expected && !c.expected->clean) << c.name;
    }
}

// The text would be a valid unclean record if it were stored as data, so it is the type of the
// stored value that makes it unreadable.
TEST_F(LastRunTest, ARecordStoredAsTextIsNotData) {
    System::Defaults(file).setString("lastRun", R"({"version":"1.0","started":0,"clean":false})");
    Launch run(file, &now);
    run.tracker.begin();
    EXPECT_FALSE(run.tracker.previous());
}

TEST_F(LastRunTest, HangsMoveFromTheRecordToTheRecentList) {
    Launch run(file, &now);
    run.tracker.begin();
    run.tracker.hangBegan(launch + 1s, {"first"});
    // Replaces the first hang, which was never ended and so does not reach the recent list either.
    run.tracker.hangBegan(launch + 2s, {"second", "frame"});
    // Only the second hang is open, and an open hang has no length.
    EXPECT_EQ(storedJson("lastRun")["hang"], json({{"since", launchSince2001 + 2}, {"stack", {"second", "frame"}}}));

    run.tracker.hangEnded(2.5);
    EXPECT_FALSE(storedJson("lastRun").contains("hang"));
    EXPECT_EQ(storedJson("recentHangs"),
              json::array({{{"since", launchSince2001 + 2}, {"seconds", 2.5}, {"stack", {"second", "frame"}}}}));
    EXPECT_EQ(run.tracker.recentHangs(), (std::vector<Hang>{{launch + 2s, 2.5, {"second", "frame"}}}));
}

// Compares the stored bytes, so even a rewrite with other contents of the same meaning would show.
TEST_F(LastRunTest, HangEndedWithoutAnOpenHangChangesNothing) {
    Launch run(file, &now);
    run.tracker.begin();
    run.tracker.hangBegan(launch, {"x"});
    run.tracker.hangEnded(1);
    std::string record = stored("lastRun").value();
    std::string hangs = stored("recentHangs").value();

    run.tracker.hangEnded(7);
    EXPECT_EQ(stored("lastRun"), record);
    EXPECT_EQ(stored("recentHangs"), hangs);
}

TEST_F(LastRunTest, RecentHangsKeepTheNewestFive) {
    Launch run(file, &now);
    run.tracker.begin();
    for (int i = 1; i <= 7; ++i) {
        run.tracker.hangBegan(launch + std::chrono::seconds(i), {"hang " + std::to_string(i)});
        run.tracker.hangEnded(i);
        // Grows to 5 and stays there: after the sixth hang the oldest is dropped.
        EXPECT_EQ(storedJson("recentHangs").size(), std::min<std::size_t>(i, 5));
    }
    std::vector<Hang> hangs = run.tracker.recentHangs();
    ASSERT_EQ(hangs.size(), 5u);
    // The newest comes first: index 0 holds hang 7 and index 4 holds hang 3; hangs 1 and 2 are
    // gone.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(hangs[i].seconds, 7 - i);
        EXPECT_EQ(hangs[i].stack, std::vector<std::string>{"hang " + std::to_string(7 - i)});
    }
    for (const json& hang : storedJson("recentHangs")) {
        EXPECT_TRUE(hang.contains("seconds"));
    }
}

TEST_F(LastRunTest, UnreadableRecentHangsReadAsEmptyAndAreReplaced) {
    // The third list has a valid first entry, but the second lacks `since`, and that makes the
    // whole list unreadable.
    const std::vector<std::string> unreadable = {
        "not json",
        R"({"since":0,"stack":[]})",
        R"([{"since":0,"stack":[],"seconds":1},{"stack":[]}])",
        "[1]",
    };
    for (const std::string& bytes : unreadable) {
        System::Defaults(file).setData("recentHangs", bytes);
        Launch run(file, &now);
        run.tracker.begin();
        EXPECT_TRUE(run.tracker.recentHangs().empty()) << bytes;
        // Ending a new hang replaces the unreadable bytes with a list of that one hang.
        run.tracker.hangBegan(launch, {});
        run.tracker.hangEnded(3);
        EXPECT_EQ(run.tracker.recentHangs(), (std::vector<Hang>{{launch, 3.0, {}}})) << bytes;
    }
}

// JSON has no NaN. The hang is still closed and leaves the record, but the recent list keeps its
// earlier contents.
TEST_F(LastRunTest, AHangLengthThatJsonCannotHoldIsNotStored) {
    Launch run(file, &now);
    run.tracker.begin();
    run.tracker.hangBegan(launch, {"a"});
    run.tracker.hangEnded(2);
    std::string hangs = stored("recentHangs").value();

    run.tracker.hangBegan(launch + 5s, {"b"});
    run.tracker.hangEnded(std::nan(""));
    EXPECT_EQ(stored("recentHangs"), hangs);
    EXPECT_FALSE(storedJson("lastRun").contains("hang"));
}

// Until `begin` has been called, the other calls must write nothing, or they would destroy the
// earlier run's record before it was read. The bytes are therefore compared unchanged.
TEST_F(LastRunTest, WithoutBeginThePreviousRecordIsLeftAlone) {
    System::Defaults(file).setData("lastRun", R"({"version":"0.9","started":0,"clean":false})");
    Launch run(file, &now);
    run.tracker.end();
    run.tracker.hangBegan(launch, {"a"});
    run.tracker.hangEnded(1);
    EXPECT_EQ(stored("lastRun"), R"({"version":"0.9","started":0,"clean":false})");
    EXPECT_FALSE(stored("recentHangs"));
}

// A run can end in good order while a hang is still open; `end` sets `clean` and does not move the
// hang to the recent list.
TEST_F(LastRunTest, EndKeepsAnOpenHang) {
    Launch run(file, &now);
    run.tracker.begin();
    run.tracker.hangBegan(launch, {"a"});
    run.tracker.end();
    json record = storedJson("lastRun");
    EXPECT_EQ(record["clean"], true);
    EXPECT_EQ(record["hang"], json({{"since", launchSince2001}, {"stack", {"a"}}}));
}

// Goes through the free functions, which take no file, clock or version, and then opens the
// defaults file in the temporary home to see that the record landed there.
TEST_F(LastRunTest, StandardTrackerUsesTheDefaultsFileAndTheAppVersion) {
    MarblethCore::LastRun::begin();
    EXPECT_FALSE(MarblethCore::LastRun::previous());
    EXPECT_FALSE(MarblethCore::LastRun::endedBadly());
    MarblethCore::LastRun::hangBegan(System::Dates::now(), {"main"});
    MarblethCore::LastRun::hangEnded(1.5);
    MarblethCore::LastRun::end();

    System::Defaults defaults(home.config() / "Rillvane" / "defaults.json");
    json record = json::parse(defaults.data("lastRun").value());
    EXPECT_EQ(record["version"], MarblethCore::AppIdentity::current().version());
    EXPECT_EQ(record["clean"], true);
    ASSERT_EQ(MarblethCore::LastRun::recentHangs().size(), 1u);
    EXPECT_EQ(MarblethCore::LastRun::recentHangs()[0].seconds, 1.5);
}

} // namespace
