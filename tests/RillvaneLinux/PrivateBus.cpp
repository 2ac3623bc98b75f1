/*
 * Runs a dbus-daemon and mock services as child processes for tests. The bus constructor writes a
 * configuration, starts the daemon, reads the address it prints and connects to it; each step
 * needs the one before, and the first to fail leaves its reason in `failure_` and returns. A mock
 * is handed that address through its environment and counts as up once its name is registered. It
 * holds a reference to the bus, so the bus must outlive it. Each destructor ends the process its
 * object started.
 */
#include "PrivateBus.h"

#include "support/Linux/QtEventLoop.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <atomic>

namespace TestSupport {

namespace {

using namespace std::chrono_literals;

// Everyone may do everything, and nothing is started on demand: only the services a test starts are there.
constexpr char configuration[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Asks the process to terminate and gives it 5 seconds, then kills it and waits up to 5 more, so a
// child that ignores the request can hold a test up for about 10 seconds. A process that has
// already ended is left alone, which lets `DBusMock::stop()` be followed by the destructor.
void end(QProcess& process) {
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// The text only goes on the end of failure messages, so a log that can't be opened gives an empty
// string instead of an error of its own.
std::string readAll(const QString& file) {
    QFile log(file);
    if (!log.open(QIODevice::ReadOnly)) {
        return {};
    }
    return log.readAll().toStdString();
}

} // namespace

PrivateBus::PrivateBus() {
    qtApplication();
    if (!folder_.isValid()) {
        failure_ = "no temporary folder for the bus: " + folder_.errorString().toStdString();
        return;
    }
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) {
        failure_ = "dbus-daemon is not installed";
        return;
    }
    const QString config = folder_.filePath(QStringLiteral("bus.conf"));
    {
        // The file lives in a block of its own so that it is flushed and closed before the daemon
        // reads it.
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QString::fromLatin1(configuration).arg(folder_.path()).toUtf8()) < 0) {
            failure_ = "couldn't write the bus configuration";
            return;
        }
    }
    daemon_ = std::make_unique<QProcess>();
    // Standard error goes to a file because standard output is read for the address; the file's
    // text then explains a daemon that gives none.
    daemon_->setStandardErrorFile(folder_.filePath(QStringLiteral("dbus-daemon.log")));
    // `--nofork` keeps the daemon as the direct child, so that `end` reaches the right process.
    // `--print-address=1` writes the address to descriptor 1, the pipe read below.
    daemon_->start(program, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                             QStringLiteral("--print-address=1")});
    if (!daemon_->waitForStarted(5000)) {
        failure_ = "dbus-daemon didn't start: " + daemon_->errorString().toStdString();
        return;
    }
    // Output may arrive in pieces, so this waits for a whole line. Each wait is limited to 10
    // seconds and also fails if the daemon exits.
    while (!daemon_->canReadLine()) {
        if (!daemon_->waitForReadyRead(10000)) {
            failure_ = "dbus-daemon gave no address: " + readAll(folder_.filePath(QStringLiteral("dbus-daemon.log")));
            return;
        }
    }
    address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
    // Qt keeps its connections by name for the whole process, so each bus takes a fresh number:
    // the first is `rillvane-test-bus-1`, the next `rillvane-test-bus-2`.
    static std::atomic<int> count{0};
    connectionName_ = QStringLiteral("rillvane-test-bus-%1").arg(++count);
    const QDBusConnection client = QDBusConnection::connectToBus(address_, connectionName_);
    if (!client.isConnected()) {
        failure_ = "couldn't connect to the private bus: " + client.lastError().message().toStdString();
    }
}

PrivateBus::~PrivateBus() {
    // The connections are closed while the daemon still runs. After a constructor that returned
    // early, `connectionName_` may be empty and `daemon_` null, hence the checks.
    for (const QString& name : otherConnections_) {
        QDBusConnection::disconnectFromBus(name);
    }
    if (!connectionName_.isEmpty()) {
        QDBusConnection::disconnectFromBus(connectionName_);
    }
    if (daemon_) {
        end(*daemon_);
    }
}

QString PrivateBus::folder() const {
    return folder_.path();
}

QDBusConnection PrivateBus::connection() const {
    return QDBusConnection(connectionName_);
}

QDBusConnection PrivateBus::connect(const QString& name) {
    // The bus's own name in front keeps equal names on two buses apart: `x` on the first becomes
    // `rillvane-test-bus-1-x`.
    const QString unique = connectionName_ + QStringLiteral("-") + name;
    otherConnections_.push_back(unique);
    return QDBusConnection::connectToBus(address_, unique);
}

std::unique_ptr<DBusMock> DBusMock::fromTemplate(const PrivateBus& bus, const QString& templateName,
                                                 const QString& busName) {
    return std::make_unique<DBusMock>(bus, QStringList{QStringLiteral("--template"), templateName}, busName);
}

DBusMock::DBusMock(const PrivateBus& bus, const QStringList& arguments, const QString& busName)
    : bus_(bus), busName_(busName), log_(bus.folder() + QStringLiteral("/mock-") + busName + ".log") {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both variables name the private bus, so a mock lands there whether it asks for the system
    // bus or the session bus.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(environment);
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->setStandardErrorFile(log_);
    // Debian's module belongs to the system's interpreter, which need not be the first on PATH.
    process_->start(QStringLiteral("/usr/bin/python3"),
                    QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + arguments);
    if (!process_->waitForStarted(5000)) {
        failure_ = "python3-dbusmock didn't start: " + process_->errorString().toStdString();
        return;
    }
    const QDBusConnection connection = bus.connection();
    const bool registered = spinUntil(
        [&] {
            // A process that has exited also ends the wait, so a mock that breaks at once doesn't
            // cost the full 20 seconds.
            return process_->state() != QProcess::Running ||
                   connection.interface()->isServiceRegistered(busName_).value();
        },
        20s);
    // `registered` is true as well when the process has died, so its state is checked again.
    if (!registered || process_->state() != QProcess::Running) {
        failure_ = "the mock of " + busName.toStdString() + " didn't come up: " + readAll(log_);
    }
}

DBusMock::~DBusMock() {
    if (process_) {
        end(*process_);
    }
}

void DBusMock::stop() {
    end(*process_);
    const QDBusConnection connection = bus_.connection();
    spinUntil([&] { return !connection.interface()->isServiceRegistered(busName_).value(); }, 10s);
}

QDBusMessage DBusMock::call(const QString& path, const QString& interface, const QString& method,
                            const QVariantList& arguments) const {
    QDBusMessage message = QDBusMessage::createMethodCall(busName_, path, interface, method);
    message.setArguments(arguments);
    // Blocks for at most 10 seconds without running the event loop, so signals the call sets off
    // reach this thread's objects only when the test next turns the loop.
    return bus_.connection().call(message, QDBus::Block, 10000);
}

} // namespace TestSupport
