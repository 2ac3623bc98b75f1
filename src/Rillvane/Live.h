#pragma once

#include "Marbleth/Subscription.h"
#include "MarblethCore/Log.h"
#include "Rillvane/Linux/DBusNotifier.h"
#include "Rillvane/Linux/NetworkWatch.h"
#include "Rillvane/Settings/Settings.h"
#include "RillvaneEngine/Config.h"
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneEngine/Ports.h"

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace Rillvane {

// The composition root: the one download engine with one instance of each of its ports, the notifier it reports
// to and the network watch. Each is made on its first use, exactly once, and kept as long as the root. The engine
// starts from the settings of that moment; every settings value assigned afterwards first sets detailed logging and
// then reaches the engine. Windows, menus, commands and reports reach the engine only through `manager()`.
//
// Used on the main thread, where the settings are assigned; the one-time making is safe against concurrent first
// uses all the same. The notifier's type is a parameter so that tests can watch what the engine reports.
template <class NotifierType> class BasicLive {
public:
    template <class T> using Make = std::function<std::shared_ptr<T>()>;

    // How each piece is made; every maker is called at most once.
    struct Parts {
        Make<NotifierType> notifier;
        std::function<std::unique_ptr<NetworkWatch>()> network;
        Make<RillvaneEngine::HTTPTransport> transport;
        Make<RillvaneEngine::FileStore> files;
        Make<RillvaneEngine::Scheduler> scheduler;
        Make<RillvaneEngine::DownloadStore> store;
        Make<RillvaneEngine::PowerAssertion> power;
        // Numbers in [0, 1) for the engine's retry jitter; empty for the system's random generator.
        RillvaneEngine::DownloadManager::Random random;
    };

    // Makes nothing yet.
    BasicLive(Settings& settings, Parts parts) : settings_(settings), parts_(std::move(parts)) {}
    BasicLive(const BasicLive&) = delete;
    BasicLive& operator=(const BasicLive&) = delete;

    // The one instance of the application: the Linux adapters over the shared settings. Never destroyed, like
    // the engine it holds, so nothing of it depends on the order of teardown at exit.
    static BasicLive& shared();

    // The engine, built on the first call from the current settings and the ports, which it owns from then on.
    // Building it starts nothing and loads nothing.
    RillvaneEngine::DownloadManager& manager() {
        std::call_once(managerMade_, [this] { build(); });
        return *manager_;
    }

    // The notifier the engine reports to.
    NotifierType& notifier() {
        std::call_once(notifierMade_, [this] { notifier_ = parts_.notifier(); });
        return *notifier_;
    }

    // The network watch; whoever starts the application starts it.
    NetworkWatch& network() {
        std::call_once(networkMade_, [this] { network_ = parts_.network(); });
        return *network_;
    }

private:
    void build() {
        RillvaneEngine::Config config = settings_.config();
        // One at a time, in this order: the transport, the file store, the scheduler, the download store, the
        // power adapter, then the notifier.
        auto transport = parts_.transport();
        auto files = parts_.files();
        auto scheduler = parts_.scheduler();
        auto store = parts_.store();
        auto power = parts_.power();
        this->notifier();
        manager_ = std::make_unique<RillvaneEngine::DownloadManager>(
            std::move(config), std::move(transport), std::move(files), std::move(scheduler), std::move(store),
            std::move(power), notifier_, parts_.random);

        // The stream delivers the current value at once: the engine was just built from it, so only the values
        // assigned from now on are passed on, each one, also one equal to the value before.
        RillvaneEngine::DownloadManager* engine = manager_.get();
        settingsSubscription_ = settings_.subscribe([this, engine](const RillvaneEngine::Config& value) {
            if (!following_) {
                return;
            }
            // First, so that the engine's own messages about the change are already written at the new level.
            MarblethCore::Log::setDetailed(value.detailedLogging);
            engine->apply(value);
        });
        following_ = true;
    }

    Settings& settings_;
    Parts parts_;
    std::once_flag notifierMade_;
    std::once_flag networkMade_;
    std::once_flag managerMade_;
    // Declared so that they go in reverse: the subscription first, then the engine with its ports, then the
    // network watch and the notifier, and only then the makers and what they share.
    std::shared_ptr<NotifierType> notifier_;
    std::unique_ptr<NetworkWatch> network_;
    std::unique_ptr<RillvaneEngine::DownloadManager> manager_;
    Marbleth::Subscription settingsSubscription_;
    bool following_ = false;
};

// The application's composition root.
using Live = BasicLive<DBusNotifier>;

template <> Live& Live::shared();

// The Linux adapters, as the application makes them: the transport over libcurl, the disk file store, the
// scheduler on the event loop, the download list in the data folder ("downloads.json"), the idle inhibitor of
// logind and the network watch over the system bus, and the notifier over the session bus reading `settings`.
// Without a bus those adapters quietly do nothing. The main queue that their callbacks come through is made once,
// by the first maker that needs it, and lasts as long as the adapters that post to it. Called once the application
// object exists.
Live::Parts linuxParts(Settings& settings);

} // namespace Rillvane
