/*
 * Checks a scheduler that runs work on the Qt event loop after a delay in seconds. The tests ask
 * for work with `after`, then turn the loop: with `spinUntil` where the work must run, and with
 * `spinFor` where some of it must not. The handle that `after` returns can cancel the work but
 * doesn't own it, whereas the scheduler's end drops whatever is still waiting. The interval and
 * clock tests need no loop turning.
 */
#include "RillvaneLinux/QtScheduler.h"

#include "RillvaneLinux/QtMainQueue.h"
#include "support/Linux/QtEventLoop.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using RillvaneLinux::QtScheduler;
using TestSupport::spinFor;
using TestSupport::spinUntil;

class QtSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::qtApplication(); }
};

TEST(QtSchedulerIntervalTest, RoundsUpAndClampsToWhatATimerHolds) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr int longest = std::numeric_limits<int>::max();
    struct Case {
        double seconds;
        int milliseconds;
    };
    // Fractions round up so that a timer is never set short: 0.0011 s is 1.1 ms and becomes 2.
    // Negative delays and NaN count as no delay. Anything beyond the largest int, 2147483647 ms or
    // nearly 25 days, is held at that value.
    const std::vector<Case> cases{
        {0, 0},
        {-1, 0},
        {-infinity, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::denorm_min(), 1},
        {1e-9, 1},
        {0.001, 1},
        {0.0011, 2},
        {0.25, 250},
        {0.5, 500},
        {3, 3000},
        {static_cast<double>(longest) / 1000, longest},
        {static_cast<double>(longest) / 1000 + 1, longest},
        {1e300, longest},
        {infinity, longest},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QtScheduler::timerInterval(c.seconds), c.milliseconds) << c.seconds;
    }
}

TEST_F(QtSchedulerTest, RunsWorkInDueOrderNeverInsideTheCall) {
    QtScheduler scheduler;
    std::vector<std::string> ran;
    std::vector<std::unique_ptr<RillvaneEngine::Cancellable>> handles;
    handles.push_back(scheduler.after(0.06, [&] { ran.push_back("60 ms"); }));
    handles.push_back(scheduler.after(0.02, [&] { ran.push_back("20 ms"); }));
    handles.push_back(scheduler.after(0, [&] { ran.push_back("zero"); }));
    handles.push_back(scheduler.after(0.04, [&] { ran.push_back("40 ms"); }));
    handles.push_back(scheduler.after(-1, [&] { ran.push_back("negative"); }));
    handles.push_back(scheduler.after(std::numeric_limits<double>::quiet_NaN(), [&] { ran.push_back("NaN"); }));
    // Even the delays of zero or less must wait until the loop turns.
    EXPECT_TRUE(ran.empty());

    ASSERT_TRUE(spinUntil([&] { return ran.size() == 6; }, 5s));
    // The three without a real delay run in the order they were asked for, though "negative" and
    // "NaN" were asked for after the timed ones. The timed ones follow by delay, not by order of
    // asking.
    EXPECT_EQ(ran, (std::vector<std::string>{"zero", "negative", "NaN", "20 ms", "40 ms", "60 ms"}));
}

TEST_F(QtSchedulerTest, WorkWithoutDelayRunsAfterWhatIsAlreadyPosted) {
    RillvaneLinux::QtMainQueue queue;
    QtScheduler scheduler;
    std::vector<std::string> ran;
    queue.post([&] { ran.push_back("posted before"); });
    auto handle = scheduler.after(0, [&] {
        ran.push_back("zero");
        // Work asked for from inside work also waits for a later turn.
        scheduler.after(0, [&] { ran.push_back("zero from zero"); });
        ran.push_back("zero returned");
    });
    queue.post([&] { ran.push_back("posted after"); });

    ASSERT_TRUE(spinUntil([&] { return ran.size() == 5; }, 5s));
    // Work without delay shares one line with the queue's. "posted after" was already waiting when
    // "zero" ran, so "zero from zero" comes behind it, and "zero returned" shows that the inner
    // call didn't run its work on the spot.
    EXPECT_EQ(ran,
              (std::vector<std::string>{"posted before", "zero", "zero returned", "posted after", "zero from zero"}));
}

TEST_F(QtSchedulerTest, NeverRunsBeforeItsDelayByItsOwnClock) {
    QtScheduler scheduler;
    std::vector<double> late;
    std::vector<std::unique_ptr<RillvaneEngine::Cancellable>> handles;
    for (const double delay : {0.001, 0.005, 0.013, 0.05}) {
        // The clock is read before the call, so the delay is measured from the earliest moment it
        // could count from. A negative lateness means that the work ran too soon.
        const double asked = scheduler.now();
        handles.push_back(
            scheduler.after(delay, [&, asked, delay] { late.push_back(scheduler.now() - asked - delay); }));
    }
    ASSERT_TRUE(spinUntil([&] { return late.size() == 4; }, 5s));
    for (const double lateness : late) {
        EXPECT_GE(lateness, 0);
    }
}

TEST_F(QtSchedulerTest, CancelKeepsWorkThatHasNotRunFromRunning) {
    QtScheduler scheduler;
    int ran = 0;
    // The amounts 1, 10 and 100 make the sum tell which work ran: 100 is `kept` alone, while 110
    // would mean that `immediate` ran too.
    auto timed = scheduler.after(0.02, [&] { ran += 1; });
    auto immediate = scheduler.after(0, [&] { ran += 10; });
    auto kept = scheduler.after(0.03, [&] { ran += 100; });
    timed->cancel();
    immediate->cancel();
    immediate->cancel(); // twice is harmless
    // Long enough to pass the longest delay, 30 ms, with room to spare.
    spinFor(80ms);
    EXPECT_EQ(ran, 100);

    // Cancelling work that has run changes nothing.
    kept->cancel();
    timed->cancel();
    spinFor(10ms);
    EXPECT_EQ(ran, 100);
}

TEST_F(QtSchedulerTest, WorkMayCancelOtherWorkAndItself) {
    QtScheduler scheduler;
    std::vector<std::string> ran;
    std::unique_ptr<RillvaneEngine::Cancellable> later = scheduler.after(0.04, [&] { ran.push_back("later"); });
    // Declared before it is assigned so that the work can reach its own handle by reference.
    std::unique_ptr<RillvaneEngine::Cancellable> first;
    first = scheduler.after(0.01, [&] {
        ran.push_back("first");
        later->cancel();
        // The handle is cancelled while its work is still running, so cancelling must not destroy
        // the function being run.
        first->cancel();
    });
    spinFor(80ms);
    EXPECT_EQ(ran, std::vector<std::string>{"first"});
}

TEST_F(QtSchedulerTest, DroppingTheHandleDoesNotCancel) {
    QtScheduler scheduler;
    int ran = 0;
    // The handle is destroyed at once, before the loop has turned, and the work is still expected
    // to run.
    scheduler.after(0.005, [&] { ++ran; }).reset();
    scheduler.after(0, [&] { ++ran; }).reset();
    EXPECT_TRUE(spinUntil([&] { return ran == 2; }, 5s));
}

TEST_F(QtSchedulerTest, AHugeDelayWaitsInsteadOfFiringAtOnce) {
    QtScheduler scheduler;
    int ran = 0;
    auto huge = scheduler.after(1e12, [&] { ++ran; });
    auto infinite = scheduler.after(std::numeric_limits<double>::infinity(), [&] { ++ran; });
    // 5 seconds past the longest interval a timer holds. Converted without the clamp, a delay like
    // this could overflow and come out as zero or negative, which would run the work within the 50
    // ms below.
    auto justOver = scheduler.after(static_cast<double>(std::numeric_limits<int>::max()) / 1000 + 5, [&] { ++ran; });
    spinFor(50ms);
    EXPECT_EQ(ran, 0);
    huge->cancel();
    infinite->cancel();
    justOver->cancel();
}

TEST_F(QtSchedulerTest, WorkNotYetRunDiesWithTheScheduler) {
    int ran = 0;
    // The handles are declared outside the block so that they outlive the scheduler.
    std::unique_ptr<RillvaneEngine::Cancellable> timed;
    std::unique_ptr<RillvaneEngine::Cancellable> immediate;
    {
        QtScheduler scheduler;
        timed = scheduler.after(0.005, [&] { ++ran; });
        immediate = scheduler.after(0, [&] { ++ran; });
    }
    // Well past the 5 ms delay, so work that had survived would have run by now.
    spinFor(40ms);
    EXPECT_EQ(ran, 0);
    // Handles kept past the scheduler stay safe to use.
    timed->cancel();
    immediate->cancel();
}

TEST_F(QtSchedulerTest, NowIsMonotonicSeconds) {
    QtScheduler scheduler;
    double previous = scheduler.now();
    for (int i = 0; i < 10000; ++i) {
        const double reading = scheduler.now();
        // Equal readings are allowed, since two calls may fall within one tick of the clock.
        ASSERT_GE(reading, previous);
        previous = reading;
    }
    const double before = scheduler.now();
    std::this_thread::sleep_for(20ms);
    const double elapsed = scheduler.now() - before;
    EXPECT_GE(elapsed, 0.02);
    // The upper bound is wide enough for a busy machine, yet still shows that the unit is seconds:
    // in milliseconds the sleep would read about 20.
    EXPECT_LT(elapsed, 2.0);
}

} // namespace
