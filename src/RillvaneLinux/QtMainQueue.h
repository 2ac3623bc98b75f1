#pragma once

#include "System/MainQueue.h"

#include <QObject>
#include <functional>
#include <memory>

namespace RillvaneLinux {

// The main thread's Qt event loop as the application's main queue. Made on the main thread once the application
// object exists. Work still waiting when the queue is destroyed is dropped; threads that post must be stopped
// before then.
class QtMainQueue final : public System::MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    // Safe from any thread; work posted from one thread runs in the order it was posted.
    void post(std::function<void()> work) override;

private:
    // Lives on the main thread; posted work is delivered to it, and dropped with it.
    std::unique_ptr<QObject> context_;
};

} // namespace RillvaneLinux
