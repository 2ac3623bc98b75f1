#pragma once

#include "Rillvane/AppCommands.h"
#include "Rillvane/CommandCenter.h"
#include "Rillvane/ControlServer.h"
#include "Rillvane/DownloadCommands.h"
#include "Rillvane/LinkScheme.h"
#include "System/MainQueue.h"

#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Rillvane {

// The running application's start-up and shut-down, the links it is asked to open and the control server it
// serves. Start-up sets the framework services up, builds the engine and starts the network watch; the engine and
// the control server start exactly once, at the first network report or a second after launch, whichever comes
// first. Main thread only.
class AppDelegate {
public:
    // The request a second launch forwards to the running application: this word, then the links it was given.
    // It begins with "-", so no command-line client ever sends it.
    static constexpr std::string_view openWord = "--open-url";
    // How long after start-up the engine starts when no network report came first.
    static constexpr int fallbackMilliseconds = 1000;

    // `main` runs its work on this thread and outlives the delegate.
    explicit AppDelegate(System::MainQueue& main);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Takes the instance lock; false while another application of this user holds it. Before anything else.
    bool claimInstance() { return server_.claimInstance(); }

    // Once launching has finished: the start-up sequence.
    void didFinishLaunching();
    // At a normal quit: the engine stopped (list saved and flushed), the socket closed and removed, the run clean.
    void willTerminate();
    // Links the application is asked to open; only those of the "rillvane" scheme, exactly so written, are handled.
    void open(const std::vector<std::string>& links);
    // The application opened again while it runs: the Downloads window. Never anything else to do.
    bool shouldHandleReopen();

    // Whether the engine and the control server have started.
    bool started() const { return started_; }

private:
    void startOnce();
    void command(CommandCenter::Arguments arguments, CommandCenter::Completion completion);
    LinkScheme::Windows windows();

    System::MainQueue& main_;
    ControlServer server_;
    std::optional<DownloadCommands> commands_;
    std::optional<AppCommands> appCommands_;
    std::optional<CommandCenter> center_;
    bool started_ = false;
    // Timers scheduled for the delegate go with it.
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

} // namespace Rillvane
