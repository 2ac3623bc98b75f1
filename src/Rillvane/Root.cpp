/*
 * Wires the parts of one running application together. The constructor hands members to the ones
 * that use them, and where a part must reach one made later, it gets a lambda that looks the
 * member up when called. While the members are being made, views() supplies the window opener with
 * its window factories, and handlers() gathers the command classes' handlers into one table for
 * the command center. Lambdas that capture the root are valid only while it lives, and must not
 * run before the members they use exist.
 */
#include "Rillvane/Root.h"

#include "Marbleth/CrashNoteView.h"
#include "Marbleth/Diagnostics.h"
#include "Marbleth/Panels.h"
#include "Marbleth/WhatsNewView.h"
#include "MarblethCore/AppIdentity.h"
#include "RillvaneLinux/DBusNotifier.h"
#include "RillvaneShell/Links.h"
#include "RillvaneUI/Add/AddView.h"
#include "RillvaneUI/Downloads/DownloadsView.h"
#include "RillvaneUI/Downloads/TraylessClose.h"
#include "RillvaneUI/FolderPanel.h"
#include "RillvaneUI/MainMenu/MainMenu.h"
#include "RillvaneUI/SavedGeometry.h"
#include "RillvaneUI/Settings/SettingsView.h"
#include "RillvaneUI/Snapshot.h"
#include "RillvaneUI/Symbols.h"
#include "RillvaneUI/Welcome/WelcomeView.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace Rillvane {
namespace {

// The notifier's permission and the notifications it has shown that are still open, as the state command lists them.
RillvaneUI::Snapshot::Notifications notificationsOf(const RillvaneLinux::DBusNotifier& notifier) {
    RillvaneUI::Snapshot::Notifications made;
    // There is no default branch: a permission outside these three would leave the text as the
    // snapshot constructs it.
    switch (notifier.permission()) {
    case RillvaneLinux::DBusNotifier::Permission::allowed:
        made.permission = "allowed";
        break;
    case RillvaneLinux::DBusNotifier::Permission::denied:
        made.permission = "denied";
        break;
    case RillvaneLinux::DBusNotifier::Permission::notAsked:
        made.permission = "not asked yet";
        break;
    }
    for (const RillvaneLinux::DBusNotifier::Delivered& delivered : notifier.delivered()) {
        // Title and body are joined into one line, so a title "Done" with the body "a.zip" is
        // listed as "Done: a.zip".
        made.delivered.push_back(delivered.content.title + ": " + delivered.content.body);
    }
    return made;
}

} // namespace

// Members are initialised in the order the header declares them, whatever the order of this list.
// A member passed by reference to another's constructor must therefore be declared before it, as
// the main queue, the panels and the settings are. Moving a declaration in the header can break
// this without any change here.
Root::Root(std::optional<RillvaneShell::InstanceLock> instance, System::Defaults& defaults,
           const System::Url& downloadList)
    : defaults_(defaults), settings_(RillvaneSettings::Settings::defaultsKey, defaults_),
      updates_(Marbleth::Updates::Environment::standard(panels_)),
      // The list's trouble reaches the Downloads window's notice; told on the main queue, so only once the root is
      // whole.
      live_(settings_, linuxParts(settings_, main_, downloadList,
                                  [this](std::string notice) { downloadsModel_.setNotice(std::move(notice)); })),
      crashNote_(Marbleth::CrashNote::Sources::standard(main_), Marbleth::CrashNote::Queues::standard()),
      actions_(live_.manager(), [this] { return settings_.folder(); }),
      downloadsModel_(RillvaneEngine::DownloadViews(live_.manager()),
                      [this] { return settings_.config().rules.rules; }),
      reveal_(QDBusConnection::sessionBus()),
      workspace_(panels_,
                 [this](const System::Url& file, const RillvaneDesktop::DesktopWorkspace::Failed& failed) {
                     // The workspace does not reveal files itself: it calls back here with the
                     // file and its own failure callback, which goes on unchanged to the D-Bus
                     // revealer.
                     reveal_.reveal(file, failed);
                 }),
      windows_(views()), downloadCommands_(actions_), appCommands_(main_),
      settingsCommands_(settings_, updates_, main_),
      windowCommands_(RillvaneUI::Snapshot::Sources{
                          RillvaneEngine::DownloadViews(live_.manager()),
                          [this] { return notificationsOf(live_.notifier()); },
                          [this]() -> const RillvaneUI::Snapshot::TrayIcon* {
                              // The delegate is the last member made, so this lambda must not be
                              // called while the root is still being constructed. A null status
                              // menu becomes a null icon in the snapshot.
                              const RillvaneUI::StatusMenu* item = delegate_.statusMenu();
                              return item ? &item->snapshotItem() : nullptr;
                          },
                          [this] { return windows_.activationPolicy() == RillvaneUI::ActivationPolicy::regular; }},
                      RillvaneUI::WindowCommands::Actions{
                          [this] { whatsNew_.showLatest(); },
                          [this](std::function<void(bool)> shown) { crashNote_.showLatest(std::move(shown)); },
                          [this](RillvaneShell::SettingsPane pane) { windows_.showSettings(pane); },
                          [this] { windows_.showWelcome(); }}),
      showCommand_(actions_, windows_), center_(handlers()), links_(windows_, whatsNew_),
      delegate_(
          AppDelegate::Services{
              main_, defaults_, settings_, updates_, live_, actions_, windows_, whatsNew_, crashNote_, center_, links_,
              [this](const RillvaneEngine::DownloadManager::Change& change) { downloadsModel_.update(change); }, tray_},
          std::move(instance)) {}

// Runs inside the initialiser of the command center, so the five command members it reads must be
// declared before that member. Both checks throw, and a throw here abandons the construction of
// the whole root, so a gap or a clash in the table shows at launch and not when a command arrives.
RillvaneShell::CommandCenter::Handlers Root::handlers() {
    RillvaneShell::CommandCenter::Handlers made;
    // Each table is taken by value because merge takes entries out of its source, and the elements
    // of a braced list are const.
    for (RillvaneShell::CommandCenter::Handlers some :
         {downloadCommands_.handlers(), appCommands_.handlers(), settingsCommands_.handlers(),
          windowCommands_.handlers(), showCommand_.handlers()}) {
        // Merging moves over the entries whose word is new and leaves the others behind. If `made`
        // already has "a" and `some` holds "a" and "b", then "b" moves and "a" stays, so anything
        // left in `some` is a duplicate.
        made.merge(some);
        // Each word of the table has one handler, from the commands class that carries it out.
        if (!some.empty()) {
            throw std::logic_error("two handlers for the command word " + some.begin()->first);
        }
    }
    // Checked only after all the tables are merged, since a word missing from one class may be
    // handled by another. Only the first missing word is named.
    if (const auto missing = RillvaneShell::CommandCenter::unhandled(made); !missing.empty()) {
        throw std::logic_error("no handler for the command word " + std::string(missing.front()));
    }
    return made;
}

// Called while the window opener itself is being initialised, so it only stores lambdas and runs
// none of them. They may use the opener, since they run once it exists.
RillvaneUI::WindowsUI::Views Root::views() {
    RillvaneUI::WindowsUI::Views made;
    made.add = [this](const std::vector<System::Url>& links, const std::optional<System::Url>& referrer,
                      RillvaneUI::WindowsUI::Close close) {
        // The clipboard search is passed as a function and not as a result, so the clipboard is
        // read when the view calls it.
        return std::make_unique<RillvaneUI::AddView>(
            actions_, settings_, [] { return RillvaneShell::Links::findOnClipboard(); }, folderPanel_, panels_, links,
            referrer, std::move(close));
    };
    made.whatsNew = [](const std::vector<Marbleth::WhatsNew::Release>& releases, RillvaneUI::WindowsUI::Close close) {
        const MarblethCore::AppIdentity& identity = MarblethCore::AppIdentity::current();
        return std::make_unique<Marbleth::WhatsNewView>(releases, std::move(close), identity.name, identity.version(),
                                                        RillvaneUI::Symbols::image);
    };
    made.welcome = [this](RillvaneUI::WindowsUI::Close close) {
        // The tray presence is declared before the window opener and so is destroyed after it.
        return std::make_unique<RillvaneUI::WelcomeView>(settings_, windows_, std::move(close), &tray_);
    };
    made.crashNote = [this](const Marbleth::CrashNote::Model& model, RillvaneUI::WindowsUI::Close close) {
        return std::make_unique<Marbleth::CrashNoteView>(
            model, std::move(close),
            Marbleth::CrashNoteView::Environment::standard(crashNote_, RillvaneUI::Symbols::image));
    };
    made.downloads = [this] {
        return std::make_unique<RillvaneUI::DownloadsView>(
            RillvaneUI::DownloadsView::Services{downloadsModel_, actions_, windows_, workspace_, panels_, &tray_});
    };
    made.selectDownload = [](QWidget& view, std::optional<std::int64_t> select) {
        // The opener hands over a plain widget. The cast gives null for any other kind of view,
        // which is then left alone; an empty selection still reaches prepare.
        if (auto* downloads = qobject_cast<RillvaneUI::DownloadsView*>(&view)) {
            downloads->prepare(select);
        }
    };
    made.settings = [this] {
        RillvaneUI::SettingsView::Services services{
            settings_,
            router_,
            panels_,
            loginItem_,
            updates_,
            whatsNew_,
            [this](std::function<void()> then) { Marbleth::Diagnostics::copy(main_, std::move(then)); },
            {}};
        return std::make_unique<RillvaneUI::SettingsView>(std::move(services));
    };
    // The widget is ignored: the settings view was built on the same router, so setting the pane
    // there is enough.
    made.showPane = [this](QWidget&, RillvaneShell::SettingsPane pane) { router_.setPane(pane); };
    // Runs with the finished window and adds what belongs around it. Kinds other than settings and
    // downloads pass through untouched.
    made.made = [this](RillvaneUI::WindowsUI::Kind kind, QWidget& window) {
        // The two windows kept between showings remember their frames; each owns its saved geometry, as its child.
        if (kind == RillvaneUI::WindowsUI::Kind::settings) {
            // The two windows use different names, so that their frames are saved apart.
            new RillvaneUI::SavedGeometry(window, defaults_, "RillvaneSettings");
        } else if (kind == RillvaneUI::WindowsUI::Kind::downloads) {
            new RillvaneUI::SavedGeometry(window, defaults_, "RillvaneDownloads");
            // Without a tray, closing it asks first: nothing else would be left on screen.
            new RillvaneUI::TraylessClose(window, tray_, panels_, [] { QCoreApplication::quit(); });
            // The main menu shows while the Downloads window is open, as its menu bar.
            RillvaneUI::MainMenu::attach(window,
                                         RillvaneUI::MainMenu::Targets{windows_, [this] { whatsNew_.showLatest(); }});
        }
    };
    return made;
}

} // namespace Rillvane
