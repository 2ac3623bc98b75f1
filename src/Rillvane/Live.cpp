#include "Rillvane/Live.h"

#include "Rillvane/Linux/CurlTransport.h"
#include "Rillvane/Linux/DiskFileStore.h"
#include "Rillvane/Linux/JSONDownloadStore.h"
#include "Rillvane/Linux/LogindPower.h"
#include "Rillvane/Linux/QtMainQueue.h"
#include "Rillvane/Linux/QtScheduler.h"

#include <QDBusConnection>
#include <memory>

namespace Rillvane {

namespace {

// The event loop as the main queue, made when an adapter first needs it and shared by all of them.
class SharedMainQueue {
public:
    std::shared_ptr<QtMainQueue> get() {
        if (!queue_) {
            queue_ = std::make_shared<QtMainQueue>();
        }
        return queue_;
    }

private:
    std::shared_ptr<QtMainQueue> queue_;
};

// An adapter together with the main queue it posts to, which therefore lasts as long as the adapter.
template <class T> struct WithQueue {
    template <class Make>
    WithQueue(std::shared_ptr<QtMainQueue> main, Make make) : queue(std::move(main)), adapter(make(*queue)) {}

    std::shared_ptr<QtMainQueue> queue; // first, so that it goes last
    T adapter;
};

template <class T, class Make> std::shared_ptr<T> posting(SharedMainQueue& main, Make make) {
    auto held = std::make_shared<WithQueue<T>>(main.get(), std::move(make));
    return std::shared_ptr<T>(held, &held->adapter);
}

} // namespace

Live::Parts linuxParts(Settings& settings) {
    auto main = std::make_shared<SharedMainQueue>();
    Live::Parts parts;
    parts.notifier = [main, &settings] {
        return posting<DBusNotifier>(*main, [&settings](QtMainQueue& queue) {
            return DBusNotifier(QDBusConnection::sessionBus(), settings, queue);
        });
    };
    parts.network = [] { return std::make_unique<NetworkWatch>(QDBusConnection::systemBus()); };
    parts.transport = [main] {
        return posting<CurlTransport>(*main, [](QtMainQueue& queue) { return CurlTransport(queue); });
    };
    parts.files = [main] {
        return posting<DiskFileStore>(*main, [](QtMainQueue& queue) { return DiskFileStore(queue); });
    };
    parts.scheduler = [] { return std::make_shared<QtScheduler>(); };
    parts.store = [main] {
        return posting<JSONDownloadStore>(*main, [](QtMainQueue& queue) {
            return JSONDownloadStore(JSONDownloadStore::standardLocation(), queue);
        });
    };
    parts.power = [] { return std::make_shared<LogindPower>(QDBusConnection::systemBus()); };
    return parts;
}

template <> Live& Live::shared() {
    // Deliberately never destroyed: the engine and its adapters stay until the process ends (the engine is stopped
    // at quit, not released), past the application object and the bus connections they were made over.
    static Live& live = *new Live(Settings::shared(), linuxParts(Settings::shared()));
    return live;
}

} // namespace Rillvane
