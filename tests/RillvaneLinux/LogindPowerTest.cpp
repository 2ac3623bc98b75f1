/*
 * Runs LogindPower against a mock logind on a private bus. Each bus test calls keepAwake, spins
 * the event loop until holding or requesting shows the wanted state, then asks the mock which
 * Inhibit calls it received and which locks remain. The two views differ on purpose: the call log
 * keeps growing for the life of a mock, while the lock list shrinks when a descriptor is closed.
 * The last test uses a connection that was never opened.
 */
#include "RillvaneLinux/LogindPower.h"

#include "PrivateBus.h"
#include "support/Linux/QtEventLoop.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using RillvaneLinux::LogindPower;
using TestSupport::DBusMock;
using TestSupport::PrivateBus;
using TestSupport::spinFor;
using TestSupport::spinUntil;

const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
// The mock's own control interface, served beside the mocked one: it reads the call log and adds
// methods.
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
// In the order Inhibit takes them: what, who, why, mode. Both helpers below return their texts in
// this order, so one list serves for calls and locks.
const QStringList expectedArguments{"idle", "Rillvane", "Rillvane is downloading", "block"};

class LogindPowerTest : public TestSupport::PrivateBusTest {
protected:
    std::unique_ptr<DBusMock> startLogind() const { return startMock(QStringLiteral("logind"), login1); }

    // The arguments of every Inhibit call the mock has seen, in order.
    static std::vector<QStringList> inhibitCalls(const DBusMock& logind) {
        const QDBusMessage reply =
            logind.call(login1Path, mockInterface, QStringLiteral("GetMethodCalls"), {QStringLiteral("Inhibit")});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        std::vector<QStringList> calls;
        // The expectation above does not end the function, so an error reply without arguments
        // must stop here, before first() is called on an empty list.
        if (reply.arguments().isEmpty()) {
            return calls;
        }
        const auto argument = reply.arguments().first().value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            qulonglong time = 0;
            QVariantList values;
            argument.beginStructure();
            // Each entry is a time and a list of variants. The time is read only to get to the
            // arguments behind it.
            argument >> time >> values;
            argument.endStructure();
            QStringList texts;
            for (const QVariant& value : values) {
                texts << value.toString();
            }
            calls.push_back(texts);
        }
        argument.endArray();
        return calls;
    }

    // The inhibitor locks logind holds now: what, who, why and mode of each.
    static std::vector<QStringList> inhibitors(const DBusMock& logind) {
        const QDBusMessage reply = logind.call(login1Path, manager, QStringLiteral("ListInhibitors"));
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        std::vector<QStringList> locks;
        if (reply.arguments().isEmpty()) {
            return locks;
        }
        const auto argument = reply.arguments().first().value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            argument.beginStructure();
            // The two numbers complete the entry's structure and are dropped, since they differ
            // from run to run.
            argument >> what >> who >> why >> mode >> uid >> pid;
            argument.endStructure();
            locks.push_back({what, who, why, mode});
        }
        argument.endArray();
        return locks;
    }

    // True when no request is waiting for its answer, which also holds before the first one. It
    // does not tell whether a lock was gained, so tests check holding afterwards.
    static bool settled(const LogindPower& power) { return !power.requesting(); }
};

TEST_F(LogindPowerTest, HoldsOneLockPerHoldAndReleasesItOnFalse) {
    auto logind = startLogind();
    ASSERT_TRUE(logind->running());
    LogindPower power(bus_->connection());

    // The second call comes while the first request is still out, the third below while the lock
    // is held. Neither may send another Inhibit.
    power.keepAwake(true);
    power.keepAwake(true);
    ASSERT_TRUE(spinUntil([&] { return power.holding(); }, 10s));
    power.keepAwake(true);
    // A call that should not happen gives nothing to wait for, so the loop runs a little to let a
    // stray one reach the mock.
    spinFor(50ms);
    EXPECT_EQ(inhibitCalls(*logind), std::vector<QStringList>{expectedArguments});
    EXPECT_EQ(inhibitors(*logind), std::vector<QStringList>{expectedArguments});

    power.keepAwake(false);
    // Checked without spinning: holding turns false within the call itself, while logind learns of
    // the release later.
    EXPECT_FALSE(power.holding());
    // logind ends the lock once every copy of its descriptor is closed.
    EXPECT_TRUE(spinUntil([&] { return inhibitors(*logind).empty(); }, 10s));
    power.keepAwake(false);
    spinFor(50ms);
    EXPECT_EQ(inhibitCalls(*logind).size(), 1u);

    power.keepAwake(true);
    ASSERT_TRUE(spinUntil([&] { return power.holding(); }, 10s));
    // Two calls in the log, one for each hold, but a single lock, as the first was released.
    EXPECT_EQ(inhibitCalls(*logind).size(), 2u);
    EXPECT_EQ(inhibitors(*logind).size(), 1u);
}

TEST_F(LogindPowerTest, FalseWhileAskingDropsTheLockWhenItArrives) {
    auto logind = startLogind();
    ASSERT_TRUE(logind->running());
    LogindPower power(bus_->connection());

    // The event loop does not run between these two calls, so the answer cannot have been handled
    // when false arrives.
    power.keepAwake(true);
    power.keepAwake(false);
    ASSERT_TRUE(spinUntil([&] { return settled(power); }, 10s));
    EXPECT_FALSE(power.holding());
    EXPECT_EQ(inhibitCalls(*logind).size(), 1u);
    EXPECT_TRUE(spinUntil([&] { return inhibitors(*logind).empty(); }, 10s));

    // Changing its mind again while asking still makes one request, and the lock is kept.
    power.keepAwake(true);
    // With the call from the first half, the log must show two in the end, not three.
    power.keepAwake(false);
    power.keepAwake(true);
    ASSERT_TRUE(spinUntil([&] { return settled(power); }, 10s));
    EXPECT_TRUE(power.holding());
    EXPECT_EQ(inhibitCalls(*logind).size(), 2u);
    EXPECT_EQ(inhibitors(*logind).size(), 1u);
}

TEST_F(LogindPowerTest, DestroyingItReleasesTheLockHeldOrOnItsWay) {
    auto logind = startLogind();
    ASSERT_TRUE(logind->running());
    {
        LogindPower power(bus_->connection());
        power.keepAwake(true);
        ASSERT_TRUE(spinUntil([&] { return power.holding(); }, 10s));
    }
    EXPECT_TRUE(spinUntil([&] { return inhibitors(*logind).empty(); }, 10s));

    {
        LogindPower power(bus_->connection());
        power.keepAwake(true);
        // Makes sure the object is destroyed before its answer has been handled, which is the case
        // this block is about.
        ASSERT_TRUE(power.requesting());
    }
    // Waiting for the second call first matters: the lock list is also empty before logind has
    // handled the request, and the check below would then pass too early.
    ASSERT_TRUE(spinUntil([&] { return inhibitCalls(*logind).size() == 2; }, 10s));
    EXPECT_TRUE(spinUntil([&] { return inhibitors(*logind).empty(); }, 10s));
}

TEST_F(LogindPowerTest, WithoutLogindItDoesNothingAndAsksAgainNextTime) {
    LogindPower power(bus_->connection());
    power.keepAwake(true);
    // The request fails for want of a service, and that failure must clear requesting too.
    ASSERT_TRUE(spinUntil([&] { return settled(power); }, 10s));
    EXPECT_FALSE(power.holding());
    power.keepAwake(false);

    auto logind = startLogind();
    ASSERT_TRUE(logind->running());
    power.keepAwake(true);
    ASSERT_TRUE(spinUntil([&] { return power.holding(); }, 10s));
    // Only the later request is in the log, because the mock did not exist at the time of the
    // first.
    EXPECT_EQ(inhibitCalls(*logind).size(), 1u);
}

TEST_F(LogindPowerTest, AnAnswerWithoutADescriptorCountsAsRefused) {
    // A stand-in whose Inhibit answers with a text instead of a descriptor.
    DBusMock odd(*bus_, {login1, login1Path, manager}, login1);
    ASSERT_TRUE(odd.running()) << odd.failure();
    // The empty first argument adds the method to the mock's main interface. It takes four
    // strings, as the real one does, but returns the string "no".
    const QDBusMessage added = odd.call(login1Path, mockInterface, QStringLiteral("AddMethod"),
                                        {QString(), QStringLiteral("Inhibit"), QStringLiteral("ssss"),
                                         QStringLiteral("s"), QStringLiteral("ret = 'no'")});
    ASSERT_EQ(added.type(), QDBusMessage::ReplyMessage) << added.errorMessage().toStdString();
    LogindPower power(bus_->connection());

    power.keepAwake(true);
    ASSERT_TRUE(spinUntil([&] { return settled(power); }, 10s));
    EXPECT_FALSE(power.holding());
    // True again, with no false in between, starts a new request because no lock is held. After a
    // granted request the same call would do nothing.
    power.keepAwake(true);
    EXPECT_TRUE(power.requesting());
    ASSERT_TRUE(spinUntil([&] { return settled(power); }, 10s));
    EXPECT_FALSE(power.holding());
}

TEST(LogindPowerWithoutBusTest, IsAQuietNoOp) {
    TestSupport::qtApplication();
    // A connection name that was never registered gives a disconnected QDBusConnection.
    LogindPower power(QDBusConnection(QStringLiteral("rillvane-no-such-connection")));
    power.keepAwake(true);
    // Without a bus no request is begun, so there is none to settle.
    EXPECT_FALSE(power.requesting());
    spinFor(10ms);
    EXPECT_FALSE(power.holding());
    power.keepAwake(false);
    power.keepAwake(false);
    EXPECT_FALSE(power.holding());
}

} // namespace
