#pragma once

#include "System/Date.h"
#include "System/Defaults.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Remembers from one launch to the next whether the previous run ended normally, whether it was hanging when it
// ended, and the last main-thread hangs that ended. Kept in the defaults file as JSON data under "lastRun" and
// "recentHangs", rewritten at every change so the stored record always shows the run as far as it got. Nothing here
// reports an error: unreadable values read as absent (or empty), values that can't be written are left as they were.
namespace MarblethCore::LastRun {

struct Hang {
    System::Date since;
    std::optional<double> seconds; // absent while the hang lasts
    std::vector<std::string> stack;

    friend bool operator==(const Hang&, const Hang&) = default;
};

struct Record {
    std::string version;
    System::Date started;
    bool clean = false;
    std::optional<Hang> hang; // the hang in progress

    friend bool operator==(const Record&, const Record&) = default;
};

// The state behind the operations below, over a given store, clock and version. The process has one, over the
// standard defaults file; tests make their own.
class Tracker {
public:
    using Clock = std::function<System::Date()>;

    Tracker(System::Defaults& defaults, Clock clock, std::string version);
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    void begin();
    void end();
    bool endedBadly() const;
    std::optional<Record> previous() const;
    void hangBegan(System::Date since, std::vector<std::string> stack);
    void hangEnded(double seconds);
    std::vector<Hang> recentHangs() const;

private:
    void saveRecord(); // caller holds lock_

    System::Defaults& defaults_;
    Clock clock_;
    std::string version_;
    std::mutex lock_; // never held while taking it again: recentHangs() takes no lock
    std::optional<Record> record_;
    mutable std::mutex previousLock_;
    std::optional<Record> previous_;
};

// The process's tracker: the standard defaults file, the system clock and the application's version.
Tracker& standard();

// Starts this run's record and reads the one the previous run left. Called once, when the application has launched.
void begin();
// Marks this run as ended normally.
void end();
// The previous run did not reach end().
bool endedBadly();
// The previous run's record; absent on the first run and when it can't be read.
std::optional<Record> previous();
// The main thread stopped answering at `since`; `stack` is its sampled stack.
void hangBegan(System::Date since, std::vector<std::string> stack);
// The hang in progress ended after `seconds`; it moves to the front of the recent hangs, which keep five.
void hangEnded(double seconds);
// The stored finished hangs, newest first.
std::vector<Hang> recentHangs();

} // namespace MarblethCore::LastRun
