// Speed measurement and adaptive connections: the tick's figures and the connection trials, one download at a time.
// Bodies do not flow by themselves here: every 0.125 s, after the tick of that moment has read the positions, each
// running transfer writes an amount the test chooses, so every measuring window sees whole steps and exact rates.

#include "EngineFixture.h"

#include <map>

namespace EngineTesting {
namespace {

using RillvaneCore::Piece;
using RillvaneEngine::TransferRequest;

// Gives the tests a simulated clock with hand-fed transfers. With n transfers writing b bytes per
// step the rate is n * b * 8 B/s, so 2 connections at the default 4096 give 65,536 B/s. A test
// sets `amount` to make speed depend on the download or on its number of connections, then moves
// time with drive() or driveUntil().
class Adaptive : public EngineTest {
protected:
    // Bytes per step for each running transfer, by its download and that download's target now.
    std::function<std::int64_t(std::int64_t id, int target)> amount = [](std::int64_t, int) { return 4096; };

    // Turns off the transport's own flow; bytes from it would add to those pumped by drive() and
    // spoil the exact rates.
    void SetUp() override { transport->flow().bytesPerStep = 0; }

    // A file in 8 pieces large enough that none ends while the trials run.
    std::int64_t addLarge(int n, std::int64_t size = 16 * MiB) {
        const std::int64_t id = addServed(link(n), resource(size, static_cast<std::uint64_t>(n)));
        ids_[link(n)] = id;
        return id;
    }

    void drive(double seconds) {
        // Steps of 0.125 add up without rounding error, so 2.875 s is exactly 23 steps; the small
        // margin only absorbs error in `seconds` itself.
        for (double passed = 0; passed < seconds - 1e-9; passed += 0.125) {
            scheduler->advance(0.125);
            for (const auto& transfer : transport->running()) {
                auto owner = ids_.find(transfer->request().url);
                const Download* download = owner == ids_.end() ? nullptr : manager->download(owner->second);
                if (download) {
                    // The target is read afresh for every transfer and step, so a new trial
                    // changes the pace at once.
                    transfer->pump(amount(download->id(), download->job().trial().target));
                }
            }
            check();
        }
    }

    // The limit is in simulated seconds, so the default allows 480 steps. The condition is tested
    // before each step, so nothing moves if it already holds, and once more at the end, so success
    // on the last step still counts.
    bool driveUntil(const std::function<bool()>& done, double limit = 60) {
        for (double passed = 0; passed < limit && !done(); passed += 0.125) {
            drive(0.125);
        }
        return done();
    }

    // Tests compare this list whole, so any additional message under "transfers" fails them too.
    std::vector<std::string> trialLines() const { return log.messages("transfers"); }

    std::map<System::Url, std::int64_t> ids_; // which download each link belongs to
};

// ---- Trials ----

struct TrialCase {
    std::string name;
    // Needs an entry for each target the download is meant to reach: at() throws for others, so an
    // unexpected step to 8 in a case that lists only 2 and 4 fails the test.
    std::map<int, std::int64_t> perTransfer; // bytes per step for each target
    std::vector<std::string> lines;
    int target;
};

void PrintTo(const TrialCase& c, std::ostream* out) {
    *out << c.name;
}

// Adaptive already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Trials : public Adaptive, public testing::WithParamInterface<TrialCase> {};

TEST_P(Trials, KeepMoreConnectionsOnlyWhileTheyAreFaster) {
    const TrialCase& c = GetParam();
    amount = [&](std::int64_t, int target) { return c.perTransfer.at(target); };
    startManager();
    const std::int64_t id = addLarge(1, 64 * MiB);
    // Growth ends either because a trial failed or because the target reached 8, the highest in
    // these cases.
    ASSERT_TRUE(driveUntil([&] { return !live(id).growing; }, 30));
    EXPECT_EQ(trialLines(), c.lines);
    EXPECT_EQ(live(id).target, c.target);
    EXPECT_EQ(get(id).connections(), c.target) << "the surplus closes at once";
    // Longer than the 3 s measuring window, so a further trial would have had time to change the
    // target or add a line.
    drive(4);
    EXPECT_EQ(live(id).target, c.target) << "growth has ended";
    EXPECT_EQ(trialLines(), c.lines);
}

// A trial is kept if its rate is at least about 15 % above the one before. Against 8,000 B/s the
// line is at 9,200: 4 transfers at 288 bytes give 4 * 288 * 8 = 9,216 and stay, while 287 bytes
// give 9,184 and go back. The log rounds both to 9 kB/s, so the two cases differ in the verdict,
// not in the figure.
INSTANTIATE_TEST_SUITE_P(
    Cases, Trials,
    testing::ValuesIn(std::vector<TrialCase>{
        // 2 connections at 1,000,000 B/s, 4 at 1,200,000, 8 at 1,536,000.
        {"GrowsWhileFaster",
         {{2, 62'500}, {4, 37'500}, {8, 24'000}},
         {"download 1: 2 connections at 1 MB/s; trying 4", "download 1: 4 connections at 1.2 MB/s; trying 8"},
         8},
        // The same at 1,100,000 B/s: less than 15 % more.
        {"GoesBackWhenNotFasterEnough",
         {{2, 62'500}, {4, 34'375}},
         {"download 1: 2 connections at 1 MB/s; trying 4",
          "download 1: 4 connections weren't faster (1.1 MB/s against 1 MB/s with 2); back to 2"},
         2},
        // 2 connections at 8,000 B/s, 4 at 9,216: just over 15 % more.
        {"JustOverFifteenPercentIsEnough",
         {{2, 500}, {4, 288}, {8, 320}},
         {"download 1: 2 connections at 8 kB/s; trying 4", "download 1: 4 connections at 9 kB/s; trying 8"},
         8},
        // 4 at 9,184 B/s: just under.
        {"JustUnderFifteenPercentGoesBack",
         {{2, 500}, {4, 287}},
         {"download 1: 2 connections at 8 kB/s; trying 4",
          "download 1: 4 connections weren't faster (9 kB/s against 8 kB/s with 2); back to 2"},
         2},
    }),
    [](const auto& info) { return info.param.name; });

struct SharingCase {
    std::string name;
    bool prioritized;
    // With 125 the trying download goes from 8,000 to 10,400 B/s and the other from 4,000 to
    // 3,360, the same proportions as at full scale. This shows that the loss is judged as a share
    // and not as an absolute amount.
    std::int64_t scale; // the figures below divided by this
    std::vector<std::string> lines;
    int target;
};

void PrintTo(const SharingCase& c, std::ostream* out) {
    *out << c.name;
}

class Sharing : public Adaptive, public testing::WithParamInterface<SharingCase> {};

// The other download moves 500,000 B/s before the trial and 420,000 during it, while the trying one gains 30 %.
TEST_P(Sharing, ATrialMustNotTakeTheOthersSpeedUnlessItIsPrioritized) {
    const SharingCase& c = GetParam();
    startManager();
    const std::int64_t trying = addLarge(1, 64 * MiB);
    const std::int64_t other = addLarge(2, 64 * MiB);
    amount = [&](std::int64_t id, int target) -> std::int64_t {
        // The other download's own target stays at 2, so its slowdown has to be tied to the target
        // of the trying one.
        const bool trial = live(trying).target > 2;
        if (id == other) {
            return (trial ? 26'250 : 31'250) / c.scale;
        }
        return (target == 2 ? 62'500 : 40'625) / c.scale;
    };
    if (c.prioritized) {
        // Set before any time passes, so the first trial is already judged with the priority in
        // place.
        manager->prioritize(trying, true);
    }
    // The first line announces the trial and the second gives its verdict, so the figures are
    // checked as soon as it is judged.
    ASSERT_TRUE(driveUntil([&] { return trialLines().size() >= 2; }, 30));
    EXPECT_EQ(trialLines(), c.lines);
    EXPECT_EQ(live(trying).target, c.target);
    EXPECT_EQ(live(other).target, 2);
}

// The trying download gains 30 % in each case, well over what it needs, so only the other one's
// loss of 16 % can turn the verdict. Priority alone makes the difference between the second and
// third cases, which use the same rates.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sharing,
    testing::ValuesIn(std::vector<SharingCase>{
        {"TookSpeed",
         false,
         1,
         {"download 1: 2 connections at 1 MB/s; trying 4",
          "download 1: 4 connections took speed from the other downloads (1.3 MB/s against 1 MB/s with 2, the "
          "others 420 kB/s against 500 kB/s); back to 2"},
         2},
        {"PrioritizedMayTakeIt",
         true,
         125,
         {"download 1: 2 connections at 8 kB/s; trying 4", "download 1: 4 connections at 10 kB/s; trying 8"},
         8},
        {"TookSpeedAtAnyScale",
         false,
         125,
         {"download 1: 2 connections at 8 kB/s; trying 4",
          "download 1: 4 connections took speed from the other downloads (10 kB/s against 8 kB/s with 2, the "
          "others 3 kB/s against 4 kB/s); back to 2"},
         2},
    }),
    [](const auto& info) { return info.param.name; });

TEST_F(Adaptive, AWindowShorterThanTheMeasuringTimeIsNeverJudged) {
    startManager();
    const std::int64_t id = addLarge(1);
    ASSERT_TRUE(driveUntil([&] { return live(id).window.has_value(); }));
    const double opened = live(id).window->time;
    // 23 steps, one short of the 3 s at which the window is judged.
    drive(2.875);
    EXPECT_EQ(live(id).window->time, opened);
    EXPECT_EQ(live(id).target, 2);
    drive(0.5);
    EXPECT_EQ(live(id).target, 4) << "judged at 3 s";
    EXPECT_EQ(live(id).previousTarget, 2);
    // Two transfers of 4096 bytes, 8 times a second: 65,536 B/s.
    EXPECT_EQ(live(id).lastRate, 2 * 4096 * 8.0);

    // Changed while the manager runs, to show that the length is not fixed at the start: the next
    // window has to last 5 s.
    retune([](Tunables& tunables) { tunables.adaptWindow = 5.0; });
    ASSERT_TRUE(driveUntil([&] { return live(id).window.has_value(); }));
    const double next = live(id).window->time;
    drive(4.875);
    EXPECT_EQ(live(id).target, 4);
    ASSERT_TRUE(driveUntil([&] { return live(id).target == 8; }, 1));
    // Exact equality works because all times here are multiples of 0.125, which doubles hold
    // without rounding.
    EXPECT_EQ(scheduler->now() - next, 5.0);
}

TEST_F(Adaptive, AWindowRestartsWhileATargetedConnectionIsNotAccepted) {
    bool holding = false;
    transport->handler = [&](const TransferRequest&) -> std::optional<Answer> {
        // Installed before startManager(), so the manager may not exist yet. The flag limits the
        // hold to a single request, the first one made once the target is 4.
        if (manager && manager->download(1) && live(1).target == 4 && !holding) {
            holding = true;
            return Answer{.hold = true};
        }
        return std::nullopt;
    };
    startManager();
    const std::int64_t id = addLarge(1);
    ASSERT_TRUE(driveUntil([&] { return live(id).target == 4; }));
    ASSERT_TRUE(holding);
    // Longer than a whole window, so a trial that ignored the held connection would have been
    // judged by now.
    drive(5);
    EXPECT_EQ(get(id).connections(), 4);
    EXPECT_EQ(live(id).window, std::nullopt) << "3 of 4 accepted: no window runs";
    EXPECT_EQ(live(id).target, 4);
    auto held = std::ranges::find_if(transport->transfers(), [](const auto& t) { return !t->headDelivered(); });
    ASSERT_NE(held, transport->transfers().end());
    (*held)->release();
    ASSERT_TRUE(driveUntil([&] { return live(id).window.has_value(); }, 1));
    const double opened = live(id).window->time;
    ASSERT_TRUE(driveUntil([&] { return live(id).target == 8; }, 4));
    // Counted from the moment the window opened after the release; the 5 s spent waiting do not
    // shorten it.
    EXPECT_EQ(scheduler->now() - opened, 3.0);
}

TEST_F(Adaptive, OnlyOneDownloadMeasuresAtATime) {
    Config config;
    // Growth then ends after the single step from 2 to 4, which hands the turn to the second
    // download early.
    config.connections = 4;
    startManager(config);
    const std::int64_t first = addLarge(1);
    const std::int64_t second = addLarge(2);
    ASSERT_TRUE(driveUntil([&] { return manager->bookkeeping().measuring.has_value(); }));
    while (live(first).growing) {
        EXPECT_EQ(manager->bookkeeping().measuring, first);
        EXPECT_EQ(live(second).window, std::nullopt);
        EXPECT_EQ(live(second).target, 2);
        drive(0.125);
        // Ends the loop if the first download never stops growing.
        ASSERT_LT(scheduler->now(), 1100);
    }
    EXPECT_EQ(live(first).target, 4);
    EXPECT_EQ(manager->bookkeeping().measuring, second) << "the turn passes in the same tick";
    ASSERT_TRUE(live(second).window.has_value());
    ASSERT_TRUE(driveUntil([&] { return !live(second).growing; }));
    EXPECT_EQ(live(second).target, 4);
}

TEST_F(Adaptive, ADownloadThatLeavesLetsTheOthersGrowAgain) {
    startManager();
    const std::int64_t first = addLarge(1);
    const std::int64_t second = addLarge(2);
    // The first gains with every connection; the second's trial of 4 is slower than its 2.
    amount = [&](std::int64_t id, int target) -> std::int64_t { return id == second && target == 4 ? 1000 : 4096; };
    ASSERT_TRUE(driveUntil([&] { return !live(first).growing && !live(second).growing; }));
    ASSERT_EQ(live(first).target, 8);
    ASSERT_EQ(live(second).target, 2);
    ASSERT_EQ(live(second).previousTarget, 2) << "the failed trial's figures stay";
    // A running download drops out, which reopens growth for one that had already settled.
    manager->pause(first);
    drive(0.5);
    EXPECT_TRUE(live(second).growing);
    EXPECT_EQ(live(second).target, 2) << "from its current target";
    EXPECT_EQ(live(second).previousTarget, std::nullopt);
    ASSERT_TRUE(live(second).window.has_value()) << "measuring at once";
    // The window opened in the last of the four steps just driven, so the old trial's time does
    // not count towards it.
    EXPECT_EQ(live(second).window->time, scheduler->now());
    EXPECT_EQ(manager->bookkeeping().measuring, second);
}

TEST_F(Adaptive, ANewDownloadRestartsTheMeasuringOfTheOthers) {
    startManager();
    const std::int64_t first = addLarge(1);
    // Waits for a trial in progress: a previous target to fall back to and an open window.
    // Otherwise there would be nothing for the new download to reset.
    ASSERT_TRUE(driveUntil([&] { return live(first).previousTarget.has_value() && live(first).window; }));
    ASSERT_EQ(live(first).target, 4);
    const std::int64_t second = addLarge(2);
    drive(0.5);
    EXPECT_EQ(live(first).previousTarget, std::nullopt) << "the open trial is dropped";
    EXPECT_EQ(live(first).lastRate, std::nullopt);
    EXPECT_EQ(live(first).target, 4) << "the target stays";
    EXPECT_TRUE(live(first).growing);
    EXPECT_EQ(manager->bookkeeping().measuring, first) << "taken again at once";
    EXPECT_EQ(live(second).target, 2);
}

TEST_F(Adaptive, WhatCannotGrowStopsAtOnceOrNeverTries) {
    startManager();
    Resource single = resource(MiB + MiB / 2); // one piece that cannot be split
    const std::int64_t one = addServed(link(1), single);
    Resource plain = resource(8 * MiB, 2);
    plain.ranges = false;
    const std::int64_t whole = addServed(link(2), plain);
    // Time passes through run() and not drive(), so no body bytes are pumped; neither outcome
    // depends on a measured speed.
    run(1.5);
    EXPECT_FALSE(live(one).growing) << "a single piece stops at the first step";
    EXPECT_EQ(live(one).target, 2);
    EXPECT_EQ(get(one).connections(), 1);
    EXPECT_TRUE(live(whole).growing) << "a download without ranges never takes a step";
    EXPECT_EQ(live(whole).window, std::nullopt);
    EXPECT_TRUE(trialLines().empty());
}

TEST_F(Adaptive, ADownloadWithARetryPendingTakesNoStep) {
    // Has to be set before startManager(), and its 20 s must exceed the 5 s driven below, or the
    // retry would no longer be pending when it is checked.
    tunables.backoff = RillvaneCore::Backoff{20, 60}; // a retry that outlasts the window
    startManager();
    const std::int64_t id = addLarge(1);
    ASSERT_TRUE(driveUntil([&] { return live(id).window.has_value(); }));
    const auto window = live(id).window;
    transport->running().back()->fail();
    drive(5);
    ASSERT_TRUE(live(id).retryPending);
    // The same window is still open after 5 s although 3 s would normally be enough, so the
    // pending retry holds back the verdict without resetting the measurement.
    EXPECT_EQ(live(id).window, window) << "not judged while the retry is pending";
    EXPECT_EQ(live(id).target, 2);
    EXPECT_TRUE(live(id).growing);
}

// ---- Measuring ----

TEST_F(Adaptive, TheTickMeasuresLiveBytesSpeedAndTimeLeft) {
    const Resource served = resource(4 * MiB);
    // Stored before the manager starts, so the download is resumed and not added: 1 MiB of its
    // first piece is already there and 3 MiB are left.
    store->stored = {interrupted(1, served, {Piece{0, 2 * MiB, MiB}, Piece{2 * MiB, 4 * MiB, 0}})};
    // Entered by hand because addLarge() is not used; without it drive() would write nothing for
    // this download.
    ids_[link(1)] = 1;
    amount = [](std::int64_t, int) { return 16'384; }; // 131,072 B/s for each of the two transfers
    startManager();
    drive(0.5);
    EXPECT_EQ(manager->bookkeeping().received, 0) << "the first tick of a download adds nothing";
    // Four steps were written but the tick at 0.5 s saw three, as it reads before the write of the
    // same moment: 3 * 2 * 16,384 = 98,304 bytes on top of the saved 1 MiB.
    EXPECT_EQ(live(1).lastLive, MiB + 3 * 2 * 16'384) << "the saved bytes and what the transfers wrote since";
    EXPECT_EQ(record(1).pieces[0].done + record(1).pieces[1].done, MiB + 3 * 2 * 16'384)
        << "every progress event has arrived";
    drive(0.5);
    // From here the count is the difference between two ticks, which spans four full steps:
    // 131,072 bytes. The saved 1 MiB is not counted as received.
    EXPECT_EQ(manager->bookkeeping().received, 4 * 2 * 16'384);
    EXPECT_EQ(get(1).secondsLeft(), std::nullopt) << "the meter has not settled yet";
    drive(5);
    EXPECT_NEAR(get(1).speed(), 262'144, 2'000);
    ASSERT_TRUE(get(1).secondsLeft().has_value());
    // The last tick, at 6 s, has seen 47 steps, so 1,605,632 bytes are left, or 6.125 s at the
    // full rate. The tolerances leave room for a smoothed speed that is only close to that rate.
    const double left = static_cast<double>(4 * MiB - *live(1).lastLive) / 262'144;
    EXPECT_NEAR(*get(1).secondsLeft(), left, 0.5);

    // Pausing clears both figures at once, with no further tick needed.
    manager->pause(1);
    EXPECT_EQ(get(1).secondsLeft(), std::nullopt);
    EXPECT_EQ(get(1).speed(), 0);
}

} // namespace
} // namespace EngineTesting
