/*
 * Fills in the makers from which BasicLive builds the engine and its surroundings. No adapter is
 * made here: each lambda makes its own when BasicLive calls it, so what the lambdas hold by
 * reference must still exist then.
 */
#include "Rillvane/Live.h"

#include "RillvaneLinux/CurlTransport.h"
#include "RillvaneLinux/DiskFileStore.h"
#include "RillvaneLinux/LogindPower.h"
#include "RillvaneLinux/QtScheduler.h"
#include "RillvaneLinux/SQLiteDownloadList.h"
#include "RillvaneLinux/SharedMimeInfo.h"

#include <QDBusConnection>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace Rillvane {

Rillvane::Live::Parts linuxParts(const RillvaneSettings::Settings& settings, System::MainQueue& main,
                                 const System::Url& downloadList, std::function<void(std::string)> listTrouble) {
    Live::Parts parts;
    // Holds settings by reference, so the notifier is given the live object, not a copy from this
    // moment.
    parts.notifier = [&main, &settings] {
        return std::make_shared<RillvaneLinux::DBusNotifier>(QDBusConnection::sessionBus(), settings, main);
    };
    parts.network = [] { return std::make_unique<RillvaneLinux::NetworkWatch>(QDBusConnection::systemBus()); };
    parts.transport = [&main] { return std::make_shared<RillvaneLinux::CurlTransport>(main); };
    parts.files = [&main] { return std::make_shared<RillvaneLinux::DiskFileStore>(main); };
    parts.scheduler = [] { return std::make_shared<RillvaneLinux::QtScheduler>(); };
    // The link and the callback are held by value, since the caller's arguments may be gone when
    // the maker runs.
    parts.store = [&main, downloadList = downloadList, listTrouble = std::move(listTrouble)] {
        auto store = std::make_shared<RillvaneLinux::SQLiteDownloadList>(downloadList, main);
        // Set before the store is handed over, so the engine never gets one without it.
        store->onTrouble(listTrouble);
        // A list that can't be opened is tried again on a timer of its own, as well as with each change.
        store->retryWith(std::make_shared<RillvaneLinux::QtScheduler>());
        return store;
    };
    parts.power = [] { return std::make_shared<RillvaneLinux::LogindPower>(QDBusConnection::systemBus()); };
    parts.types = RillvaneLinux::SharedMimeInfo::preferredExtension;
    return parts;
}

} // namespace Rillvane
