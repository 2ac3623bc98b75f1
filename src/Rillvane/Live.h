#pragma once

#include "MarblethCore/Log.h"
#include "MarblethCore/Subscription.h"
#include "RillvaneCore/FileName.h"
#include "RillvaneEngine/Config.h"
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneEngine/Ports.h"
#include "RillvaneLinux/DBusNotifier.h"
#include "RillvaneLinux/NetworkWatch.h"
#include "RillvaneSettings/Settings.h"
#include "System/MainQueue.h"
#include "System/Url.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace Rillvane {

// The engine's part of the application's root: the one download engine with one instance of each of its ports, the
// notifier it reports to and the network watch, all made when the value is made, in a fixed order, and gone with it
// in reverse. The engine starts from the settings of that moment; every settings value assigned afterwards first
// sets detailed logging and then reaches the engine. Windows, menus, commands and reports reach the engine only
// through `manager()`, handed to them by reference.
//
// Made and used on the main thread, where the settings are assigned. The notifier's type is a parameter so that
// tests can watch what the engine reports.
template <class NotifierType> class BasicLive {
public:
    template <class T> using Make = std::function<std::shared_ptr<T>()>;

    // How each piece is made; every maker is called exactly once, while the root is made.
    struct Parts {
        Make<NotifierType> notifier;
        std::function<std::unique_ptr<RillvaneLinux::NetworkWatch>()> network;
        Make<RillvaneEngine::HTTPTransport> transport;
        Make<RillvaneEngine::FileStore> files;
        Make<RillvaneEngine::Scheduler> scheduler;
        Make<RillvaneEngine::DownloadStore> store;
        Make<RillvaneEngine::PowerAssertion> power;
        // Numbers in [0, 1) for the engine's retry jitter; empty for the system's random generator.
        RillvaneEngine::DownloadManager::Random random;
        // The type registry that names files by their media type; empty for the built-in table alone.
        RillvaneCore::FileName::TypeRegistry types;
    };

    // One at a time, in this order: the transport, the file store, the scheduler, the download store, the power
    // adapter and the notifier; the engine over them, which owns the ports from then on; its settings subscription;
    // then the network watch, which whoever starts the application starts. Building the engine starts nothing and
    // loads nothing.
    BasicLive(RillvaneSettings::Settings& settings, const Parts& parts) {
        RillvaneEngine::Config config = settings.config();
        auto transport = parts.transport();
        auto files = parts.files();
        auto scheduler = parts.scheduler();
        auto store = parts.store();
        auto power = parts.power();
        notifier_ = parts.notifier();
        manager_ = std::make_unique<RillvaneEngine::DownloadManager>(
            std::move(config), std::move(transport), std::move(files), std::move(scheduler), std::move(store),
            std::move(power), notifier_, parts.random, RillvaneEngine::DownloadManager::Clock{},
            RillvaneEngine::Tunables{}, parts.types);

        // The stream delivers the current value at once: the engine was just built from it, so only the values
        // assigned from now on are passed on, each one, also one equal to the value before.
        RillvaneEngine::DownloadManager* engine = manager_.get();
        settingsSubscription_ = settings.subscribe([this, engine](const RillvaneEngine::Config& value) {
            if (!following_) {
                return;
            }
            // First, so that the engine's own messages about the change are already written at the new level.
            MarblethCore::Log::setDetailed(value.detailedLogging);
            engine->apply(value);
        });
        following_ = true;
        network_ = parts.network();
    }
    BasicLive(const BasicLive&) = delete;
    BasicLive& operator=(const BasicLive&) = delete;

    // The engine, made with the root.
    RillvaneEngine::DownloadManager& manager() { return *manager_; }
    const RillvaneEngine::DownloadManager& manager() const { return *manager_; }
    // The notifier the engine reports to.
    NotifierType& notifier() { return *notifier_; }
    // The network watch; whoever starts the application starts it.
    RillvaneLinux::NetworkWatch& network() { return *network_; }

private:
    // Declared so that they go in reverse: the network watch first, then the subscription, then the engine with its
    // ports, and only then the notifier, which the engine shares.
    std::shared_ptr<NotifierType> notifier_;
    std::unique_ptr<RillvaneEngine::DownloadManager> manager_;
    MarblethCore::Subscription settingsSubscription_;
    bool following_ = false;
    std::unique_ptr<RillvaneLinux::NetworkWatch> network_;
};

// The application's engine part of the root.
using Live = BasicLive<RillvaneLinux::DBusNotifier>;

// The Linux adapters, as the application makes them: the transport over libcurl, the disk file store, the
// scheduler on the event loop, the download list at `downloadList`, the idle inhibitor of logind and the network
// watch over the system bus, the notifier over the session bus reading `settings`, and the shared MIME database.
// Without a bus those adapters quietly do nothing. Every adapter's callbacks come through `main`, which must outlive
// them; `listTrouble`, when given, is told (on the main queue) each sentence the download list has for the user.
// Called once the application object exists.
Rillvane::Live::Parts linuxParts(const RillvaneSettings::Settings& settings, System::MainQueue& main,
                                 const System::Url& downloadList, std::function<void(std::string)> listTrouble = {});

} // namespace Rillvane
