#pragma once

#include "System/ThreadChecker.h"
#include "System/ThreadName.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <source_location>
#include <string>
#include <thread>

namespace System {

// Work run one item at a time, in order, on one named thread of its own. Destroying the queue runs what was
// already queued and then joins the thread.
class SerialQueue {
public:
    // `name` is the thread's name.
    explicit SerialQueue(ThreadName name);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues the work and returns at once. Safe to call from any thread, the queue's own included.
    void async(std::function<void()> work);
    // Queues the work and returns once it has run (and so has everything queued before it). Must not be called
    // from the queue's own thread.
    void sync(const std::function<void()>& work);
    // Returns once everything queued so far has run.
    void drain();

    const std::string& name() const { return name_; }
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    // In debug builds, ends the process unless called on the queue: the first line of each function that only the
    // queue's work may run.
    void checkCurrent(const std::source_location& where = std::source_location::current()) const {
        if constexpr (checksThreads) {
            if (!isCurrent()) {
                calledOnWrongThread(where, "the queue \"" + name_ + "\"");
            }
        }
    }

private:
    void run();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace System
