#include "System/ThreadChecker.h"

#include "System/SerialQueue.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

// Runs `work` on a thread of its own and waits for it.
template <class Work> void onAnotherThread(Work&& work) {
    std::thread other(std::forward<Work>(work));
    other.join();
}

class ThreadCheckerTest : public testing::Test {
protected:
    void SetUp() override {
        if constexpr (!System::checksThreads) {
            GTEST_SKIP() << "release builds check no threads";
        }
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(ThreadCheckerTest, PassesOnTheThreadThatMadeItAndEndsTheProcessElsewhere) {
    System::ThreadChecker checker;
    checker.check();
    EXPECT_TRUE(checker.isCurrent());
    bool elsewhere = true;
    onAnotherThread([&] { elsewhere = checker.isCurrent(); });
    EXPECT_FALSE(elsewhere);
    EXPECT_DEATH(onAnotherThread([&] { checker.check(); }),
                 "ThreadCheckerTest.cpp:[0-9]+: .*was called on thread .*not on the thread that made it");
}

TEST_F(ThreadCheckerTest, AQueueOnlyFunctionRunsOnlyOnTheQueue) {
    System::SerialQueue queue("test.checked");
    queue.sync([&] { queue.checkCurrent(); });
    EXPECT_DEATH(queue.checkCurrent(), "not on the queue \"test.checked\"");
    EXPECT_DEATH(queue.sync([&] { queue.sync([] {}); }), "SerialQueue.cpp.*not on any thread but the queue's own");
}

TEST(ThreadNameTest, NamesTheQueuesThread) {
    System::SerialQueue queue("test.named");
    std::string name;
    queue.sync([&] { std::getline(std::ifstream("/proc/thread-self/comm"), name); });
    EXPECT_EQ(name, "test.named");
}

} // namespace
