/*
 * Checks where log messages end up: in the installed sink, at the expected level, and in the
 * in-process ring. The LogTest fixture sets up an identity and a capturing sink; its tests write
 * through Log, then compare the captured lines with the entries the shared ring gained. The
 * detailed flag and the ring are shared by the whole process, so each of these tests sets the flag
 * before it logs, and ring entries are picked out by time and category. Retention and capacity are
 * tested on separate LogRing objects with made-up dates, and JournalSink is called directly.
 */
#include "MarblethCore/Log.h"

#include "MarblethCore/AppIdentity.h"
#include "MarblethCore/LogRing.h"
#include "support/LogCapture.h"
#include "support/ScopedIdentity.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using MarblethCore::Log;
using MarblethCore::LogEntry;
using MarblethCore::LogLevel;
using MarblethCore::LogRing;
using TestSupport::CaptureSink;
using TestSupport::LogCapture;
using TestSupport::ScopedIdentity;

class LogTest : public testing::Test {
protected:
    ScopedIdentity identity{{"Tool", "org.example.tool", ""}};
    LogCapture capture;
    // Marks this test's beginning in the shared ring, which outlives a single test. Members are
    // initialised in declaration order, so the time is taken after the identity and the capture
    // are in place and before the test body logs.
    System::Date start = System::Dates::now();

    // Time alone can't separate the cases inside one test, since they share the same start, so the
    // entries are filtered by category too.
    std::vector<LogEntry> ringSinceStart(const std::string& category) const {
        std::vector<LogEntry> found;
        for (auto& entry : LogRing::shared().entriesSince(start)) {
            if (entry.category == category) {
                found.push_back(entry);
            }
        }
        return found;
    }
};

// An ordinary message has two ways out: at the standard level when detailed is set, otherwise at
// the debug level if the sink has debug enabled for its category. With neither, the message is not
// even built.
TEST_F(LogTest, OrdinaryMessagesFollowTheDetailedFlagAndTheDebugSwitch) {
    struct Case {
        const char* name;
        bool detailed;
        bool debugEnabled;
        int builds;                      // how often the message is built
        std::optional<LogLevel> written; // the level it goes out at, if it does
        bool kept;                       // whether the in-process ring keeps it
    };
    // With both switches on the message goes out once, at the standard level, and not a second
    // time at debug. The ring follows the detailed flag alone: "debug on" writes a line but keeps
    // nothing.
    const std::vector<Case> cases = {
        {"debug off", false, false, 0, std::nullopt, false},
        {"debug on", false, true, 1, LogLevel::debug, false},
        {"detailed", true, false, 1, LogLevel::standard, true},
        {"detailed with debug on", true, true, 1, LogLevel::standard, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture and the ring gather lines across the whole loop, so each case gets a
        // category of its own. It also keeps a debug switch enabled by one case from affecting the
        // next.
        std::string category = std::string("ordinary ") + c.name;
        if (c.debugEnabled) {
            capture.sink().enableDebug(category);
        }
        Log::setDetailed(c.detailed);
        Log log(category);
        int builds = 0;
        // The message is passed as a callable so that its cost is paid only when it is needed. A
        // count of 1 in the detailed cases shows that the sink and the ring share one build.
        log([&] {
            ++builds;
            return std::string("message");
        });
        EXPECT_EQ(builds, c.builds);
        std::vector<CaptureSink::Line> written;
        for (auto& line : capture.lines()) {
            if (line.category == category) {
                written.push_back(line);
            }
        }
        if (c.written) {
            // Comparing the whole vector also catches a line written twice, which a search for the
            // expected line would miss.
            EXPECT_EQ(written, (std::vector<CaptureSink::Line>{{"org.example.tool", category, *c.written, "message"}}));
        } else {
            EXPECT_TRUE(written.empty());
        }
        EXPECT_EQ(ringSinceStart(category).size(), c.kept ? 1u : 0u);
    }
}

// For debug() the detailed flag changes nothing: builds is 1 exactly where debugEnabled is true,
// and the line keeps the debug level even when detailed is on.
TEST_F(LogTest, DebugMessagesStayAtTheDebugLevelWhenDetailed) {
    struct Case {
        const char* name;
        bool detailed;
        bool debugEnabled;
        int builds;
    };
    const std::vector<Case> cases = {
        {"debug off", false, false, 0},
        {"debug on", false, true, 1},
        {"detailed", true, false, 0},
        {"detailed with debug on", true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string category = std::string("fine ") + c.name;
        if (c.debugEnabled) {
            capture.sink().enableDebug(category);
        }
        Log::setDetailed(c.detailed);
        Log log(category);
        int builds = 0;
        log.debug([&] {
            ++builds;
            return std::string("step");
        });
        EXPECT_EQ(builds, c.builds);
        std::vector<CaptureSink::Line> written;
        for (auto& line : capture.lines()) {
            if (line.category == category) {
                written.push_back(line);
            }
        }
        // The build count doubles as the expected number of lines, because a debug message is
        // built only when it is going to be written.
        if (c.builds > 0) {
            EXPECT_EQ(written,
                      (std::vector<CaptureSink::Line>{{"org.example.tool", category, LogLevel::debug, "step"}}));
        } else {
            EXPECT_TRUE(written.empty());
        }
        // This holds for the written cases too: debug messages never enter the ring, whatever the
        // detailed flag says.
        EXPECT_TRUE(ringSinceStart(category).empty());
    }
}

TEST_F(LogTest, ErrorsAreAlwaysBuiltAndKept) {
    Log log("errors");
    for (bool detailed : {false, true}) {
        Log::setDetailed(detailed);
        // The callable returns a string literal here, so a message function need not return
        // std::string.
        log.error([] { return "it broke"; });
    }
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.level, LogLevel::error);
        EXPECT_EQ(line.message, "it broke");
    }

    // Even with nowhere to write, the message is built (and the ring still keeps it).
    Log::setSink(nullptr);
    int builds = 0;
    log.error([&] {
        ++builds;
        return "unwritten";
    });
    EXPECT_EQ(builds, 1);
    auto kept = ringSinceStart("errors");
    // Two entries come from the loop above and the third is the one logged without a sink.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.back().message, "unwritten");
    EXPECT_EQ(kept.back().level, LogLevel::error);
    // The entry may carry the same clock reading as start, so equality has to pass.
    EXPECT_GE(kept.back().date, start);
}

TEST_F(LogTest, MessagesAreWrittenWholeWithoutFormatting) {
    Log::setDetailed(true);
    Log log("files");
    // Each message would be damaged by a different shortcut: percent signs by use as a format
    // string, the NUL by C string handling, the bad bytes by UTF-8 conversion, the long one by a
    // fixed buffer. The explicit length 10 counts "nul", the NUL and "inside" (3 + 1 + 6); without
    // it the string would end after "nul".
    const std::vector<std::string> messages = {
        "download 7 saved /home/me/Downloads/%s%n%d report.pdf from https://example.com/a?b=%20",
        "",
        std::string("nul\0inside", 10),
        "bad utf-8 \xff\xfe",
        std::string(100000, 'x'),
    };
    for (const auto& message : messages) {
        log([&] { return message; });
    }
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(lines[i].message, messages[i]);
    }
}

TEST_F(LogTest, CategoriesAndSubsystem) {
    Log::setDetailed(true);
    Log first("network");
    Log second("network");
    first([] { return "one"; });
    second([] { return "two"; });
    Log::lifecycle()([] { return "three"; });
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].category, "network");
    EXPECT_EQ(lines[1].category, "network");
    EXPECT_EQ(lines[2].category, "lifecycle");
    EXPECT_EQ(lines[0].subsystem, "org.example.tool");
    EXPECT_EQ(Log::lifecycle().category(), "lifecycle");

    // A category keeps the subsystem it was made with; Log::subsystem() reads the identity at each use.
    ScopedIdentity other({"Other", "org.example.other", ""});
    EXPECT_EQ(Log::subsystem(), "org.example.other");
    // This Log was made before the identity changed, so its line still carries the old subsystem,
    // while the temporary Log on the next line picks up the new one.
    first([] { return "four"; });
    Log("network")([] { return "five"; });
    lines = capture.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3].subsystem, "org.example.tool");
    EXPECT_EQ(lines[4].subsystem, "org.example.other");
}

// Eight threads share one Log and write 200 messages each, so both the sink and the ring must end
// with 1600. Detailed has to be on, or the ordinary half would be missing from the ring.
TEST_F(LogTest, LogsFromManyThreads) {
    Log::setDetailed(true);
    Log log("threads");
    constexpr int threads = 8;
    constexpr int perThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // workers run. The Log can be captured by reference because the threads are joined before
        // it goes out of scope.
        workers.emplace_back([&log, t] {
            for (int i = 0; i < perThread; ++i) {
                if (i % 2) {
                    log([&] { return std::to_string(t) + " " + std::to_string(i); });
                } else {
                    log.error([&] { return std::to_string(t) + " " + std::to_string(i); });
                }
                // Reads the ring while others append to it: at i = 0, 50, 100 and 150, so four
                // times per thread.
                if (i % 50 == 0) {
                    (void)LogRing::shared().entriesSince(System::Date{});
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(capture.lines().size(), std::size_t{threads * perThread});
    EXPECT_EQ(ringSinceStart("threads").size(), std::size_t{threads * perThread});
}

LogEntry entryAt(System::Date date, std::string message) {
    return {date, LogLevel::standard, "test", std::move(message)};
}

// Age is measured back from the newest entry, not from the clock, so fixed dates work. With the
// newest at t0 + 10min the limit is t0 and "old" just stays; one millisecond later the limit
// passes t0 and "old" is dropped.
TEST(LogRingTest, KeepsTheRetentionCountedFromTheNewestEntry) {
    LogRing ring(10min, 1000);
    System::Date t0{std::chrono::milliseconds(1'700'000'000'000)};
    ring.append(entryAt(t0, "old"));
    ring.append(entryAt(t0 + 5min, "middle"));
    ring.append(entryAt(t0 + 10min, "edge"));
    EXPECT_EQ(ring.entriesSince(System::Date{}).size(), 3u) << "exactly ten minutes back is kept";
    ring.append(entryAt(t0 + 10min + 1ms, "new"));
    auto all = ring.entriesSince(System::Date{});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.front().message, "middle");
    EXPECT_EQ(all.back().message, "new");

    // The given date itself is included, so "edge", dated exactly t0 + 10min, is returned along
    // with "new".
    auto since = ring.entriesSince(t0 + 10min);
    ASSERT_EQ(since.size(), 2u);
    EXPECT_EQ(since[0].message, "edge");
    EXPECT_TRUE(ring.entriesSince(t0 + 11min).empty());
}

// All ten entries have the same date, so age can't remove any of them. Capacity 3 drops the oldest
// first: 0 to 6 go, and 7, 8 and 9 stay.
TEST(LogRingTest, CapacityBoundsAFlood) {
    LogRing ring(10min, 3);
    System::Date t0{std::chrono::milliseconds(1'700'000'000'000)};
    for (int i = 0; i < 10; ++i) {
        ring.append(entryAt(t0, std::to_string(i)));
    }
    auto all = ring.entriesSince(System::Date{});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.front().message, "7");
}

TEST(LogRingTest, SharedRingKeepsAtLeastTenMinutes) {
    EXPECT_GE(LogRing::defaultRetention, std::chrono::milliseconds(10min));
}

TEST(JournalSinkTest, DebugCategoriesComeFromTheirList) {
    struct Case {
        const char* list;
        std::vector<std::pair<const char*, bool>> answers;
    };
    // The list is split at commas and spaces around a name are ignored. "all", "*" and "1" enable
    // every category asked about here. Empty pieces enable nothing, not even the empty category,
    // and names are compared with their case.
    const std::vector<Case> cases = {
        {"", {{"downloads", false}, {"", false}}},
        {"all", {{"downloads", true}, {"anything", true}}},
        {"*", {{"downloads", true}}},
        {"1", {{"downloads", true}}},
        {"downloads, network", {{"downloads", true}, {"network", true}, {"files", false}}},
        {",,files,", {{"files", true}, {"", false}}},
        {"Downloads", {{"downloads", false}}},
    };
    for (const auto& c : cases) {
        MarblethCore::JournalSink sink(c.list);
        for (const auto& [category, enabled] : c.answers) {
            EXPECT_EQ(sink.debugEnabled("org.example.tool", category), enabled) << c.list << " / " << category;
        }
    }
}

// There is nothing to compare here: the test passes when no write throws or crashes, whether or
// not a journal is running.
TEST(JournalSinkTest, WritingNeverFailsWithOrWithoutAJournal) {
    MarblethCore::JournalSink sink("");
    for (auto level : {LogLevel::debug, LogLevel::standard, LogLevel::error}) {
        sink.write("org.example.tool.test", "test", level, "a test entry");
    }
    // The length 14 carries the text past its NUL: "line", the line break, "break", the NUL and
    // "nul" (4 + 1 + 5 + 1 + 3).
    sink.write("org.example.tool.test", "test", LogLevel::standard, std::string("line\nbreak\0nul", 14));
    sink.write("", "", LogLevel::error, "");
}

} // namespace
