#include "Rillvane/Linux/LogindPower.h"

#include "RillvaneEngine/Log.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QMetaType>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace Rillvane {

namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString interface = QStringLiteral("org.freedesktop.login1.Manager");

void logFailure(const std::string& reason) {
    RillvaneEngine::Log::lifecycle()([&] { return "couldn't keep the computer awake: " + reason; });
}

} // namespace

// The inhibitor lock: our own close-on-exec copy of the descriptor logind sent, so that no program started later
// inherits it and keeps the lock alive.
class LogindPower::Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { ::close(fd_); }

private:
    int fd_;
};

LogindPower::LogindPower(QDBusConnection bus) : bus_(std::move(bus)) {}

// An answer still on its way is not delivered to a destroyed receiver; the bus closes the descriptor in it.
LogindPower::~LogindPower() = default;

bool LogindPower::holding() const {
    return lock_ != nullptr;
}

bool LogindPower::requesting() const {
    return requesting_;
}

void LogindPower::keepAwake(bool awake) {
    wanted_ = awake;
    if (!awake) {
        lock_.reset();
        return;
    }
    if (lock_ || requesting_) {
        return;
    }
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
    const int fd = lock.isValid() ? ::fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) {
        logFailure(::strerrordesc_np(lock.isValid() ? errno : EBADF));
        return;
    }
    lock_ = std::make_unique<Descriptor>(fd);
}

void LogindPower::refused(const QDBusError& error) {
    requesting_ = false;
    logFailure(error.message().toStdString());
}

} // namespace Rillvane
