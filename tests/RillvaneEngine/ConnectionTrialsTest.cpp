// The trials of more connections as a value fed samples: each window is opened and then judged a few seconds later
// with the figures the case gives, as the tick would after the download and the others moved that many bytes.

#include "RillvaneEngine/ConnectionTrials.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using RillvaneEngine::ConnectionTrial;
using RillvaneEngine::MeasuringWindow;
using RillvaneEngine::TrialSample;
using RillvaneEngine::TrialStep;
using Action = RillvaneEngine::TrialStep::Action;

// A download with every targeted connection running and accepted, measured by whole windows.
class PlannedTrial : public testing::Test {
protected:
    ConnectionTrial trial;
    // The times and byte counts in this sample are running totals that carry over from one window
    // to the next, so a window's rate is a difference between two samples.
    TrialSample sample{.id = 1, .cap = 8, .connections = 2, .accepted = 2, .resumable = true};
    // The share by which a trial must be faster. At 0.15, a rate of 1 MB/s has to reach 1.15 MB/s,
    // so 1.2 passes and 1.1 doesn't.
    double gain = 0.15;
    std::vector<std::string> lines;

    // Plays one tick. It first reports as many connections as the trial aims for, within the cap,
    // all of them accepted. Without that the step would stop growth for having too few
    // connections, or would drop the window for an unaccepted one.
    TrialStep step() {
        sample.connections = sample.accepted = std::min(trial.target, sample.cap);
        // The 3.0 is the shortest window, in seconds, that may be judged.
        TrialStep made = trial.adapt(sample, 3.0, gain);
        if (made.line) {
            lines.push_back(*made.line);
        }
        return made;
    }

    // Opens a window now and judges it `seconds` later, the download having moved `rate` bytes per second and the
    // other downloads `others`.
    TrialStep measure(double rate, double others, double seconds = 3.0) {
        // The first step only notes the present totals as the window's start, so it reports
        // neither an action nor a line. The totals must not move before it, or those bytes would
        // fall outside the window.
        const TrialStep opened = step();
        EXPECT_EQ(opened, TrialStep{.takesTurn = true}) << "a window opens";
        sample.at += seconds;
        sample.bytes += static_cast<std::int64_t>(rate * seconds);
        // This total covers all downloads together, this one included, so the others' share is
        // what remains after taking away this download's bytes. With 1'300'000 and 420'000 over 3
        // s it grows by 5'160'000, of which 3'900'000 are this download's.
        sample.received += static_cast<std::int64_t>((rate + others) * seconds);
        return step();
    }
};

// ---- Judging trials ----

struct Window {
    double rate;   // this download, bytes per second
    double others; // all other downloads together
};

// The windows are measured one after another on the same trial. The lines are the whole log, and
// the target and the growing flag are those left after the last window.
struct TrialCase {
    std::string name;
    bool prioritized;
    std::vector<Window> windows;
    std::vector<std::string> lines;
    int target;
    bool growing;
};

void PrintTo(const TrialCase& c, std::ostream* out) {
    *out << c.name;
}

class PlannedTrials : public PlannedTrial, public testing::WithParamInterface<TrialCase> {};

TEST_P(PlannedTrials, KeepMoreConnectionsOnlyWhileFasterWithoutTakingTheOthersSpeed) {
    const TrialCase& c = GetParam();
    sample.prioritized = c.prioritized;
    for (const Window& window : c.windows) {
        measure(window.rate, window.others);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(trial.target, c.target);
    EXPECT_EQ(trial.growing, c.growing);
}

// The first window has nothing to be compared with, so it starts a trial of 4. In the first case
// 1.2 MB/s beats 1.15 and 1.536 beats 1.38, so 8 is kept; that is the cap, and growth ends without
// a line. A failed trial goes back one stage only, from 8 to 4 and not to 2. The others may lose
// up to the same share: 500 kB/s may fall to 425, so 420 fails the trial unless the download is
// prioritized.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlannedTrials,
    testing::ValuesIn(std::vector<TrialCase>{
        {"GrowsToTheCapWhileFaster",
         false,
         {{1'000'000, 0}, {1'200'000, 0}, {1'536'000, 0}},
         {"download 1: 2 connections at 1 MB/s; trying 4", "download 1: 4 connections at 1.2 MB/s; trying 8"},
         8,
         false},
        {"GoesBackWhenNotFasterEnough",
         false,
         {{1'000'000, 0}, {1'100'000, 0}},
         {"download 1: 2 connections at 1 MB/s; trying 4",
          "download 1: 4 connections weren't faster (1.1 MB/s against 1 MB/s with 2); back to 2"},
         2,
         false},
        {"GoesBackWhenSlower",
         false,
         {{1'000'000, 0}, {1'200'000, 0}, {900'000, 0}},
         {"download 1: 2 connections at 1 MB/s; trying 4", "download 1: 4 connections at 1.2 MB/s; trying 8",
          "download 1: 8 connections weren't faster (900 kB/s against 1.2 MB/s with 4); back to 4"},
         4,
         false},
        {"TookSpeedFromTheOthers",
         false,
         {{1'000'000, 500'000}, {1'300'000, 420'000}},
         {"download 1: 2 connections at 1 MB/s; trying 4",
          "download 1: 4 connections took speed from the other downloads (1.3 MB/s against 1 MB/s with 2, the "
          "others 420 kB/s against 500 kB/s); back to 2"},
         2,
         false},
        {"PrioritizedMayTakeTheOthersSpeed",
         true,
         {{1'000'000, 500'000}, {1'300'000, 420'000}},
         {"download 1: 2 connections at 1 MB/s; trying 4", "download 1: 4 connections at 1.3 MB/s; trying 8"},
         8,
         true},
        {"NotFasterShowsTheOthersWhenTheyCount",
         false,
         {{1'000'000, 500'000}, {1'100'000, 500'000}},
         {"download 1: 2 connections at 1 MB/s; trying 4",
          "download 1: 4 connections weren't faster (1.1 MB/s against 1 MB/s with 2, the others 500 kB/s against "
          "500 kB/s); back to 2"},
         2,
         false},
        // 40,000 of 1,040,000 is under 5 %: what the others lose then does not count.
        {"OthersTooSlowToCount",
         false,
         {{1'000'000, 40'000}, {1'200'000, 0}},
         {"download 1: 2 connections at 1 MB/s; trying 4", "download 1: 4 connections at 1.2 MB/s; trying 8"},
         8,
         true},
    }),
    [](const auto& info) { return info.param.name; });

// With a gain of a quarter the thresholds are exact in binary: a rate or a loss right on one is no failure.
struct BoundaryCase {
    std::string name;
    Window before;
    Window during;
    int target;
};

void PrintTo(const BoundaryCase& c, std::ostream* out) {
    *out << c.name;
}

class TrialThresholds : public PlannedTrial, public testing::WithParamInterface<BoundaryCase> {};

// The first window always leads to a trial of 4, so the final target tells the verdict: 8 means
// that the 4 were kept and doubled, 2 that they were given up.
TEST_P(TrialThresholds, AreStrict) {
    const BoundaryCase& c = GetParam();
    gain = 0.25;
    measure(c.before.rate, c.before.others);
    ASSERT_EQ(trial.target, 4);
    measure(c.during.rate, c.during.others);
    EXPECT_EQ(trial.target, c.target);
}

// The limits are 800'000 × 1.25 = 1'000'000 for this download and 400'000 × 0.75 = 300'000 for the
// others. The failing cases lie 4 bytes per second below one of them.
INSTANTIATE_TEST_SUITE_P(Cases, TrialThresholds,
                         testing::ValuesIn(std::vector<BoundaryCase>{
                             {"ExactlyTheGainKeeps", {800'000, 0}, {1'000'000, 0}, 8},
                             {"JustUnderTheGainGoesBack", {800'000, 0}, {999'996, 0}, 2},
                             {"ExactlyTheOthersLossKeeps", {800'000, 400'000}, {1'000'000, 300'000}, 8},
                             {"JustOverTheOthersLossGoesBack", {800'000, 400'000}, {1'000'000, 299'996}, 2},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST_F(PlannedTrial, ATrialDoublesWithinTheCap) {
    sample.cap = 6;
    measure(1'000'000, 0);
    measure(1'200'000, 0);
    // Doubling 4 would give 8, which is held to the cap of 6. The previous target stays 4, the
    // count to return to if 6 fails.
    EXPECT_EQ(lines.back(), "download 1: 4 connections at 1.2 MB/s; trying 6");
    EXPECT_EQ(trial.target, 6);
    EXPECT_EQ(trial.previousTarget, 4);
}

TEST_F(PlannedTrial, AStepSaysWhatToOpenOrClose) {
    // A raised target asks for connections to be opened, a lowered one for some to be closed. The
    // second window runs at the same rate as the first, short of the gain, and so fails.
    EXPECT_EQ(measure(1'000'000, 0).action, Action::fill);
    EXPECT_EQ(measure(1'000'000, 0).action, Action::trim);
    EXPECT_EQ(trial.previousTarget, 2) << "the failed trial's figures stay";
    EXPECT_EQ(trial.lastRate, 1'000'000);
}

// ---- Windows ----

TEST_F(PlannedTrial, AWindowShorterThanTheShortestIsNeverJudged) {
    // Judging is tried after 2.875 s, an eighth of a second too early, and that leaves the window
    // open with its start unchanged.
    measure(1'000'000, 0, 2.875);
    EXPECT_EQ(trial.target, 2);
    ASSERT_TRUE(trial.window.has_value());
    EXPECT_EQ(trial.window->time, 0) << "the window runs on";
    sample.at = 3.0;
    EXPECT_EQ(step().action, Action::fill) << "judged at 3 s";
    // No bytes arrived in the last eighth of a second, yet it counts: the rate is 2'875'000 bytes
    // over the full 3 s, about 958 kB/s.
    EXPECT_EQ(trial.lastRate, 2'875'000 / 3.0);
}

TEST_F(PlannedTrial, AWindowRestartsWhileATargetedConnectionIsNotAccepted) {
    step();
    ASSERT_TRUE(trial.window.has_value());
    sample.at = 2;
    sample.accepted = 1;
    // Calls adapt directly, since step() would set the accepted count back to the target. The
    // download keeps its turn though its window is dropped.
    EXPECT_EQ(trial.adapt(sample, 3.0, gain), TrialStep{.takesTurn = true});
    EXPECT_EQ(trial.window, std::nullopt);
    EXPECT_TRUE(trial.growing);
    sample.at = 2.5;
    // With both connections accepted again a new window opens at 2.5 s. The half second and more
    // spent waiting isn't counted in its rate.
    step();
    EXPECT_EQ(trial.window, (MeasuringWindow{.time = 2.5}));
}

// ---- Who takes a step ----

struct GateCase {
    // The change is applied to a sample and trial that are otherwise ready to be judged, so the
    // gate alone explains the result. Its lambdas capture nothing, which lets them convert to a
    // plain function pointer.
    std::string name;
    void (*change)(TrialSample&, ConnectionTrial&);
    bool takesTurn;
    bool growing;
};

void PrintTo(const GateCase& c, std::ostream* out) {
    *out << c.name;
}

class TrialGates : public PlannedTrial, public testing::WithParamInterface<GateCase> {};

// From a running window half way through: what stops the step before it reaches the window.
TEST_P(TrialGates, StopAStepBeforeTheWindow) {
    const GateCase& c = GetParam();
    step();
    sample.at = 3.0;
    // With 3 s and 3 MB on the window, a step that no gate stopped would judge it and raise the
    // target to 4.
    sample.bytes = 3'000'000;
    sample.connections = sample.accepted = 2;
    c.change(sample, trial);
    // Copied after the change, so the comparisons below show what the step did and not what the
    // case did.
    const ConnectionTrial before = trial;
    const TrialStep made = trial.adapt(sample, 3.0, gain);
    EXPECT_EQ(made.action, Action::none);
    EXPECT_EQ(made.line, std::nullopt);
    EXPECT_EQ(made.takesTurn, c.takesTurn);
    EXPECT_EQ(trial.growing, c.growing);
    EXPECT_EQ(trial.target, before.target) << "no gate changes the target";
    // A gate that leaves the trial growing only pauses it, and its window must survive untouched.
    if (c.growing) {
        EXPECT_EQ(trial.window, before.window);
    }
}

// The first four gates depend on circumstances that can pass, so the trial stays ready to grow.
// The last three leave it no longer growing. In none of them does the download take the turn to
// measure.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrialGates,
    testing::ValuesIn(std::vector<GateCase>{
        {"NotResumable", [](TrialSample& s, ConnectionTrial&) { s.resumable = false; }, false, true},
        {"RetryPending", [](TrialSample& s, ConnectionTrial&) { s.retryPending = true; }, false, true},
        {"AnotherIsPrioritized", [](TrialSample& s, ConnectionTrial&) { s.otherPrioritized = true; }, false, true},
        {"AnotherHoldsTheTurn", [](TrialSample& s, ConnectionTrial&) { s.otherMeasuring = true; }, false, true},
        {"NoLongerGrowing", [](TrialSample&, ConnectionTrial& t) { t.growing = false; }, false, false},
        // One piece that cannot be split: the second connection never comes.
        {"FewerConnectionsThanTheTarget", [](TrialSample& s, ConnectionTrial&) { s.connections = 1; }, false, false},
        {"AtTheCapWithNoTrialOpen", [](TrialSample& s, ConnectionTrial&) { s.cap = 2; }, false, false},
    }),
    [](const auto& info) { return info.param.name; });

TEST_F(PlannedTrial, ATrialOpenAtTheCapIsStillJudged) {
    measure(1'000'000, 0);
    // The cap now equals the target of 4, as in the gate case above, but here a trial is open with
    // 2 to return to. It has to be judged, or 4 connections that brought no speed would stay.
    sample.cap = 4;
    measure(1'000'000, 0);
    EXPECT_EQ(trial.target, 2) << "went back: not faster";
    EXPECT_FALSE(trial.growing);
}

// ---- Starting over ----

TEST_F(PlannedTrial, StartingOverKeepsOrResetsWhatTheCaseSays) {
    // Two windows at the same rate: the first starts a trial of 4, and the second fails it and
    // ends growth at 2.
    measure(1'000'000, 0);
    measure(1'000'000, 0);
    ASSERT_FALSE(trial.growing);
    const ConnectionTrial stopped = trial;

    trial.remeasure(false);
    EXPECT_EQ(trial, stopped) << "one that stopped growing is left alone when downloads were only added";

    trial.remeasure(true);
    // Comparing with a trial that has only its target set shows that every other field is back at
    // its default.
    EXPECT_EQ(trial, (ConnectionTrial{.target = 2})) << "grows again from its target, with no figures";

    measure(1'000'000, 0);
    ASSERT_TRUE(trial.trialOpen());
    trial.remeasure(false);
    EXPECT_EQ(trial, (ConnectionTrial{.target = 4})) << "an open trial is dropped, its target stays";

    // The arguments are the start, the setting and whether the setting was raised. The target is
    // lifted to the start and then held to the setting: 4 with start 2 and setting 3 gives 3, then
    // 3 with 5 and 8 gives 5, and 5 with 2 and 1 gives 1.
    trial.retune(2, 3, false);
    EXPECT_EQ(trial.target, 3) << "held to the setting";
    // A stopped trial with a leftover window is set up by hand, so that the next call has both to
    // clear.
    trial.growing = false;
    trial.window = MeasuringWindow{.time = 1};
    trial.retune(5, 8, true);
    EXPECT_EQ(trial, (ConnectionTrial{.target = 5})) << "raised to the start; a raised setting grows again";
    trial.retune(2, 1, false);
    EXPECT_EQ(trial.target, 1) << "the setting wins over the start";

    trial = stopped;
    // Taking the lead makes a stopped trial grow again from its target and forgets the old
    // figures.
    trial.lead();
    EXPECT_EQ(trial, (ConnectionTrial{.target = 2}));

    measure(1'000'000, 0);
    measure(1'200'000, 0);
    ASSERT_EQ(trial.target, 8);
    // Giving way in the middle of a trial drops from 8 straight to 2, not to the previous 4, and
    // ends growth.
    trial.yield(2);
    EXPECT_EQ(trial.target, 2);
    EXPECT_FALSE(trial.growing);
    EXPECT_EQ(trial.window, std::nullopt);
    EXPECT_EQ(trial.previousTarget, 4) << "the figures stay";

    // Unlike giving way, a restart also clears the figures; the start of 2 is held to the cap of
    // 1.
    trial.restart(2, 1);
    EXPECT_EQ(trial, (ConnectionTrial{.target = 1})) << "a fresh start within the cap";
}

} // namespace
