#pragma once

#include "RillvaneShell/CommandCenter.h"
#include "System/MainQueue.h"
#include "System/SerialQueue.h"

namespace RillvaneShell {

// The command words that act on the application rather than on one download. Each starts on the main thread;
// log and diagnostics answer later, from the main queue, with text for a problem report.
class AppCommands {
public:
    using Arguments = CommandCenter::Arguments;
    using Completion = CommandCenter::Completion;

    // The minutes of log the log command prints.
    static constexpr double logMinutes = 10;

    // `main` runs its work on the main thread and outlives this object.
    explicit AppCommands(System::MainQueue& main);

    // The handlers for the center; they use this object, which must outlive them.
    CommandCenter::Handlers handlers();

    // The last ten minutes of the program's log, read off the main thread; answers on the main queue.
    void log(Completion completion);
    // The diagnostics report; answers on the main queue once it is built.
    void diagnostics(Completion completion) const;

private:
    System::MainQueue& main_;
    // Reading the log can take a while; it stays off the main thread. Destroying the commands finishes reads
    // already asked for.
    System::SerialQueue reader_{"rillvane.log"};
};

} // namespace RillvaneShell
