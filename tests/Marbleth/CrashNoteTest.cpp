/*
 * Drives the crash and hang notes through simulated runs of an application, with two clocks moved
 * by hand. `clock` is the wall time a Run's tracker reads, and `timeline` is the time delayed work
 * waits for; moving one doesn't move the other. A typical test leaves an unclean run behind, opens
 * the next Run on the same defaults file, builds notes over it, asks for a note, and advances the
 * timeline before it looks at `presented` and `lookups`. The Run must outlive the pending work,
 * because the notes' sources refer to it. The last test uses the standard queues and a Qt event
 * loop instead.
 */
#include "Marbleth/CrashNote.h"

#include "support/FileText.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace CrashNote = Marbleth::CrashNote;
using CrashNote::Model;
using MarblethCore::AppIdentity;
using MarblethCore::LastRun::Hang;
using MarblethCore::LastRun::Tracker;
using namespace std::chrono_literals;

// The first two values have to agree with the app_name and bundleID that writeReport() puts into
// its header.
const AppIdentity app{"Rillvane", "quay.talvo.rillvane", "talvo/rillvane"};
// 2026-12-19T15:07:12Z.
const System::Date launch = System::Date(1797692832000ms);

using TestSupport::lines;

// Time that passes only when the test says: delayed work waits for its moment, posted work for the next drain, and
// background work runs at once on the calling thread.
class Timeline {
public:
    // The returned functions hold a pointer to this timeline, so it must outlive everything that
    // was given the queues. Delays are stored as absolute times, and the multimap keeps work due
    // at the same moment in the order it was added.
    CrashNote::Queues queues() {
        return CrashNote::Queues{
            [this](CrashNote::Work work) { main_.push_back(std::move(work)); },
            [this](double seconds, CrashNote::Work work) { timers_.emplace(now_ + seconds, std::move(work)); },
            [this](CrashNote::Work work) {
                ++backgroundRuns;
                work();
            },
        };
    }

    // Runs everything due up to `time`, in order, with posted work drained after each item.
    void advanceTo(double time) {
        // Work already posted runs first, at the current time, so that a delay it asks for counts
        // from now and can still fall due in the loop below.
        drain();
        while (!timers_.empty() && timers_.begin()->first <= time) {
            auto next = timers_.begin();
            // The time moves to the due moment before the work runs, so a further delay counts
            // from there. Work at 4 that asks for 6 more seconds lands at 10 and still runs within
            // the same advanceTo(12).
            now_ = next->first;
            CrashNote::Work work = std::move(next->second);
            // The entry leaves the map before its work runs, because the work may add timers and
            // the loop then has to look at the new earliest one.
            timers_.erase(next);
            work();
            drain();
        }
        // `time` is an absolute position, not a step, so successive calls in a test should pass
        // growing values.
        now_ = time;
    }

    void drain() {
        while (!main_.empty()) {
            CrashNote::Work work = std::move(main_.front());
            // Removed before it runs, so work that it posts goes to the back of the queue and is
            // picked up by this same loop.
            main_.pop_front();
            work();
        }
    }

    double now() const { return now_; }
    std::size_t pendingTimers() const { return timers_.size(); }
    std::size_t pendingMain() const { return main_.size(); }
    int backgroundRuns = 0;

private:
    // Seconds since the timeline was made, unrelated to the fixture's `clock`.
    double now_ = 0;
    std::multimap<double, CrashNote::Work> timers_;
    std::deque<CrashNote::Work> main_;
};

class CrashNoteTest : public testing::Test {
protected:
    // Declared first because the two paths below are built from it while the fixture is being
    // constructed.
    TestSupport::TempHome home;
    fs::path defaultsFile = home.config() / "Rillvane" / "defaults.json";
    fs::path reports = home.state() / "Rillvane" / "DiagnosticReports";
    // Each Run reads this through a pointer, so changing it also changes the time that existing
    // runs see.
    System::Date clock = launch;
    Timeline timeline;
    std::vector<double> lookups; // when crash reports were looked for
    std::vector<Model> presented;

    // One run of the application, as a new process would see the defaults.
    struct Run {
        // Must stay ahead of `tracker`, which is constructed over it and has to be destroyed
        // before it.
        System::Defaults defaults;
        Tracker tracker;
        Run(const fs::path& file, System::Date* clock, const std::string& version)
            : defaults(file), tracker(
                                  defaults, [clock] { return *clock; }, version) {
            // The run counts as started from here. If tracker.end() isn't called on it, the next
            // Run on the same file finds that it ended badly.
            tracker.begin();
        }
    };

    // Summaries give the time of day in the local zone, and the expected texts such as 3:07:12 PM
    // are in UTC.
    void SetUp() override { home.setVariable("TZ", "UTC"); }

    std::unique_ptr<Run> run(const std::string& version) {
        return std::make_unique<Run>(defaultsFile, &clock, version);
    }

    // Notes over the given run's record, the temporary report folder and the fake timeline.
    std::unique_ptr<CrashNote::Notes> notes(Run& current) {
        // The first three sources refer to `current` and don't copy it, so the caller must keep
        // that Run alive until the timeline has run the notes' work.
        CrashNote::Sources sources{
            [&current] { return current.tracker.endedBadly(); },
            [&current] { return current.tracker.previous(); },
            [&current] { return current.tracker.recentHangs(); },
            [this](System::Date since) {
                // Noted in timeline seconds, and before the search itself, so attempts that find
                // nothing are recorded too.
                lookups.push_back(timeline.now());
                return MarblethCore::CrashReport::latest(since, app, reports, home.home().string());
            },
            [this](std::function<void(std::string)> completion) {
                // The diagnostics come back through the main queue, so a report is complete only
                // after the next drain.
                timeline.queues().main([completion] { completion("# Diagnostics\n\nline"); });
            },
            [] { return app.name; },
            [] { return std::string("0.3.0"); },
        };
        auto made = std::make_unique<CrashNote::Notes>(std::move(sources), timeline.queues());
        // The presenter captures the fixture and not the notes, so it still works for work that
        // runs after the notes are destroyed.
        made->configure({}, [this](const Model& model) { presented.push_back(model); });
        return made;
    }

    // A crash report of the application, last modified at `modified`; returns its summary.
    std::string writeReport(System::Date modified, const std::string& name = "Rillvane-2026-12-19-150712.ips") {
        // The file consists of two JSON documents, this header on the first line and the body on
        // the second.
        nlohmann::json header = {
            {"app_name", "Rillvane"}, {"bundleID", "quay.talvo.rillvane"},           {"app_version", "0.2.0"},
            {"build_version", "1"},   {"timestamp", "2026-12-19 15:07:40.00 +0000"}, {"os_version", "Debian 12"}};
        nlohmann::json body = {{"exception", {{"type", "EXC_BAD_ACCESS"}, {"signal", "SIGSEGV"}}},
                               {"faultingThread", 0},
                               {"threads", {{{"frames", {{{"imageIndex", 0}, {"symbol", "main"}}}}}}},
                               {"usedImages", {{{"name", "rillvane"}}}}};
        fs::create_directories(reports);
        fs::path file = reports / name;
        // The temporary stream is closed at the end of this statement. The modification time has
        // to be set after that, since a later write would replace it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << header.dump() << "\n" << body.dump() << "\n";
        auto milliseconds = modified.time_since_epoch().count();
        timespec times[2];
        // Splits the milliseconds into whole seconds and nanoseconds. For launch - 999ms,
        // 1797692831001 becomes 1797692831 s and 1,000,000 ns. A date before 1970 with a fraction
        // of a second would give negative nanoseconds, which utimensat() refuses.
        times[0].tv_sec = times[1].tv_sec = milliseconds / 1000;
        times[0].tv_nsec = times[1].tv_nsec = milliseconds % 1000 * 1'000'000;
        EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        // value() throws if the file just written can't be summarised, so a broken fixture shows
        // up here and not as a missing note later.
        return MarblethCore::CrashReport::summary(file, app, home.home().string()).value();
    }

    // A run of version 0.2.0 that began at `launch` and never ended; the clock then moves on a minute.
    void crashedRun(std::optional<Hang> openHang = std::nullopt) {
        // This Run is destroyed at the end of the function without a call to tracker.end(), which
        // is what makes it unclean for the next one.
        auto crashed = run("0.2.0");
        if (openHang) {
            // With no matching hangEnded(), the hang is still open when the run stops, so the next
            // run takes it as killed during a hang.
            crashed->tracker.hangBegan(openHang->since, openHang->stack);
        }
        clock = launch + 60s;
    }
};

TEST_F(CrashNoteTest, CleanOrFirstRunShowsNothingAndReadsNoReport) {
    for (bool first : {true, false}) {
        SCOPED_TRACE(first ? "first run" : "clean run");
        // Both passes share the fixture, so the record of the first has to go before the second
        // begins.
        fs::remove(defaultsFile);
        if (!first) {
            run("0.2.0")->tracker.end();
        }
        // A report recent enough to be found lies ready, so the empty `lookups` shows that no
        // search was made, and not just that a search failed.
        writeReport(launch + 5s);
        auto now = run("0.3.0");
        auto subject = notes(*now);
        subject->showIfNeeded();
        timeline.advanceTo(100);
        EXPECT_TRUE(presented.empty());
        EXPECT_TRUE(lookups.empty());
        EXPECT_EQ(timeline.pendingTimers(), 0u);
    }
}

TEST_F(CrashNoteTest, RunKilledDuringAHangGetsAHangNoteAfterFourSeconds) {
    crashedRun(Hang{launch + 20s, std::nullopt, {"main", "start"}});
    writeReport(launch + 30s); // a hang note is shown even when a crash report exists
    auto now = run("0.3.0");
    auto subject = notes(*now);
    subject->showIfNeeded();
    // 3.9 and 4.0 bracket the delay: nothing may appear before four seconds, and the note must be
    // there at exactly four.
    timeline.advanceTo(3.9);
    EXPECT_TRUE(presented.empty());
    timeline.advanceTo(4.0);
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0].kind, Model::Kind::hang);
    // The note names the version that hung, taken from the previous run's record, and not the
    // 0.3.0 that is running now.
    EXPECT_EQ(presented[0].version, "0.2.0");
    EXPECT_EQ(lines(presented[0].summary),
              (std::vector<std::string>{"Rillvane 0.2.0 stopped responding at Dec 19, 2026 at 3:07:32 PM, until it "
                                        "was quit.",
                                        "", "Main thread:", "0   main", "1   start"}));
    timeline.advanceTo(100);
    EXPECT_EQ(presented.size(), 1u);
    EXPECT_TRUE(lookups.empty());
}

TEST_F(CrashNoteTest, CrashSearchTriesAtFourTenTwentyAndThirtyFiveSeconds) {
    crashedRun();
    auto now = run("0.3.0");
    auto subject = notes(*now);
    subject->showIfNeeded();
    // Far beyond the last attempt, so a fifth search would show up in the list.
    timeline.advanceTo(1000);
    EXPECT_EQ(lookups, (std::vector<double>{4, 10, 20, 35}));
    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(timeline.backgroundRuns, 4);
}

TEST_F(CrashNoteTest, CrashNoteShownAtTheFirstAttemptThatFindsTheReport) {
    crashedRun();
    auto now = run("0.3.0");
    auto subject = notes(*now);
    subject->showIfNeeded();
    timeline.advanceTo(12);
    // The report appears between the attempts at 10 and 20. Its date fits that: the clock stands
    // at launch + 60 s, and 12 s of timeline have passed since. The attempt at 20 finds it, and
    // the one at 35 is then not made.
    std::string summary = writeReport(launch + 72s);
    timeline.advanceTo(19.9);
    EXPECT_TRUE(presented.empty());
    timeline.advanceTo(1000);
    EXPECT_EQ(lookups, (std::vector<double>{4, 10, 20}));
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0], (Model{Model::Kind::crash, "0.2.0", summary}));
}

TEST_F(CrashNoteTest, ReportOlderThanThePreviousRunIsNotTaken) {
    crashedRun();
    // One millisecond outside the accepted range, which reaches back one second before the
    // previous run began; the -999ms further down is just inside it.
    writeReport(launch - 1001ms, "Rillvane-old.ips");
    auto now = run("0.3.0");
    auto subject = notes(*now);
    subject->showIfNeeded();
    timeline.advanceTo(1000);
    EXPECT_EQ(lookups.size(), 4u);
    EXPECT_TRUE(presented.empty());

    // Within the second before the run began it still counts.
    std::string summary = writeReport(launch - 999ms, "Rillvane-edge.ips");
    // The first notes have used up their four attempts, so a fresh object over the same run starts
    // a new search from 1000 on.
    auto again = notes(*now);
    again->showIfNeeded();
    timeline.advanceTo(2000);
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0].summary, summary);
}

TEST_F(CrashNoteTest, ANoteIsShownOncePerUncleanRun) {
    crashedRun();
    writeReport(launch + 10s);
    {
        auto second = run("0.3.0");
        auto subject = notes(*second);
        subject->showIfNeeded();
        timeline.advanceTo(100);
        EXPECT_EQ(presented.size(), 1u);
        // The second run ends properly, so the third has no unclean run before it, although the
        // old report is still in the folder.
        second->tracker.end();
    }
    auto third = run("0.3.0");
    auto subject = notes(*third);
    subject->showIfNeeded();
    timeline.advanceTo(200);
    EXPECT_EQ(presented.size(), 1u);
}

// The start of the hang is compared with the modification date of the report. The crash wins a
// tie, so the hang has to be strictly newer to be shown.
TEST_F(CrashNoteTest, ShowLatestChoosesBetweenTheNewestHangAndCrash) {
    struct Case {
        const char* name;
        std::optional<System::Date> report; // modification date of the one report
        std::optional<System::Date> hang;   // start of the one finished hang
        Model::Kind kind;
    };
    const System::Date old = System::Date(978307200000ms + 1000ms); // early 2001: any age counts
    const std::vector<Case> cases = {
        {"hang newer than the crash", launch, launch + 1s, Model::Kind::hang},
        {"crash at the hang's start", launch, launch, Model::Kind::crash},
        {"crash newer than the hang", launch + 1s, launch, Model::Kind::crash},
        {"only a hang", std::nullopt, launch, Model::Kind::hang},
        {"only a report, however old", old, std::nullopt, Model::Kind::crash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so reports, recorded hangs and presented notes are cleared
        // before each.
        fs::remove_all(reports);
        fs::remove(defaultsFile);
        presented.clear();
        std::string summary;
        if (c.report) {
            summary = writeReport(*c.report);
        }
        auto now = run("0.3.0");
        if (c.hang) {
            now->tracker.hangBegan(*c.hang, {"wait"});
            now->tracker.hangEnded(2.5);
        }
        auto subject = notes(*now);
        std::optional<bool> told;
        subject->showLatest([&](bool shown) { told = shown; });
        // Draining is enough here: showLatest() delivers its answer without any delay, unlike
        // showIfNeeded().
        timeline.drain();
        // An optional that was never set doesn't equal true, so this also proves that the callback
        // was called.
        EXPECT_EQ(told, true);
        ASSERT_EQ(presented.size(), 1u);
        EXPECT_EQ(presented[0].kind, c.kind);
        // No earlier run is on record here, so the note carries the running version, even for a
        // crash whose report says 0.2.0.
        EXPECT_EQ(presented[0].version, "0.3.0");
        if (c.kind == Model::Kind::crash) {
            EXPECT_EQ(presented[0].summary, summary);
        } else {
            EXPECT_EQ(lines(presented[0].summary)[0],
                      "Rillvane 0.3.0 stopped responding at " +
                          std::string(c.hang == launch ? "Dec 19, 2026 at 3:07:12 PM" : "Dec 19, 2026 at 3:07:13 PM") +
                          ", for 2.5 s.");
        }
    }
}

TEST_F(CrashNoteTest, ShowLatestWithNothingRecordedPresentsNothingAndSaysSo) {
    auto now = run("0.3.0");
    auto subject = notes(*now);
    std::optional<bool> told;
    subject->showLatest([&](bool shown) { told = shown; });
    // Tests that the optional is still empty, not that it holds false; the comparison after the
    // drain tells those two apart.
    EXPECT_FALSE(told); // it returns before looking
    timeline.drain();
    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(told, false);
}

TEST_F(CrashNoteTest, DefaultWordingAndPresentAction) {
    auto now = run("0.3.0");
    CrashNote::Notes subject(CrashNote::Sources{[] { return false; },
                                                [] { return std::nullopt; },
                                                [] { return std::vector<Hang>{}; },
                                                [](System::Date) { return std::nullopt; },
                                                {},
                                                [] { return std::string("Rillvane"); },
                                                [] { return std::string("0.3.0"); }},
                             timeline.queues());
    EXPECT_EQ(subject.wording(), (CrashNote::Wording{"", "nothing personal", "its state"}));
    subject.showLatest();
    EXPECT_NO_THROW(timeline.drain()); // presented to the default action, which does nothing

    CrashNote::Wording wording{"your downloads carry on", "no links or file names", "your downloads by number"};
    // Replaces all three phrases at once. Nothing is presented after this, so the empty action
    // given here isn't called.
    subject.configure(wording, {});
    EXPECT_EQ(subject.wording(), wording);
}

TEST_F(CrashNoteTest, ReportPutsWhatHappenedBeforeTheDiagnostics) {
    auto now = run("0.3.0");
    auto subject = notes(*now);
    std::optional<std::string> text;
    subject->report(Model{Model::Kind::hang, "0.2.0", "first\nsecond"}, [&](std::string report) { text = report; });
    EXPECT_EQ(text, std::nullopt); // it arrives on the main queue
    timeline.drain();
    ASSERT_TRUE(text);
    EXPECT_EQ(lines(*text), (std::vector<std::string>{"## What happened", "", "```", "first", "second", "```", "",
                                                      "# Diagnostics", "", "line"}));
    // Comparing the whole string also fixes its end: no newline follows the diagnostics.
    EXPECT_EQ(*text, "## What happened\n\n```\nfirst\nsecond\n```\n\n# Diagnostics\n\nline");
}

TEST_F(CrashNoteTest, HangSummaryLayout) {
    // 1.25 is exact in binary, and a tie rounds to the even digit, so the first line says 1.2 and
    // not 1.3.
    Hang hang{launch, 1.25, {}};
    for (int i = 0; i < 12; ++i) {
        hang.stack.push_back("frame " + std::to_string(i));
    }
    std::vector<std::string> summary = lines(CrashNote::hangSummary(hang, "0.3.0", "Rillvane"));
    // Three lines come before the stack, namely the sentence, a blank line and the heading, and
    // twelve frames follow. Each index is padded to three characters plus a space, which keeps the
    // names aligned for 0 and 10 alike.
    ASSERT_EQ(summary.size(), 15u);
    EXPECT_EQ(summary[0], "Rillvane 0.3.0 stopped responding at Dec 19, 2026 at 3:07:12 PM, for 1.2 s.");
    EXPECT_EQ(summary[1], "");
    EXPECT_EQ(summary[2], "Main thread:");
    EXPECT_EQ(summary[3], "0   frame 0");
    EXPECT_EQ(summary[12], "9   frame 9");
    EXPECT_EQ(summary[13], "10  frame 10");
    EXPECT_EQ(summary[14], "11  frame 11");

    hang.stack.clear();
    std::string empty = CrashNote::hangSummary(hang, "0.3.0", "Rillvane");
    EXPECT_EQ(lines(empty).size(), 3u);
    EXPECT_TRUE(empty.ends_with("\n\nMain thread:"));

    // Every frame is listed; an index past three digits is cut to three.
    hang.stack.assign(1001, "f");
    std::vector<std::string> many = lines(CrashNote::hangSummary(hang, "0.3.0", "Rillvane"));
    ASSERT_EQ(many.size(), 1004u);
    EXPECT_EQ(many[3 + 999], "999 f");
    EXPECT_EQ(many[3 + 1000], "100 f");
}

TEST_F(CrashNoteTest, HangSummaryDurationsAndDates) {
    struct Case {
        std::optional<double> seconds;
        System::Date since;
        // Null where only the beginning and the end of the sentence are checked, because the
        // duration or the date is too extreme to spell out.
        const char* firstLine;
    };
    // The rows cover rounding to one decimal (0.04 gives 0.0, 12.96 gives 13.0), both sides of the
    // change from AM to PM, midnight and noon as 12, a date before 1970, and dates at the far
    // ends. The lowest date lies about 31,700 years before 1970.
    const std::vector<Case> cases = {
        {std::nullopt, launch, "X 1 stopped responding at Dec 19, 2026 at 3:07:12 PM, until it was quit."},
        {0.04, launch, "X 1 stopped responding at Dec 19, 2026 at 3:07:12 PM, for 0.0 s."},
        {2.25, launch, "X 1 stopped responding at Dec 19, 2026 at 3:07:12 PM, for 2.2 s."},
        {12.96, launch, "X 1 stopped responding at Dec 19, 2026 at 3:07:12 PM, for 13.0 s."},
        {1234.56, launch, "X 1 stopped responding at Dec 19, 2026 at 3:07:12 PM, for 1234.6 s."},
        {1e300, launch, nullptr}, // very long, but written
        {3.0, System::Date(1797638400000ms), "X 1 stopped responding at Dec 19, 2026 at 12:00:00 AM, for 3.0 s."},
        {3.0, System::Date(1797681599000ms), "X 1 stopped responding at Dec 19, 2026 at 11:59:59 AM, for 3.0 s."},
        {3.0, System::Date(1797681600000ms), "X 1 stopped responding at Dec 19, 2026 at 12:00:00 PM, for 3.0 s."},
        {3.0, System::Date(-86400000ms), "X 1 stopped responding at Dec 31, 1969 at 12:00:00 AM, for 3.0 s."},
        {3.0, System::Date::max(), nullptr},
        {3.0, System::Date(-1'000'000'000'000'000ms), nullptr},
    };
    for (const Case& c : cases) {
        std::string summary = CrashNote::hangSummary(Hang{c.since, c.seconds, {}}, "1", "X");
        std::string first = lines(summary).at(0);
        if (c.firstLine) {
            EXPECT_EQ(first, c.firstLine);
        } else {
            EXPECT_TRUE(first.starts_with("X 1 stopped responding at ")) << first;
            EXPECT_TRUE(first.ends_with(" s.")) << first;
        }
    }
}

TEST_F(CrashNoteTest, LaterWorkOutlivesTheNotes) {
    crashedRun(Hang{launch, std::nullopt, {}});
    auto now = run("0.3.0");
    // The temporary object dies at the end of this statement, before its four-second delay has
    // passed, so the scheduled work must itself keep what it needs. `now` stays alive because the
    // sources still refer to it.
    notes(*now)->showIfNeeded(); // the notes are gone at once
    timeline.advanceTo(10);
    EXPECT_EQ(presented.size(), 1u);
}

TEST(CrashNoteQueuesTest, StandardQueuesRunOnTheQtEventLoopAndThePool) {
    int argc = 1;
    char name[] = "CrashNoteTest";
    char* argv[] = {name, nullptr};
    // Qt keeps references to argc and argv, so both are locals that outlive the application
    // object.
    QCoreApplication application(argc, argv);
    CrashNote::Queues queues = CrashNote::Queues::standard();
    const std::thread::id mainThread = std::this_thread::get_id();

    // Atomic because it is written on a pool thread and read on the main one.
    std::atomic<bool> backgroundOffMain = false;
    bool postedOnMain = false;
    bool delayedOnMain = false;
    QEventLoop loop;
    // Each queue is entered from the one before: the pool posts to the main thread, which starts
    // the delay, which ends the loop. The pool may finish before exec() starts; the posted work
    // then waits for the event loop.
    queues.background([&] {
        backgroundOffMain = std::this_thread::get_id() != mainThread;
        queues.main([&] {
            postedOnMain = std::this_thread::get_id() == mainThread;
            queues.after(0.01, [&] {
                delayedOnMain = std::this_thread::get_id() == mainThread;
                loop.quit();
            });
        });
    });
    // Ends the loop after ten seconds if a link of the chain is missing, so the test fails instead
    // of hanging. With the loop as context object, the timer is dropped once the loop is
    // destroyed.
    QTimer::singleShot(10000, &loop, [&] { loop.quit(); });
    loop.exec();
    EXPECT_TRUE(backgroundOffMain);
    EXPECT_TRUE(postedOnMain);
    EXPECT_TRUE(delayedOnMain);
}

} // namespace
