#include "Rillvane/AppDelegate.h"

#include "Marbleth/Diagnostics.h"
#include "Marbleth/HangWatch.h"
#include "MarblethCore/AppIdentity.h"
#include "MarblethCore/LastRun.h"
#include "MarblethCore/Log.h"
#include "RillvaneShell/Releases.h"
#include "RillvaneShell/RillvaneReport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>
#include <QTimer>
#include <utility>

namespace Rillvane {

AppDelegate::AppDelegate(Services services, std::optional<RillvaneShell::InstanceLock> instance)
    : services_(services), server_(
                               services.main,
                               [this](RillvaneShell::CommandCenter::Arguments arguments,
                                      RillvaneShell::CommandCenter::Completion completion) {
                                   command(std::move(arguments), std::move(completion));
                               },
                               std::move(instance)),
      serviceProvider_(services.windows) {}

AppDelegate::~AppDelegate() {
    // The item's menu and the update service's callback reach the engine, which goes with the root.
    services_.updates.setOnChange(nullptr);
    engineChanges_.reset();
    // The gather reads the engine and the settings, which go with the root.
    Marbleth::Diagnostics::configure({});
}

void AppDelegate::startUp() {
    RillvaneSettings::Settings& settings = services_.settings;
    RillvaneShell::Windows& windows = services_.windows;
    // This run's record; the previous one is kept for the crash note.
    MarblethCore::LastRun::begin();
    // The hang watch looks after the main thread from here on.
    Marbleth::HangWatch::shared().start(services_.main);
    // Detailed logging as the settings say.
    MarblethCore::Log::setDetailed(settings.config().detailedLogging);
    // The main menu is the Downloads window's menu bar, attached as the window opener makes that window.
    // The application's part of the crash note and the diagnostics report.
    RillvaneShell::RillvaneReport::configure(
        services_.crashNote, [&windows](const Marbleth::CrashNote::Model& model) { windows.showCrashNote(model); },
        RillvaneEngine::DownloadViews(services_.live.manager()), settings);
    Marbleth::Diagnostics::configureClipboard([](const std::string& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(QString::fromStdString(text));
        }
    });
    // What's New: the releases it tells of and the windows it opens.
    services_.whatsNew.configure(
        RillvaneShell::Releases::all([&windows](RillvaneShell::SettingsPane pane) { windows.showSettings(pane); }),
        std::nullopt, [&settings] { return settings.config().hasCompletedOnboarding; },
        [&windows](const std::vector<Marbleth::WhatsNew::Release>& releases) { windows.showWhatsNew(releases); });
    RillvaneEngine::DownloadManager& engine = services_.live.manager();
    RillvaneLinux::DBusNotifier& notifier = services_.live.notifier();
    // A failure's Try Again resumes the download, as the row's button does.
    notifier.setRetry([&actions = services_.actions](std::int64_t id) { actions.resume(id); });
    // A click on a failure's notification shows the Downloads window at its row.
    notifier.setShowRow([&windows](std::int64_t id) { windows.showDownloads(id); });
    statusMenu_ = std::make_unique<RillvaneUI::StatusMenu>(RillvaneUI::StatusMenu::Services{
        RillvaneEngine::DownloadViews(engine), services_.actions, services_.updates, windows, serviceProvider_,
        [] { QCoreApplication::quit(); }, [&notifier](const std::string& text) { notifier.notice(text); },
        services_.tray});
    // Without a tray the application would be on no screen at all: its Downloads window shows at start and
    // whenever the tray goes.
    QObject::connect(&services_.tray, &RillvaneUI::TrayPresence::changed, context_.get(), [&windows](bool inUse) {
        if (!inUse) {
            windows.showDownloads(std::nullopt);
        }
    });
    if (!services_.tray.inUse()) {
        windows.showDownloads(std::nullopt);
    }
    engineChanges_.emplace(
        engine.onChange([this](const RillvaneEngine::DownloadManager::Change& change) { gatherChange(change); }));
    // The notifier listens for its notifications' actions from when it is made, with the root.
    // The engine learns the network state of a report before it starts at that report.
    started_ = false;
    services_.live.network().start([this](bool online, std::optional<RillvaneEngine::LimitedNetwork> limited) {
        RillvaneEngine::DownloadManager& engine = services_.live.manager();
        engine.setOnline(online);
        engine.setLimitedNetwork(limited);
        startOnce();
    });
    QTimer::singleShot(fallbackMilliseconds, context_.get(), [this] { startOnce(); });
    // The Services entry is the tray icon's middle click, which the item has taken since it was made.
    services_.updates.setOnChange([this] { statusMenu_->update(); });
    services_.updates.start();
    // The Welcome window until onboarding is done.
    if (!settings.config().hasCompletedOnboarding) {
        windows.showWelcome();
    }
    // What's New after an update, and the note about a crash or hang of the last run.
    services_.whatsNew.showIfUpdated(services_.defaults, MarblethCore::AppIdentity::current().version());
    services_.crashNote.showIfNeeded();
}

void AppDelegate::gatherChange(const RillvaneEngine::DownloadManager::Change& change) {
    // The engine tells of every step of every download, several for each small file; what the item and the window
    // show is brought up to date once for all the changes of a turn of the event loop, after the events queued in it,
    // and at most once a frame: a change after a quiet spell shows at once, a stream of them as a screen draws.
    if (pendingChange_) {
        pendingChange_->absorb(change);
        return;
    }
    pendingChange_ = change;
    const auto since = std::chrono::steady_clock::now() - lastShown_;
    const auto wait =
        since < frame ? std::chrono::ceil<std::chrono::milliseconds>(frame - since) : std::chrono::milliseconds(0);
    QTimer::singleShot(wait, context_.get(), [this] { showChange(); });
}

void AppDelegate::showChange() {
    if (!pendingChange_) {
        return;
    }
    const RillvaneEngine::DownloadManager::Change change = std::move(*pendingChange_);
    pendingChange_.reset();
    lastShown_ = std::chrono::steady_clock::now();
    // One call for both, so that the item hears of each change before the Downloads window's model does.
    statusMenu_->update();
    if (services_.refreshDownloads) {
        services_.refreshDownloads(change);
    }
}

void AppDelegate::startOnce() {
    if (started_) {
        return;
    }
    started_ = true;
    services_.live.manager().start();
    server_.start();
}

void AppDelegate::shutDown() {
    // An engine that never started has loaded nothing: stopping it would save its empty list over the saved one.
    if (started_) {
        services_.live.manager().stop();
    }
    server_.stop();
    MarblethCore::LastRun::end();
    // Its checks post to the main queue, which goes soon after.
    Marbleth::HangWatch::shared().stop();
}

std::optional<std::string> AppDelegate::open(const std::vector<std::string>& links) {
    std::optional<std::string> refusal;
    for (const std::string& link : links) {
        if (auto problem = services_.links.open(link); problem && !refusal) {
            refusal = std::move(problem); // the first; the others are still carried out
        }
    }
    return refusal;
}

void AppDelegate::reopen() {
    services_.windows.showDownloads(std::nullopt);
}

void AppDelegate::command(RillvaneShell::CommandCenter::Arguments arguments,
                          RillvaneShell::CommandCenter::Completion completion) {
    if (!arguments.empty() && arguments.front() == openWord) {
        arguments.erase(arguments.begin());
        if (arguments.empty()) {
            reopen();
        } else if (auto refusal = open(arguments)) {
            // Handed over by the desktop, the sentence may reach no terminal; the log keeps why.
            MarblethCore::Log::lifecycle()([&] { return "a link wasn't opened: " + *refusal; });
            completion(RillvaneShell::CommandCenter::Reply::refused(std::move(*refusal)));
            return;
        }
        completion(RillvaneShell::CommandCenter::Reply::done());
        return;
    }
    services_.center.run(std::move(arguments), std::move(completion));
}

} // namespace Rillvane
