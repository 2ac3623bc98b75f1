#include "System/SerialQueue.h"

#include <atomic>
#include <gtest/gtest.h>
#include <vector>

TEST(SerialQueueTest, RunsWorkInOrderOnItsOwnThread) {
    std::vector<int> order;
    std::atomic<bool> onQueueThread{true};
    {
        System::SerialQueue queue("test.queue");
        for (int i = 0; i < 100; ++i) {
            queue.async([&, i] {
                onQueueThread = onQueueThread && queue.isCurrent();
                order.push_back(i);
            });
        }
        queue.drain();
        EXPECT_EQ(order.size(), 100u);
        queue.async([&] { order.push_back(100); });
    } // destruction runs what was queued
    ASSERT_EQ(order.size(), 101u);
    for (int i = 0; i <= 100; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_TRUE(onQueueThread);
}

TEST(SerialQueueTest, SyncWaitsForEarlierWork) {
    System::SerialQueue queue("test.sync");
    std::atomic<int> value{0};
    queue.async([&] { value = 1; });
    queue.sync([&] { value = value * 10; });
    EXPECT_EQ(value, 10);
}
