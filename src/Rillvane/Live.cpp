#include "Rillvane/Live.h"

#include "Rillvane/Linux/CurlTransport.h"
#include "Rillvane/Linux/DiskFileStore.h"
#include "Rillvane/Linux/JSONDownloadStore.h"
#include "Rillvane/Linux/LogindPower.h"
#include "Rillvane/Linux/QtScheduler.h"

#include <QDBusConnection>
#include <memory>

namespace Rillvane {

Live::Parts linuxParts(const Settings& settings, System::MainQueue& main, System::Url downloadList) {
    Live::Parts parts;
    parts.notifier = [&main, &settings] {
        return std::make_shared<DBusNotifier>(QDBusConnection::sessionBus(), settings, main);
    };
    parts.network = [] { return std::make_unique<NetworkWatch>(QDBusConnection::systemBus()); };
    parts.transport = [&main] { return std::make_shared<CurlTransport>(main); };
    // The file store moves a finished file into place only once the list saying so is written (see DiskFileStore).
    auto list = std::make_shared<std::weak_ptr<JSONDownloadStore>>();
    parts.files = [&main, list] {
        return std::make_shared<DiskFileStore>(main, [list] {
            if (auto store = list->lock()) {
                store->flush();
            }
        });
    };
    parts.scheduler = [] { return std::make_shared<QtScheduler>(); };
    parts.store = [&main, list, downloadList = std::move(downloadList)] {
        auto store = std::make_shared<JSONDownloadStore>(downloadList, main);
        *list = store;
        return store;
    };
    parts.power = [] { return std::make_shared<LogindPower>(QDBusConnection::systemBus()); };
    return parts;
}

} // namespace Rillvane
