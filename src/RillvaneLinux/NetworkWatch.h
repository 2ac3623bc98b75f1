#pragma once

#include "RillvaneEngine/LimitedNetwork.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace RillvaneLinux {

// Turns NetworkManager's view of the network, read over the given bus (the system bus in the application), into
// the two facts the engine acts on: whether the computer is online, and whether it is on a limited network and
// which kind. Without NetworkManager the computer counts as online and not limited. Made and used on the main
// thread; every report comes there, from the event loop, never from inside `start`.
class NetworkWatch final : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(bool online, std::optional<RillvaneEngine::LimitedNetwork> limited)>;

    struct Report {
        bool online = true;
        std::optional<RillvaneEngine::LimitedNetwork> limited;
        friend bool operator==(const Report&, const Report&) = default;
    };

    explicit NetworkWatch(QDBusConnection bus = QDBusConnection::systemBus());
    ~NetworkWatch() override;
    NetworkWatch(const NetworkWatch&) = delete;
    NetworkWatch& operator=(const NetworkWatch&) = delete;

    // Starts watching: the handler gets one report soon after, with the network as it then is, and one after every
    // change of either fact, as long as the watch lives. Called once; a later call only replaces the handler.
    void start(Handler handler);

    // The facts for NetworkManager's global state and its metered value, each absent when not known. Online unless
    // the state says NetworkManager is not connected; a guessed metered network is a hotspot, one the user marked
    // metered is low-data mode.
    static Report translate(std::optional<std::uint32_t> state, std::optional<std::uint32_t> metered);

private slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void stateChanged(uint state);

private:
    void read();
    void readFinished(QDBusPendingCallWatcher& reply);
    void ownerChanged(const QString& owner);
    void apply(const QVariantMap& properties);
    void report();

    QDBusConnection bus_;
    Handler handler_;
    bool started_ = false;
    bool present_ = false;
    std::optional<std::uint32_t> state_;
    std::optional<std::uint32_t> metered_;
    std::optional<Report> last_;
    std::unique_ptr<QDBusServiceWatcher> owner_;
    std::unique_ptr<QDBusPendingCallWatcher> reading_;
};

} // namespace RillvaneLinux
