/*
 * Follows NetworkManager over D-Bus and reduces its state and metered values to one report for the
 * handler. `start` subscribes to its signals and to changes of the service's owner, then `read`
 * asks for all the properties at once. Answers and signals update `present_`, `state_` and
 * `metered_` and lead to `report`, which calls the handler only when the outcome differs from
 * `last_`. When the service can't be read or leaves the bus, the two values are cleared and the
 * default report applies.
 */
#include "RillvaneLinux/NetworkWatch.h"

#include "RillvaneEngine/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMetaObject>
#include <QMetaType>
#include <utility>

namespace RillvaneLinux {

namespace {

const QString service = QStringLiteral("org.freedesktop.NetworkManager");
const QString path = QStringLiteral("/org/freedesktop/NetworkManager");
const QString interface = QStringLiteral("org.freedesktop.NetworkManager");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString stateKey = QStringLiteral("State");
const QString meteredKey = QStringLiteral("Metered");

// NMState: NM_STATE_UNKNOWN, and the three connected states (local, site, global).
constexpr std::uint32_t stateUnknown = 0;
constexpr std::uint32_t connectedLocal = 50;
constexpr std::uint32_t connectedSite = 60;
constexpr std::uint32_t connectedGlobal = 70;
// NMMetered: NM_METERED_YES (set by the user) and NM_METERED_GUESS_YES (guessed by NetworkManager).
constexpr std::uint32_t meteredYes = 1;
constexpr std::uint32_t meteredGuessYes = 3;

// A property of D-Bus type "u"; absent for anything else.
std::optional<std::uint32_t> unsignedValue(QVariant value) {
    // A value may still be wrapped in a D-Bus variant, so that is taken off first; the type test
    // after it is exact, and a signed integer gives nothing rather than being converted.
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        value = qvariant_cast<QDBusVariant>(value).variant();
    }
    if (value.metaType() == QMetaType::fromType<uint>()) {
        return value.toUInt();
    }
    return std::nullopt;
}

} // namespace

NetworkWatch::NetworkWatch(QDBusConnection bus) : bus_(std::move(bus)) {}

// The arguments must match those given to `connect` in `start`, or the subscriptions would not be
// found.
NetworkWatch::~NetworkWatch() {
    if (started_ && bus_.isConnected()) {
        bus_.disconnect(service, path, properties, QStringLiteral("PropertiesChanged"), this,
                        SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
        bus_.disconnect(service, path, interface, QStringLiteral("StateChanged"), this, SLOT(stateChanged(uint)));
    }
}

// State 70 with metered 3 gives online on a hotspot; state 20, not among the accepted ones, with
// no metered value gives offline and not limited.
NetworkWatch::Report NetworkWatch::translate(std::optional<std::uint32_t> state, std::optional<std::uint32_t> metered) {
    Report report;
    // NetworkManager asks that an unknown state be taken as possibly connected.
    report.online = !state || *state == stateUnknown || *state == connectedLocal || *state == connectedSite ||
                    *state == connectedGlobal;
    if (metered == meteredGuessYes) {
        report.limited = RillvaneEngine::LimitedNetwork::hotspot;
    } else if (metered == meteredYes) {
        report.limited = RillvaneEngine::LimitedNetwork::lowDataMode;
    }
    return report;
}

void NetworkWatch::start(Handler handler) {
    handler_ = std::move(handler);
    // A handler given later is not told the current facts; it first hears of the next change.
    if (started_) {
        return;
    }
    started_ = true;
    if (!bus_.isConnected()) {
        RillvaneEngine::Log::network()(
            [] { return std::string("no system bus: the network counts as online and not limited"); });
        // Queued, so the handler runs from the event loop and not inside `start`; with `this` as
        // the context, Qt drops the call if the watch is destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { report(); }, Qt::QueuedConnection);
        return;
    }
    // Subscribed before the first read, so no change between the read and the subscription is missed.
    bus_.connect(service, path, properties, QStringLiteral("PropertiesChanged"), this,
                 SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    bus_.connect(service, path, interface, QStringLiteral("StateChanged"), this, SLOT(stateChanged(uint)));
    owner_ = std::make_unique<QDBusServiceWatcher>(service, bus_, QDBusServiceWatcher::WatchForOwnerChange);
    connect(owner_.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) { ownerChanged(owner); });
    read();
}

void NetworkWatch::read() {
    auto message = QDBusMessage::createMethodCall(service, path, properties, QStringLiteral("GetAll"));
    message << interface;
    // Only a NetworkManager already running counts; starting one on demand could keep the first report waiting.
    message.setAutoStartService(false);
    // Replacing the watcher destroys the one before, so the answer to an older read can't arrive
    // late and overwrite newer values.
    reading_ = std::make_unique<QDBusPendingCallWatcher>(bus_.asyncCall(message));
    connect(reading_.get(), &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* reply) { readFinished(*reply); });
}

void NetworkWatch::readFinished(QDBusPendingCallWatcher& reply) {
    // The watcher sends this signal, so it stays until the next read replaces it or the watch goes.
    const QDBusPendingReply<QVariantMap> answer = reply;
    if (answer.isError()) {
        // Logged on the first failure or when a service that was present stops answering, but not
        // again for each failed read after that.
        if (present_ || !last_) {
            RillvaneEngine::Log::network()([&] {
                return "networkmanager can't be read (" + answer.error().name().toStdString() +
                       "): the network counts as online and not limited";
            });
        }
        present_ = false;
        state_.reset();
        metered_.reset();
    } else {
        present_ = true;
        // The answer holds the whole set of properties, so one missing from it must become
        // unknown; `apply` alone would keep its old value.
        state_.reset();
        metered_.reset();
        apply(answer.value());
    }
    report();
}

// An empty owner means the service has left the bus. Any other is a service that has just started
// or taken over, and the values held stay in use until its answer arrives.
void NetworkWatch::ownerChanged(const QString& owner) {
    if (!owner.isEmpty()) {
        read();
        return;
    }
    RillvaneEngine::Log::network()(
        [] { return std::string("networkmanager left the bus: the network counts as online and not limited"); });
    // Drops a read still on its way, whose answer could otherwise bring back `present_` and old
    // values after the service has gone.
    reading_.reset();
    present_ = false;
    state_.reset();
    metered_.reset();
    report();
}

void NetworkWatch::propertiesChanged(const QString& changedInterface, const QVariantMap& changed,
                                     const QStringList& invalidated) {
    if (changedInterface != interface) {
        return;
    }
    present_ = true;
    apply(changed);
    // An invalidated property is named without its new value, so it has to be read; the report
    // waits for that answer instead of going out with a stale value.
    if (invalidated.contains(stateKey) || invalidated.contains(meteredKey)) {
        read();
        return;
    }
    report();
}

// This signal carries the state alone, so `metered_` keeps what was last learnt.
void NetworkWatch::stateChanged(uint state) {
    present_ = true;
    state_ = state;
    report();
}

// Merges into what is held: a key not in the map leaves its value alone, while a key with a value
// of the wrong type clears it.
void NetworkWatch::apply(const QVariantMap& values) {
    if (const auto state = values.constFind(stateKey); state != values.constEnd()) {
        state_ = unsignedValue(*state);
    }
    if (const auto metered = values.constFind(meteredKey); metered != values.constEnd()) {
        metered_ = unsignedValue(*metered);
    }
}

void NetworkWatch::report() {
    const Report now = present_ ? translate(state_, metered_) : Report{};
    // NetworkManager tells one change through several signals; the engine hears of each change once.
    if (last_ == now) {
        return;
    }
    // Stored before the handler runs, so a report set off from within the handler is compared with
    // this one. `last_` starts empty, which lets the first report through even when it equals the
    // default.
    last_ = now;
    if (handler_) {
        handler_(now.online, now.limited);
    }
}

} // namespace RillvaneLinux
