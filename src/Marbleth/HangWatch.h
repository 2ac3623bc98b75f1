#pragma once

#include "Marbleth/ThreadSampler.h"
#include "MarblethCore/LastRun.h"
#include "System/Date.h"
#include "System/MainQueue.h"
#include "System/SerialQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Marbleth {

// Notices when the main thread stops answering for `threshold` seconds or more, records where it was stuck and for
// how long in the last-run record, and logs both in the "lifecycle" category. Every `interval` a check on the
// watch's own serial queue posts a heartbeat to the main queue and compares the time the main thread last ran one
// with the clock. A hang opens once, with one sample of the main thread's stack, and closes at the first check
// after the main thread has run a heartbeat again; a run that ends while a hang is open keeps it open in its record.
class HangWatch {
public:
    struct Options {
        double threshold = 2.5;                        // seconds of silence that count as a hang
        std::chrono::milliseconds interval{1000};      // between checks
        std::chrono::milliseconds sampleTimeout{1000}; // how long a stack sample waits for the main thread
        std::function<double()> uptime;                // monotonic seconds; the steady clock when not given
        std::function<System::Date()> now;             // calendar dates; the system clock when not given
        std::function<bool()> isMainThread;            // whether the caller is the main thread; the process's first
                                                       // thread when not given
    };

    HangWatch(MarblethCore::LastRun::Tracker& lastRun, Options options);
    explicit HangWatch(MarblethCore::LastRun::Tracker& lastRun);
    // Stops the checks; heartbeats still waiting on the main queue then do nothing.
    ~HangWatch();
    HangWatch(const HangWatch&) = delete;
    HangWatch& operator=(const HangWatch&) = delete;

    // The process's watch over the standard last-run record, made on first use and kept until the process ends.
    static HangWatch& shared();

    // Starts watching the thread that calls it through `mainQueue`, which must run its work on that thread. Does
    // nothing off the main thread or once started. Returns at once.
    void start(System::MainQueue& mainQueue);
    // Ends the checks for good, waiting for one under way. The application calls it before its main queue goes
    // away, since checks post to it. Safe to call more than once, and without start().
    void stop();

    // One check; runs on the watch's queue (the timer's), or on the caller's thread while no timer runs.
    void check();
    // The main thread's stack, innermost first, one text per frame; empty when it can't be read.
    std::vector<std::string> sampleMainThread();

    // One stack text for a code address looked up at `lookup`: "image  symbol + offset" (the offset from the
    // symbol to `address`, in decimal), "image  0x<offset in the image>" without a symbol, "?  0x<address>" when
    // nothing is known of it.
    static std::string describe(std::uintptr_t address, std::uintptr_t lookup);
    // The C++ symbol name demangled, or the name unchanged when it isn't a mangled one.
    static std::string demangle(const std::string& name);

    double threshold() const { return options_.threshold; }

private:
    // What the heartbeats reach; they hold it weakly, so a heartbeat that runs after the watch is gone does nothing.
    struct Beat {
        std::function<double()> uptime;
        std::mutex lock;
        double last = 0; // guarded by lock
    };

    void tick();

    MarblethCore::LastRun::Tracker& lastRun_;
    Options options_;
    std::shared_ptr<Beat> beat_;
    std::optional<double> hangStart_;         // only touched by checks
    System::MainQueue* mainQueue_ = nullptr;  // set once by start(), before the timer runs
    std::optional<ThreadSampler> mainThread_; // likewise

    std::mutex timerLock_;
    std::condition_variable timerWake_;
    bool started_ = false;
    bool stopping_ = false;
    System::SerialQueue queue_;
    std::thread timer_;
};

} // namespace Marbleth
