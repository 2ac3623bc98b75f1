/*
 * Holds work posted from any thread until the test's thread asks for it. The running methods all
 * fetch through next, which waits up to a deadline, and they run the item after the lock is
 * released, so work may itself post more.
 */
#include "support/ManualMainQueue.h"

#include <utility>

namespace TestSupport {

void ManualMainQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
        ++posted_;
    }
    arrived_.notify_all();
}

// An empty function stands for "nothing came", so posted work must be callable. A deadline already
// past returns what is queued without waiting.
std::function<void()> ManualMainQueue::next(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    arrived_.wait_until(lock, deadline, [this] { return !work_.empty(); });
    if (work_.empty()) {
        return {};
    }
    std::function<void()> item = std::move(work_.front());
    work_.pop_front();
    return item;
}

bool ManualMainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        std::function<void()> item = next(deadline);
        if (!item) {
            // Asked again, since the condition may have come true during the wait without any work
            // being posted.
            return done();
        }
        item();
    }
    return true;
}

void ManualMainQueue::runFor(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::function<void()> item = next(deadline)) {
            item();
        }
    }
}

std::size_t ManualMainQueue::drain() {
    std::size_t ran = 0;
    // The present moment as deadline means no waiting: the loop ends as soon as the queue is found
    // empty.
    while (std::function<void()> item = next(std::chrono::steady_clock::now())) {
        item();
        ++ran;
    }
    return ran;
}

std::size_t ManualMainQueue::pending() const {
    std::lock_guard lock(mutex_);
    return work_.size();
}

std::size_t ManualMainQueue::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

} // namespace TestSupport
