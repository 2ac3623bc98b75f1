/*
 * Checks a queue that carries work from any thread to the one running the Qt event loop. Each test
 * posts work and then turns the loop with `spinUntil` or `spinFor`, since nothing posted may run
 * before that. Together they cover the order of work, `post` never running it itself, and what
 * becomes of waiting work when the queue goes.
 */
#include "RillvaneLinux/QtMainQueue.h"

#include "support/Linux/QtEventLoop.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TestSupport::spinFor;
using TestSupport::spinUntil;

class QtMainQueueTest : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::qtApplication(); }
};

TEST_F(QtMainQueueTest, RunsWorkFromOtherThreadsOnTheMainThreadInPostingOrder) {
    constexpr int threads = 4;
    constexpr int each = 2000;
    RillvaneLinux::QtMainQueue queue;
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::pair<int, int>> ran; // touched on the main thread only
    bool allOnMain = true;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                queue.post([&, t, i] {
                    // `allOnMain` and `ran` have no lock; they rely on the very thing tested, that
                    // work runs on the main thread.
                    allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
                    ran.emplace_back(t, i);
                });
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    ASSERT_TRUE(spinUntil([&] { return ran.size() == threads * each; }, 20s));
    EXPECT_TRUE(allOnMain);
    // Order is promised only within a posting thread, so `next[t]` holds the number due from
    // thread `t`. A run of (0,0), (1,0), (0,1) passes; (0,1) before (0,0) does not.
    std::vector<int> next(threads, 0);
    for (const auto& [t, i] : ran) {
        ASSERT_EQ(i, next[static_cast<std::size_t>(t)]) << "thread " << t;
        ++next[static_cast<std::size_t>(t)];
    }
}

TEST_F(QtMainQueueTest, WorkRunsLaterNotInsidePost) {
    RillvaneLinux::QtMainQueue queue;
    std::vector<std::string> ran;
    queue.post([&] {
        ran.push_back("first");
        queue.post([&] { ran.push_back("posted by first"); });
    });
    queue.post([&] { ran.push_back("second"); });
    queue.post({}); // empty work is ignored
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(spinUntil([&] { return ran.size() == 3; }, 5s));
    // "second" was already waiting when "first" ran and posted more, so the new work comes after
    // it.
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "posted by first"}));
}

TEST_F(QtMainQueueTest, WorkStillWaitingDiesWithTheQueue) {
    int ran = 0;
    {
        RillvaneLinux::QtMainQueue queue;
        // The join makes sure this post has happened before the queue is destroyed.
        std::thread([&] { queue.post([&] { ++ran; }); }).join();
        queue.post([&] { ++ran; });
    }
    // The loop has to turn here, or work that outlived the queue would go unnoticed.
    spinFor(20ms);
    EXPECT_EQ(ran, 0);
}

} // namespace
