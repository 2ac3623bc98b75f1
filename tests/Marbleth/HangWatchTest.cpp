#include "Marbleth/HangWatch.h"

#include "System/Numbers.h"
#include "System/SerialQueue.h"
#include "support/LogCapture.h"
#include "support/ManualMainQueue.h"
#include "support/TempHome.h"

#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <future>
#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>

// Where the test's main thread stalls; external, so the dynamic linker can name it. The flag is read with a builtin,
// which unlike std::atomic's members is never a call even without optimisation: a sample taken at a callee's first
// instruction, before it has a frame of its own, would show this function's caller instead of this function.
namespace HangWatchTesting {
__attribute__((noinline)) void spinUntilReleased(const bool& released) {
    while (!__atomic_load_n(&released, __ATOMIC_ACQUIRE)) {
    }
}
} // namespace HangWatchTesting

namespace {

namespace fs = std::filesystem;
using Marbleth::HangWatch;
using MarblethCore::LastRun::Tracker;
using namespace std::chrono_literals;

const System::Date launch = *System::Dates::parseIso8601("2026-12-19T02:54:44Z");

// A main thread for tests: a serial queue's thread of its own running posted work in order.
class LoopThread final : public System::MainQueue {
public:
    void post(std::function<void()> work) override { queue_.async(std::move(work)); }
    // Runs the work on the loop and waits for it.
    void sync(const std::function<void()>& work) { queue_.sync(work); }
    bool isCurrent() const { return queue_.isCurrent(); }

private:
    System::SerialQueue queue_{"test.main"};
};

std::vector<TestSupport::CaptureSink::Line> lifecycleErrors(const TestSupport::LogCapture& capture) {
    std::vector<TestSupport::CaptureSink::Line> found;
    for (const auto& line : capture.lines()) {
        if (line.category == "lifecycle" && line.level == MarblethCore::LogLevel::error) {
            found.push_back(line);
        }
    }
    return found;
}

class HangWatchTest : public testing::Test {
protected:
    TestSupport::TempHome home;
    TestSupport::LogCapture capture;
    fs::path file = home.config() / "Rillvane" / "defaults.json";
    System::Defaults defaults{file};
    Tracker tracker{defaults, [] { return launch; }, "1.4"};

    void SetUp() override { tracker.begin(); }

    // The record of this run as the next launch would find it. The launch gets a copy of the defaults, since it
    // writes its own record and this run's must stay.
    std::optional<MarblethCore::LastRun::Record> storedRecord() {
        const fs::path copy = home.root() / "next-launch.json";
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        System::Defaults reread(copy);
        Tracker next(
            reread, [] { return launch; }, "1.5");
        next.begin();
        return next.previous();
    }

    // Waits until `done` holds.
    static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
};

TEST_F(HangWatchTest, RecordsWhereTheStalledMainThreadIsStuckAndForHowLong) {
    bool released = false; // outlives the loop that reads it
    LoopThread loop;
    HangWatch::Options options;
    options.threshold = 1.0;
    options.interval = 50ms;
    options.isMainThread = [&] { return loop.isCurrent(); };
    HangWatch watch(tracker, options);
    loop.sync([&] { watch.start(loop); });

    std::this_thread::sleep_for(200ms); // a responsive main thread: no hang
    EXPECT_TRUE(lifecycleErrors(capture).empty());

    struct Release {
        bool& released;
        ~Release() { __atomic_store_n(&released, true, __ATOMIC_RELEASE); } // also when an assertion returns early
    } release{released};
    loop.post([&] { HangWatchTesting::spinUntilReleased(released); });
    std::optional<MarblethCore::LastRun::Record> record;
    ASSERT_TRUE(waitFor([&] {
        record = storedRecord();
        return record && record->hang;
    }));
    std::this_thread::sleep_for(200ms); // later checks of the same hang add nothing
    const MarblethCore::LastRun::Hang open = *record->hang;
    EXPECT_FALSE(open.seconds);
    // Stuck in the loop itself, so the first frame, the instruction pointer, is in the stalled function.
    ASSERT_FALSE(open.stack.empty());
    EXPECT_NE(open.stack.front().find("  HangWatchTesting::spinUntilReleased(bool const&) + "), std::string::npos)
        << testing::PrintToString(open.stack);
    EXPECT_LE(open.stack.size(), 48u);
    auto errors = lifecycleErrors(capture);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].message.starts_with("the main thread hasn't answered for "));
    EXPECT_TRUE(errors[0].message.ends_with(" s; stuck in " + open.stack.front())) << errors[0].message;

    __atomic_store_n(&released, true, __ATOMIC_RELEASE);
    ASSERT_TRUE(waitFor([&] { return !tracker.recentHangs().empty(); }));
    auto hangs = tracker.recentHangs();
    ASSERT_EQ(hangs.size(), 1u);
    ASSERT_EQ(lifecycleErrors(capture).size(), 2u);
    ASSERT_TRUE(hangs[0].seconds);
    EXPECT_GT(*hangs[0].seconds, 1.0);
    EXPECT_EQ(hangs[0].stack, open.stack);
    EXPECT_EQ(lifecycleErrors(capture)[1].message,
              "the main thread answers again after " + System::Numbers::fixed(*hangs[0].seconds, 1) + " s");
    EXPECT_FALSE(storedRecord()->hang);
}

// Checks driven by hand on a clock the test sets; the test's own thread is the main thread.
class HangWatchClockTest : public HangWatchTest {
protected:
    std::atomic<double> uptime{100};
    TestSupport::ManualMainQueue main;
    System::SerialQueue checks{"checks"};

    HangWatch::Options options() {
        HangWatch::Options options;
        options.interval = 24h; // the timer never ticks; the test checks
        options.uptime = [this] { return uptime.load(); };
        options.now = [] { return launch; };
        options.isMainThread = [] { return true; };
        return options;
    }
    void checkAt(HangWatch& watch, double time) {
        uptime = time;
        checks.sync([&] { watch.check(); });
    }
};

TEST_F(HangWatchClockTest, OpensAtTheThresholdOnceAndClosesWithTheHeartbeatsGap) {
    HangWatch watch(tracker, options());
    EXPECT_EQ(watch.threshold(), 2.5);
    watch.start(main);

    checkAt(watch, 102.49);
    EXPECT_TRUE(lifecycleErrors(capture).empty());
    EXPECT_FALSE(storedRecord()->hang);

    checkAt(watch, 102.5);
    auto errors = lifecycleErrors(capture);
    ASSERT_EQ(errors.size(), 1u);
    auto record = storedRecord();
    ASSERT_TRUE(record->hang);
    EXPECT_EQ(record->hang->since, launch - 2500ms);
    EXPECT_FALSE(record->hang->stack.empty()) << "the main thread waits for the check, so it can be sampled";
    EXPECT_EQ(errors[0].message, "the main thread hasn't answered for 2.5 s; stuck in " + record->hang->stack[0]);

    checkAt(watch, 103);
    checkAt(watch, 110);
    EXPECT_EQ(lifecycleErrors(capture).size(), 1u);

    // The main thread runs the waiting heartbeats once it is free again.
    uptime = 104;
    EXPECT_EQ(main.drain(), 4u);
    checkAt(watch, 104.3);
    errors = lifecycleErrors(capture);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].message, "the main thread answers again after 4.0 s");
    auto hangs = tracker.recentHangs();
    ASSERT_EQ(hangs.size(), 1u);
    EXPECT_EQ(hangs[0].seconds, 4.0);
    EXPECT_EQ(hangs[0].since, launch - 2500ms);

    main.drain();
    checkAt(watch, 105);
    EXPECT_EQ(lifecycleErrors(capture).size(), 2u);
    EXPECT_EQ(tracker.recentHangs().size(), 1u);
}

TEST_F(HangWatchClockTest, AMainThreadThatDoesNotTakeTheSampleGivesAnEmptyStack) {
    auto options = this->options();
    options.sampleTimeout = 100ms;
    HangWatch watch(tracker, options);
    std::promise<void> started;
    std::promise<void> finish;
    std::thread deaf([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        watch.start(main);
        started.set_value();
        finish.get_future().wait();
    });
    started.get_future().wait();

    checkAt(watch, 103);
    auto errors = lifecycleErrors(capture);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "the main thread hasn't answered for 3.0 s; stuck in ?");
    auto record = storedRecord();
    ASSERT_TRUE(record->hang);
    EXPECT_TRUE(record->hang->stack.empty());
    finish.set_value();
    deaf.join();
}

TEST_F(HangWatchClockTest, StartsOnlyOnceAndOnlyOnTheMainThread) {
    auto offMain = options();
    offMain.isMainThread = [] { return false; };
    offMain.interval = 10ms;
    {
        HangWatch watch(tracker, offMain);
        watch.start(main);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(main.posted(), 0u);
        EXPECT_TRUE(watch.sampleMainThread().empty());
    }

    HangWatch watch(tracker, options());
    watch.start(main);
    uptime = 200;
    watch.start(main); // would take a new heartbeat time if it started again
    checkAt(watch, 202.6);
    auto errors = lifecycleErrors(capture);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].message.starts_with("the main thread hasn't answered for 102.6 s;")) << errors[0].message;
}

TEST(HangWatchDescribeTest, NamesImageSymbolAndOffset) {
    const auto function = reinterpret_cast<std::uintptr_t>(&HangWatchTesting::spinUntilReleased);
    const std::string image = fs::read_symlink("/proc/self/exe").filename().string();
    const std::string symbol = "HangWatchTesting::spinUntilReleased(bool const&)";
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(function), &info), 0);
    const auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);

    struct Case {
        std::uintptr_t address;
        std::uintptr_t lookup;
        std::string text;
    };
    const Case cases[] = {
        {function, function, image + "  " + symbol + " + 0"},
        {function + 5, function + 4, image + "  " + symbol + " + 5"}, // a return address: looked up a byte earlier
        {base + 0x10, base + 0x10, image + "  0x10"},                 // in the image, before any symbol
        {0x10, 0x10, "?  0x10"},
        {0x1234abc, 0, "?  0x1234abc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HangWatch::describe(c.address, c.lookup), c.text);
    }
}

TEST(HangWatchDescribeTest, DemanglesOnlyMangledNames) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"_ZN3foo3barEv", "foo::bar()"},
        {"_ZNSt6vectorIiSaIiEE9push_backERKi", "std::vector<int, std::allocator<int> >::push_back(int const&)"},
        {"main", "main"},
        {"_Znot a name", "_Znot a name"},
        {"$s4main3FooV", "$s4main3FooV"},
        {"", ""},
        {"_Z", "_Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HangWatch::demangle(c.name), c.shown);
    }
}

} // namespace
