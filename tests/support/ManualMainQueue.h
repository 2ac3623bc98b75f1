#pragma once

#include "System/MainQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace TestSupport {

// A main queue that the test thread drains itself: work posted from any thread waits until the test runs it.
class ManualMainQueue final : public System::MainQueue {
public:
    void post(std::function<void()> work) override;

    // Runs posted work on the calling thread, one item at a time, until `done` holds (asked before waiting and after
    // each item) or `timeout` has passed; returns whether `done` held.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Runs, for `duration`, whatever is posted meanwhile.
    void runFor(std::chrono::milliseconds duration);
    // Runs what is queued, and what that work posts, until nothing is left; returns how many items ran.
    std::size_t drain();

    // Items posted and not yet run.
    std::size_t pending() const;
    // Items posted since the queue was made.
    std::size_t posted() const;

private:
    // Takes the next item, waiting until `deadline` for one; empty when none came.
    std::function<void()> next(std::chrono::steady_clock::time_point deadline);

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> work_;
    std::size_t posted_ = 0;
};

} // namespace TestSupport
