#pragma once

#include <functional>

namespace System {

// The application's main thread as a queue of work: the engine and everything it calls back run there. The
// application's implementation posts into the Qt event loop; tests drain a queue of their own.
class MainQueue {
public:
    virtual ~MainQueue() = default;

    // Runs the work later on the main thread, in the order posted. Safe to call from any thread.
    virtual void post(std::function<void()> work) = 0;
};

} // namespace System
