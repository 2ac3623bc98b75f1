#pragma once

#include "RillvaneShell/CommandCenter.h"
#include "RillvaneShell/SettingsPane.h"
#include "RillvaneUI/Snapshot.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace RillvaneUI {

// The command words about the application's windows: state and snapshot report what is on screen, settings, welcome,
// whats-new and crash-note open their windows. Each starts on the main thread; snapshot answers 0.3 s later, from the
// main queue, so that a window opened just before has been drawn.
class WindowCommands {
public:
    using Arguments = RillvaneShell::CommandCenter::Arguments;
    using Completion = RillvaneShell::CommandCenter::Completion;

    // How long snapshot waits before it draws, in milliseconds.
    static constexpr int snapshotDelay = 300;

    struct Actions {
        std::function<void()> showWhatsNew; // the latest release's notes
        // The note on the newest crash or hang, then, on the main queue, whether there was one to show.
        std::function<void(std::function<void(bool shown)>)> showCrashNote;
        std::function<void(RillvaneShell::SettingsPane pane)> showSettings;
        std::function<void()> showWelcome;
    };

    // The sources and the actions outlive this object.
    WindowCommands(Snapshot::Sources sources, Actions actions);
    WindowCommands(const WindowCommands&) = delete;
    WindowCommands& operator=(const WindowCommands&) = delete;

    // The handlers for the center; they use this object, which must outlive them.
    RillvaneShell::CommandCenter::Handlers handlers();

    // The pane a `settings` argument names, in any letter case; "general" for none or a name of no pane.
    static RillvaneShell::SettingsPane pane(const Arguments& arguments);

    void state(const Completion& completion) const;
    // The folder is the first argument (else the default folder), the prefix the second followed by "-".
    void snapshot(const Arguments& arguments, Completion completion);

private:
    // Why snapshots can't be saved into the folder under the name the arguments give, told before anything is drawn:
    // an empty name or one with a "/", a file name past the system's 255 bytes, a folder that can't be made or takes
    // no files. Makes the folder.
    std::optional<std::string> whyNoSnapshots(const std::filesystem::path& folder, const Arguments& arguments) const;
    static RillvaneShell::CommandCenter::Reply refusal(const std::filesystem::path& folder, const std::string& why);

    Snapshot::Sources sources_;
    Actions actions_;
    // Snapshots still waiting to be drawn go with the commands.
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

} // namespace RillvaneUI
