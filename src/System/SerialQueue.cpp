/*
 * Runs queued work on one thread that takes items from the front of a deque; a mutex guards the
 * deque and the stop flag, and a condition variable wakes the thread. The waiting calls are built
 * on the plain queueing one.
 */
#include "System/SerialQueue.h"

namespace System {

SerialQueue::SerialQueue(ThreadName name) : name_(name.text()) {
    // Started in the body, when every member that run() uses is already constructed.
    thread_ = std::thread([this] { run(); });
    nameThread(thread_, name);
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work) {
    if constexpr (checksThreads) {
        if (isCurrent()) {
            // It would wait for itself for ever.
            calledOnWrongThread(std::source_location::current(), "any thread but the queue's own");
        }
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
        work();
        std::lock_guard lock(doneMutex);
        done = true;
        // Notified under the lock: otherwise the waiter could see `done`, return and destroy the
        // signal before this call reached it.
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void SerialQueue::drain() {
    sync([] {});
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            // Checking the deque rather than the flag lets remaining work finish first.
            if (work_.empty()) {
                return;
            }
            next = std::move(work_.front());
            work_.pop_front();
        }
        // Runs without the lock, so the work may itself call async().
        next();
    }
}

} // namespace System
