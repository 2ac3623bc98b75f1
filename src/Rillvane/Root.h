#pragma once

#include "Marbleth/CrashNote.h"
#include "Marbleth/QtPanels.h"
#include "Marbleth/Updates.h"
#include "Marbleth/WhatsNew.h"
#include "Rillvane/AppDelegate.h"
#include "Rillvane/Live.h"
#include "RillvaneDesktop/AutostartEntry.h"
#include "RillvaneDesktop/DesktopWorkspace.h"
#include "RillvaneDesktop/QtFolderPanel.h"
#include "RillvaneLinux/FileReveal.h"
#include "RillvaneLinux/QtMainQueue.h"
#include "RillvaneSettings/Settings.h"
#include "RillvaneShell/AppCommands.h"
#include "RillvaneShell/CommandCenter.h"
#include "RillvaneShell/DownloadActions.h"
#include "RillvaneShell/DownloadCommands.h"
#include "RillvaneShell/InstanceLock.h"
#include "RillvaneShell/LinkScheme.h"
#include "RillvaneShell/SettingsCommands.h"
#include "RillvaneShell/ShowCommand.h"
#include "RillvaneUI/Downloads/DownloadsModel.h"
#include "RillvaneUI/Settings/SettingsRouter.h"
#include "RillvaneUI/StatusMenu/TrayPresence.h"
#include "RillvaneUI/WindowCommands.h"
#include "RillvaneUI/WindowsUI.h"
#include "System/Defaults.h"
#include "System/Url.h"

#include <optional>

namespace Rillvane {

// The application's composition root: every object of a running application that is not a process-wide service,
// made eagerly, in the order of its members, and gone in reverse. Each part reaches the ones made before it as
// constructor references: there is one main queue, one settings object, one update service, one engine with its
// ports, one window opener, one set of commands and one delegate, and none of them is reachable as a global. The
// log ring, the crash writer, the last-run record and the hang watch stay process-wide.
//
// Made on the main thread once the application object exists; making it loads the settings but starts nothing and
// loads no download. Two roots over different defaults and download lists live side by side without meeting.
class Root {
public:
    // `instance` is the instance lock the launch took, absent when whoever starts the control server takes it;
    // `defaults` holds the settings and What's New's marker and outlives the root; `downloadList` is where the
    // engine keeps its list.
    Root(std::optional<RillvaneShell::InstanceLock> instance, System::Defaults& defaults,
         const System::Url& downloadList);
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    System::MainQueue& main() { return main_; }
    RillvaneSettings::Settings& settings() { return settings_; }
    Marbleth::Updates& updates() { return updates_; }
    Rillvane::Live& live() { return live_; }
    // What the windows, menus and commands call `Live.manager`.
    RillvaneEngine::DownloadManager& manager() { return live_.manager(); }
    // What the command line and the windows do to downloads.
    RillvaneShell::DownloadActions& actions() { return actions_; }
    RillvaneShell::Windows& windows() { return windows_; }
    Marbleth::WhatsNew::Notes& whatsNew() { return whatsNew_; }
    Marbleth::CrashNote::Notes& crashNote() { return crashNote_; }
    const RillvaneShell::CommandCenter& center() const { return center_; }
    const RillvaneShell::LinkScheme& links() const { return links_; }
    AppDelegate& delegate() { return delegate_; }

private:
    RillvaneShell::CommandCenter::Handlers handlers();
    // How the window opener makes each kind of window the application has.
    RillvaneUI::WindowsUI::Views views();

    RillvaneLinux::QtMainQueue main_;
    // The desktop's panels, handed to everything that asks the user for a file, a folder or an answer.
    Marbleth::QtPanels panels_;
    RillvaneDesktop::QtFolderPanel folderPanel_;
    System::Defaults& defaults_;
    RillvaneSettings::Settings settings_;
    Marbleth::Updates updates_;
    Rillvane::Live live_;
    Marbleth::WhatsNew::Notes whatsNew_;
    Marbleth::CrashNote::Notes crashNote_;
    RillvaneShell::DownloadActions actions_;
    // The Downloads window's rows, refreshed by the delegate's engine subscription, after the tray icon.
    RillvaneUI::DownloadsModel downloadsModel_;
    RillvaneLinux::FileReveal reveal_;
    RillvaneDesktop::DesktopWorkspace workspace_;
    // The pane the settings window shows, kept while the window is closed.
    RillvaneUI::SettingsRouter router_;
    RillvaneDesktop::AutostartEntry loginItem_ = RillvaneDesktop::AutostartEntry::standard();
    // Whether a system tray shows the icon, which the tray icon keeps up to date.
    RillvaneUI::TrayPresence tray_;
    // What the kinds of window not built yet fall back to.
    RillvaneUI::WindowsUI windows_;
    RillvaneShell::DownloadCommands downloadCommands_;
    RillvaneShell::AppCommands appCommands_;
    RillvaneShell::SettingsCommands settingsCommands_;
    RillvaneUI::WindowCommands windowCommands_;
    RillvaneShell::ShowCommand showCommand_;
    RillvaneShell::CommandCenter center_;
    RillvaneShell::LinkScheme links_;
    AppDelegate delegate_;
};

} // namespace Rillvane
