#pragma once

#include "RillvaneEngine/Ports.h"

#include <QObject>
#include <functional>
#include <memory>

namespace RillvaneLinux {

// The engine's clock and delayed work on the Qt event loop of the main thread, which is the engine's thread.
// Made, used and destroyed on the main thread once the application object exists. Work that has not run when the
// scheduler is destroyed never runs.
class QtScheduler final : public RillvaneEngine::Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;
    QtScheduler(const QtScheduler&) = delete;
    QtScheduler& operator=(const QtScheduler&) = delete;

    // Seconds of the steady clock.
    double now() const override;
    // A delay of 0 or less (or NaN) runs the work on a later turn of the event loop, after what is already posted
    // there, never inside this call. Longer delays run on a precise timer once they are due; a delay longer than a
    // timer can hold waits as long as a timer can hold.
    std::unique_ptr<RillvaneEngine::Cancellable> after(double seconds, std::function<void()> work) override;

    // The timer interval for a delay: whole milliseconds rounded up (so work never runs early), at least 1 and at
    // most the largest interval a timer takes; 0 for a delay of 0 or less or NaN, which gets no timer.
    static int timerInterval(double seconds);

private:
    // Owns the running timers and receives the work posted without delay.
    std::unique_ptr<QObject> context_;
};

} // namespace RillvaneLinux
