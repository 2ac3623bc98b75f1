#pragma once

#include "RillvaneEngine/Ports.h"
#include "System/Descriptor.h"

#include <QDBusConnection>
#include <QObject>

class QDBusError;
class QDBusMessage;

namespace RillvaneLinux {

// Keeps the computer from idle sleep through a systemd-logind inhibitor lock ("idle", mode "block") taken over the
// given bus, the system bus in the application. The lock lasts as long as its descriptor is open; at most one is
// held. Without logind, without the bus or when logind refuses, it quietly does nothing, and the next request
// asks again. Made and used on the main thread; logind's answer arrives through its event loop.
class LogindPower final : public QObject, public RillvaneEngine::PowerAssertion {
    Q_OBJECT

public:
    explicit LogindPower(QDBusConnection bus = QDBusConnection::systemBus());
    ~LogindPower() override;
    LogindPower(const LogindPower&) = delete;
    LogindPower& operator=(const LogindPower&) = delete;

    // True asks logind for a lock unless one is held or already asked for; false releases the lock held, or the
    // one still on its way as soon as it arrives. Never waits for logind.
    void keepAwake(bool awake) override;

    // Whether a lock's descriptor is held now.
    bool holding() const;
    // Whether a request to logind is on its way.
    bool requesting() const;

private slots:
    void inhibited(const QDBusMessage& reply);
    void refused(const QDBusError& error);

private:
    QDBusConnection bus_;
    bool wanted_ = false;
    bool requesting_ = false;
    // Our own close-on-exec copy of the descriptor logind sent, so that no program started later inherits it and
    // keeps the lock alive.
    System::Descriptor lock_;
};

} // namespace RillvaneLinux
