#include "Rillvane/AppDelegate.h"

#include "Marbleth/CrashNote.h"
#include "Marbleth/Diagnostics.h"
#include "Marbleth/HangWatch.h"
#include "Marbleth/Updates.h"
#include "Marbleth/WhatsNew.h"
#include "MarblethCore/LastRun.h"
#include "MarblethCore/Log.h"
#include "Rillvane/Live.h"
#include "Rillvane/Releases.h"
#include "Rillvane/RillvaneReport.h"
#include "Rillvane/Settings/Settings.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>
#include <QTimer>
#include <cstdio>
#include <utility>

namespace Rillvane {
namespace {

// Windows and the menu-bar item are not part of this build: what would open one is logged and written to standard
// error, so that nothing the user asked for passes silently.
void noWindow(const std::string& what) {
    MarblethCore::Log::lifecycle()([&] { return "no window in this build for " + what; });
    std::fprintf(stderr, "Rillvane: no window in this build for %s\n", what.c_str());
}

} // namespace

AppDelegate::AppDelegate(System::MainQueue& main)
    : main_(main), server_(main, [this](CommandCenter::Arguments arguments, CommandCenter::Completion completion) {
          command(std::move(arguments), std::move(completion));
      }) {}

void AppDelegate::didFinishLaunching() {
    // This run's record; the previous one is kept for the crash note.
    MarblethCore::LastRun::begin();
    // The hang watch looks after the main thread from here on.
    Marbleth::HangWatch::shared().start(main_);
    // Detailed logging as the settings say; their first use loads the stored settings.
    MarblethCore::Log::setDetailed(Settings::shared().config().detailedLogging);
    // The main menu belongs to the Downloads window, which this build doesn't have.
    // The application's part of the crash note and the diagnostics report.
    RillvaneReport::configure([](const Marbleth::CrashNote::Model& model) {
        noWindow(
            std::string(model.kind == Marbleth::CrashNote::Model::Kind::crash ? "the crash note" : "the hang note") +
            " of version " + model.version + ":\n" + model.summary);
    });
    Marbleth::Diagnostics::configurePasteboard([](const std::string& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(QString::fromStdString(text));
        }
    });
    // What's New: the releases it tells of and the windows it would open.
    Marbleth::WhatsNew::configure(
        Releases::all([](std::string_view pane) { noWindow("the settings, pane " + std::string(pane)); }), std::nullopt,
        [] { return Settings::shared().config().hasCompletedOnboarding; },
        [](const std::vector<Marbleth::WhatsNew::Release>& releases) {
            noWindow("What's New (" + std::to_string(releases.size()) + " releases)");
        });
    // The engine, built and not yet started; the commands reach it from here on.
    RillvaneEngine::DownloadManager& manager = Live::shared().manager();
    commands_.emplace(manager, [] { return Settings::shared().folder(); });
    appCommands_.emplace(main_);
    CommandCenter::Handlers handlers = commands_->handlers();
    handlers.merge(appCommands_->handlers());
    center_.emplace(std::move(handlers));
    // The menu-bar item and the Downloads window's model that the engine's changes refresh are not part of
    // this build, so the engine keeps no change callback.
    manager.onChange = nullptr;
    // The notifier listens for its notifications' actions from when it is made.
    Live::shared().notifier();
    // The engine and the command-line socket start at the first network report, which the engine learns first,
    // or after a second without one.
    started_ = false;
    Live::shared().network().start([this](bool online, std::optional<RillvaneEngine::LimitedNetwork> limited) {
        RillvaneEngine::DownloadManager& engine = Live::shared().manager();
        engine.setOnline(online);
        engine.setLimitedNetwork(limited);
        startOnce();
    });
    QTimer::singleShot(fallbackMilliseconds, context_.get(), [this] { startOnce(); });
    // The Services entry belongs to the menu-bar item.
    // The update service starts; the menu-bar item it would redraw is not part of this build.
    Marbleth::Updates::shared().setOnChange(nullptr);
    Marbleth::Updates::shared().start();
    // The Welcome window until onboarding is done.
    if (!Settings::shared().config().hasCompletedOnboarding) {
        noWindow("the Welcome window");
    }
    // What's New after an update, and the note about a crash or hang of the last run.
    Marbleth::WhatsNew::showIfUpdated();
    Marbleth::CrashNote::showIfNeeded();
}

void AppDelegate::startOnce() {
    if (started_) {
        return;
    }
    started_ = true;
    Live::shared().manager().start();
    server_.start();
}

void AppDelegate::willTerminate() {
    // An engine that never started has loaded nothing: stopping it would save its empty list over the saved one.
    if (started_) {
        Live::shared().manager().stop();
    }
    server_.stop();
    MarblethCore::LastRun::end();
    // Its checks post to the main queue, which goes soon after.
    Marbleth::HangWatch::shared().stop();
}

void AppDelegate::open(const std::vector<std::string>& links) {
    const LinkScheme::Windows shown = windows();
    for (const std::string& link : links) {
        if (LinkScheme::isSchemeLink(link)) {
            LinkScheme::open(link, shown);
        }
    }
}

bool AppDelegate::shouldHandleReopen() {
    windows().showDownloads();
    return false;
}

LinkScheme::Windows AppDelegate::windows() {
    LinkScheme::Windows made;
    made.showAdd = [](const std::vector<System::Url>& links, const std::optional<System::Url>& referrer) {
        std::string what =
            "New Download with " + std::to_string(links.size()) + (links.size() == 1 ? " link" : " links");
        if (referrer) {
            what += " and a referrer";
        }
        noWindow(what);
    };
    made.showDownloads = [] { noWindow("the Downloads window"); };
    made.showSettings = [](std::string_view pane) { noWindow("the settings, pane " + std::string(pane)); };
    made.showWelcome = [] { noWindow("the Welcome window"); };
    made.showWhatsNew = [] { Marbleth::WhatsNew::showLatest(); };
    return made;
}

void AppDelegate::command(CommandCenter::Arguments arguments, CommandCenter::Completion completion) {
    if (!arguments.empty() && arguments.front() == openWord) {
        arguments.erase(arguments.begin());
        if (arguments.empty()) {
            shouldHandleReopen();
        } else {
            open(arguments);
        }
        completion(CommandCenter::Reply::done());
        return;
    }
    if (!center_) {
        completion(CommandCenter::Reply::refused("Rillvane is still starting."));
        return;
    }
    center_->run(std::move(arguments), std::move(completion));
}

} // namespace Rillvane
