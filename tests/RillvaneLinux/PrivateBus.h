#pragma once

#include "support/Linux/QtEventLoop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

class QProcess;

namespace TestSupport {

// A message bus of the test's own (a dbus-daemon in a temporary folder), standing in for the system bus. Needs the
// application object (qtApplication()).
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const { return failure_.empty(); }
    // Why the bus could not start; empty while it runs.
    const std::string& failure() const { return failure_; }
    const QString& address() const { return address_; }
    QString folder() const;
    // The test's own connection to the bus; the adapters under test get it too.
    QDBusConnection connection() const;
    // A further connection of its own under `name`, for an adapter that must not share the test's; closed with the bus.
    QDBusConnection connect(const QString& name);

private:
    QTemporaryDir folder_;
    std::unique_ptr<QProcess> daemon_;
    QString address_;
    QString connectionName_;
    std::vector<QString> otherConnections_;
    std::string failure_;
};

// A python-dbusmock process serving one name on a private bus: a template (logind, networkmanager, …) or a bare
// object that the test fills in through the mock's own interface.
class DBusMock {
public:
    // `arguments` go to `python3 -m dbusmock`; waits until `busName` is on the bus.
    DBusMock(const PrivateBus& bus, const QStringList& arguments, const QString& busName);
    // The template under its bus name.
    static std::unique_ptr<DBusMock> fromTemplate(const PrivateBus& bus, const QString& templateName,
                                                  const QString& busName);
    ~DBusMock();
    DBusMock(const DBusMock&) = delete;
    DBusMock& operator=(const DBusMock&) = delete;

    bool running() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }

    // Ends the mock and waits until its name has left the bus.
    void stop();

    // Calls a method of one of the mock's objects and waits for the answer (an error message when it fails).
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) const;

private:
    const PrivateBus& bus_;
    QString busName_;
    QString log_;
    std::unique_ptr<QProcess> process_;
    std::string failure_;
};

// A test with a private bus of its own, skipped where none can start.
class PrivateBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApplication();
        bus_ = std::make_unique<PrivateBus>();
        if (!bus_->running()) {
            GTEST_SKIP() << "no private message bus: " << bus_->failure();
        }
    }

    // The mock of a template under its bus name, expected to run.
    std::unique_ptr<DBusMock> startMock(const QString& templateName, const QString& busName) const {
        auto mock = DBusMock::fromTemplate(*bus_, templateName, busName);
        EXPECT_TRUE(mock->running()) << mock->failure();
        return mock;
    }

    std::unique_ptr<PrivateBus> bus_;
};

} // namespace TestSupport
