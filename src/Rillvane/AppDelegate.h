#pragma once

#include "Marbleth/CrashNote.h"
#include "Marbleth/Updates.h"
#include "Marbleth/WhatsNew.h"
#include "Rillvane/Live.h"
#include "RillvaneSettings/Settings.h"
#include "RillvaneShell/CommandCenter.h"
#include "RillvaneShell/ControlServer.h"
#include "RillvaneShell/ControlSocket.h"
#include "RillvaneShell/DownloadActions.h"
#include "RillvaneShell/InstanceLock.h"
#include "RillvaneShell/LinkScheme.h"
#include "RillvaneShell/Windows.h"
#include "RillvaneUI/MainMenu/ServiceProvider.h"
#include "RillvaneUI/StatusMenu/StatusMenu.h"
#include "RillvaneUI/StatusMenu/TrayPresence.h"
#include "System/Defaults.h"
#include "System/MainQueue.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Rillvane {

// The running application's start-up and shut-down, the links it is asked to open and the control server it
// serves. Start-up sets the framework services up, hands the crash note and What's New their present actions and
// starts the network watch; the engine and the control server start exactly once, at the first network report or a
// second after launch, whichever comes first. Main thread only.
class AppDelegate {
public:
    // The request a second launch forwards to the running application: this word, then the links it was given.
    // It begins with "-", so no command-line client ever sends it.
    static constexpr std::string_view openWord = RillvaneShell::ControlSocket::openWord;
    // How long after start-up the engine starts when no network report came first.
    static constexpr int fallbackMilliseconds = 1000;

    // What the delegate works with: the root's parts, every one of which outlives the delegate.
    struct Services {
        System::MainQueue& main; // runs its work on this thread
        System::Defaults& defaults;
        RillvaneSettings::Settings& settings;
        Marbleth::Updates& updates;
        Rillvane::Live& live;
        // What the tray icon's menu does to downloads goes through these, as the windows' does.
        RillvaneShell::DownloadActions& actions;
        RillvaneShell::Windows& windows;
        Marbleth::WhatsNew::Notes& whatsNew;
        Marbleth::CrashNote::Notes& crashNote;
        const RillvaneShell::CommandCenter& center;
        const RillvaneShell::LinkScheme& links;
        // Brings the Downloads window's rows up to date with what the engine's notices name; run after a turn of the
        // event loop that had engine changes, at most once a frame, with them merged, after the tray icon's.
        std::function<void(const RillvaneEngine::DownloadManager::Change&)> refreshDownloads;
        // Whether a system tray shows the icon; the tray icon sets it.
        RillvaneUI::TrayPresence& tray;
    };

    // `instance` is the instance lock when the caller took it already.
    AppDelegate(Services services, std::optional<RillvaneShell::InstanceLock> instance);
    // Takes back what start-up handed to process-wide services.
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Once the event loop runs: the start-up sequence.
    void startUp();
    // At a normal quit, after the event loop: the engine stopped (list saved and flushed), the socket closed and
    // removed, the run clean.
    void shutDown();
    // Links the application is asked to open; only those of the "rillvane" scheme, exactly so written, are handled.
    // The sentence of the first that could not be carried out (the others still are), absent when all were.
    std::optional<std::string> open(const std::vector<std::string>& links);
    // The application opened again while it runs: the Downloads window.
    void reopen();

    // Whether the engine and the control server have started.
    bool started() const { return started_; }
    // The tray icon, made by start-up.
    RillvaneUI::StatusMenu* statusMenu() { return statusMenu_.get(); }
    const RillvaneUI::StatusMenu* statusMenu() const { return statusMenu_.get(); }

private:
    void startOnce();
    // Keeps the engine's notice with those not shown yet, and shows them all once the turn's events are handled, at
    // most once a frame.
    void gatherChange(const RillvaneEngine::DownloadManager::Change& change);
    void showChange();
    void command(RillvaneShell::CommandCenter::Arguments arguments,
                 RillvaneShell::CommandCenter::Completion completion);

    Services services_;
    RillvaneShell::ControlServer server_;
    RillvaneUI::ServiceProvider serviceProvider_;
    std::unique_ptr<RillvaneUI::StatusMenu> statusMenu_;
    std::optional<MarblethCore::Subscription> engineChanges_;
    // The engine's notices since the last shown, merged, and when the last were shown.
    static constexpr std::chrono::milliseconds frame{40};
    std::optional<RillvaneEngine::DownloadManager::Change> pendingChange_;
    std::chrono::steady_clock::time_point lastShown_;
    bool started_ = false;
    // Timers scheduled for the delegate go with it.
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

} // namespace Rillvane
