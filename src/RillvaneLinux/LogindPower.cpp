/*
 * Asks logind over D-Bus for an idle lock and keeps the descriptor that comes back. `keepAwake`
 * records the wish and sends at most one request at a time; the answer arrives later in
 * `inhibited` or `refused`, and both clear `requesting_`. Since the wish can change in between,
 * `inhibited` looks at `wanted_` again before keeping anything.
 */
#include "RillvaneLinux/LogindPower.h"

#include "RillvaneEngine/Log.h"
#include "System/ErrorText.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QMetaType>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <utility>

namespace RillvaneLinux {

namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString interface = QStringLiteral("org.freedesktop.login1.Manager");

void logFailure(const std::string& reason) {
    RillvaneEngine::Log::lifecycle()([&] { return "couldn't keep the computer awake: " + reason; });
}

} // namespace

LogindPower::LogindPower(QDBusConnection bus) : bus_(std::move(bus)) {}

// An answer still on its way is not delivered to a destroyed receiver; the bus closes the descriptor in it.
LogindPower::~LogindPower() = default;

bool LogindPower::holding() const {
    return static_cast<bool>(lock_);
}

bool LogindPower::requesting() const {
    return requesting_;
}

void LogindPower::keepAwake(bool awake) {
    wanted_ = awake;
    if (!awake) {
        lock_.close();
        return;
    }
    // After true, false, true in quick succession the first request may still be on its way; its
    // answer then serves the last wish, so no second one is sent.
    if (lock_ || requesting_) {
        return;
    }
    // The lock is a descriptor, so a bus that can't pass one is not asked; `requesting_` stays
    // false and a later call tries again.
    if (!bus_.isConnected() || !(bus_.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        return;
    }
    auto message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Inhibit"));
    message << QStringLiteral("idle") << QStringLiteral("Rillvane") << QStringLiteral("Rillvane is downloading")
            << QStringLiteral("block");
    // The reply goes straight to a slot and is freed after it, so no other copy of the descriptor stays around.
    requesting_ = bus_.callWithCallback(message, this, SLOT(inhibited(QDBusMessage)), SLOT(refused(QDBusError)));
}

void LogindPower::inhibited(const QDBusMessage& reply) {
    requesting_ = false;
    if (!wanted_) {
        return;
    }
    const QVariantList answer = reply.arguments();
    if (answer.size() != 1 || answer.first().metaType() != QMetaType::fromType<QDBusUnixFileDescriptor>()) {
        logFailure("logind answered without a descriptor (" + reply.signature().toStdString() + ")");
        return;
    }
    const auto lock = answer.first().value<QDBusUnixFileDescriptor>();
    // The reply closes its own descriptor when it goes, so the lock outlives this slot only
    // through a duplicate.
    const int fd = lock.isValid() ? ::fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) {
        // An invalid descriptor never reached `fcntl`, so errno would say nothing about it and
        // EBADF is used.
        logFailure(System::errorText(lock.isValid() ? errno : EBADF));
        return;
    }
    lock_ = System::Descriptor(fd);
}

void LogindPower::refused(const QDBusError& error) {
    requesting_ = false;
    logFailure(error.message().toStdString());
}

} // namespace RillvaneLinux
